#include "ui/full_screen_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "ui/theme.h"

namespace lorv {
namespace {

// The symbol's box within the button, in pixels, and its stroke.
constexpr double SYMBOL_SIDE = 14;
constexpr double STROKE = 1.6;
constexpr double CORNER = 4.5;  // an arm of a corner, or of an arrow's head

}  // namespace

FullScreenButton::FullScreenButton(QWidget* parent) : QPushButton(parent) {
    setAccessibleName(QStringLiteral("Tela cheia"));
}

void FullScreenButton::set_symbol(Symbol symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void FullScreenButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);  // fill and border, from the style sheet
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(Theme::GOLD), STROKE, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF box(QPointF(width() / 2.0 - SYMBOL_SIDE / 2, height() / 2.0 - SYMBOL_SIDE / 2),
                     QSizeF(SYMBOL_SIDE, SYMBOL_SIDE));
    QPainterPath path;
    if (symbol_ == Symbol::Enter) {
        const QPointF corners[] = {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
        for (int i = 0; i < 4; ++i) {
            // Each corner's arms run along the frame's edges, towards the next and the previous corner.
            const QPointF at = corners[i];
            const QPointF to_x = (i == 0 || i == 3) ? QPointF(CORNER, 0) : QPointF(-CORNER, 0);
            const QPointF to_y = (i < 2) ? QPointF(0, CORNER) : QPointF(0, -CORNER);
            path.moveTo(at + to_x);
            path.lineTo(at);
            path.lineTo(at + to_y);
        }
    } else {
        path.moveTo(box.bottomLeft());
        path.lineTo(box.topRight());
        path.moveTo(box.topRight() + QPointF(-CORNER, 0));
        path.lineTo(box.topRight());
        path.lineTo(box.topRight() + QPointF(0, CORNER));
        path.moveTo(box.bottomLeft() + QPointF(CORNER, 0));
        path.lineTo(box.bottomLeft());
        path.lineTo(box.bottomLeft() + QPointF(0, -CORNER));
    }
    painter.drawPath(path);
}

}  // namespace lorv
