/*
 * Keeps a painted frame around the focused widget of one window. Each application focus change
 * moves the event filter from the old target to the new one, and that target's own move, resize,
 * show and hide events then place the frame again.
 */
#include "ui/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPen>

#include "ui/theme.h"

namespace lorv {
namespace {

constexpr int OUTSET = FocusRing::GAP + FocusRing::WIDTH;
constexpr double RADIUS = 6;  // the buttons' corner radius of 4, grown by the gap

}  // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window), window_(window) {
    setObjectName(QStringLiteral("focusRing"));
    // The ring covers the target's area too, so clicks must pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* focused) {
    if (target_) target_->removeEventFilter(this);
    target_ =
        (focused != nullptr && focused != window_ && window_->isAncestorOf(focused)) ? focused : nullptr;
    if (!target_) {
        hide();
        return;
    }
    target_->installEventFilter(this);
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    // A 100 by 30 widget at (10, 20) gets a ring of 108 by 38 at (6, 16).
    setGeometry(QRect(target_->mapTo(window_, QPoint(0, 0)), target_->size())
                    .adjusted(-OUTSET, -OUTSET, OUTSET, OUTSET));
    raise();
    show();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            default:
                break;
        }
    }
    // The event is only observed; the widget still receives it.
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(Theme::GOLD), WIDTH));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so insetting by half its width keeps the whole line inside the
    // ring's clipped area.
    const double half = WIDTH / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), RADIUS, RADIUS);
}

}  // namespace lorv
