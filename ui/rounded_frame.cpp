#include "ui/rounded_frame.h"

#include <QPainter>
#include <QPen>

namespace lorv {

RoundedFrame::RoundedFrame(QWidget* parent, const QColor& fill, const QColor& border, qreal radius)
    : QFrame(parent), fill_(fill), border_(border), radius_(radius) {
    setContentsMargins(1, 1, 1, 1);  // the border
}

void RoundedFrame::set_colors(const QColor& fill, const QColor& border) {
    if (fill == fill_ && border == border_) return;
    fill_ = fill;
    border_ = border;
    update();
}

void RoundedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(fill_);
    // The pen is centred on the outline: half a pixel in keeps the 1 px border sharp.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace lorv
