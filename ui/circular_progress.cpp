#include "ui/circular_progress.h"

#include <QAccessible>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "ui/accessible_widgets.h"
#include "ui/canvas_text.h"
#include "ui/theme.h"

namespace lorv {
namespace {

constexpr double EASE_FACTOR = 0.25;
constexpr double SNAP_DISTANCE = 0.002;
constexpr double GLOW_MIN_VALUE = 0.999;
constexpr double FULL_ARC = 359.99;
constexpr int GLOW_STEP_DEGREES = 5;

int wrap_degrees(int angle) { return ((angle % 360) + 360) % 360; }

}  // namespace

// The screen readers' view of the widget is registered before the widget exists: a screen
// reader already listening asks for it as soon as it is made.
CircularProgress::CircularProgress(QWidget* parent, int size, int thickness)
    : QWidget((install_accessible_widgets(), parent)),
      size_(size),
      thickness_(thickness),
      label_(QStringLiteral("LOADING")),
      color_(Theme::GOLD) {
    setAccessibleName(QStringLiteral("Progresso"));
    setFixedSize(size_, size_);
    // The ring paints every pixel of its square itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (QTimer* timer : {&anim_timer_, &glow_timer_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&anim_timer_, &QTimer::timeout, this, &CircularProgress::_animate_step);
    connect(&glow_timer_, &QTimer::timeout, this, &CircularProgress::_glow_step);
    update();
}

void CircularProgress::set_target(double value) {
    if (std::isnan(value)) return;  // no ratio at all: the ring keeps heading where it was
    target_ = std::clamp(value, 0.0, 1.0);
    if (anim_running_) return;
    anim_running_ = true;
    _animate_step();
}

void CircularProgress::set_side(int side) {
    if (side == width() && side == height()) return;
    setFixedSize(side, side);
    update();
}

void CircularProgress::set_label(const QString& label, const QString& color) {
    const bool changed = label != label_;
    label_ = label;
    if (!color.isEmpty()) color_ = color;
    update();
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void CircularProgress::announce_value() {
    const int shown = shown_percent();
    if (shown == announced_percent_) return;
    announced_percent_ = shown;
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(this, shown);
    QAccessible::updateAccessibility(&event);
}

void CircularProgress::start_glow() {
    if (glowing_) return;
    glowing_ = true;
    highlight_angle_ = 0;
    _glow_step();
}

void CircularProgress::stop_glow() {
    glowing_ = false;
    update();
}

void CircularProgress::_animate_step() {
    if (!anim_running_) return;
    try {
        const double diff = target_ - value_;
        if (std::abs(diff) < SNAP_DISTANCE) {
            value_ = target_;
            anim_running_ = false;
            update();
            announce_value();
            return;
        }
        value_ += diff * EASE_FACTOR;
        update();
        announce_value();
        anim_timer_.start(EASE_INTERVAL_MS);
    } catch (...) {
        // Leave the loop idle rather than stuck as "running", so the next target restarts it.
        anim_running_ = false;
    }
}

void CircularProgress::_glow_step() {
    if (!glowing_) return;
    try {
        highlight_angle_ = wrap_degrees(highlight_angle_ - GLOW_STEP_DEGREES);
        update();
        glow_timer_.start(GLOW_INTERVAL_MS);
    } catch (...) {
        glowing_ = false;
    }
}

std::optional<double> CircularProgress::arc_extent(double value) {
    if (!(value > 0)) return std::nullopt;
    // A full -360 would close the arc into a plain circle.
    return value < 1 ? -FULL_ARC * value : -FULL_ARC;
}

int CircularProgress::percent(double value) {
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return static_cast<int>(std::nearbyint(value * 100));
}

std::array<CircularProgress::GlowArc, 3> CircularProgress::glow_arcs(int highlight_angle) {
    // The brightest arc trails, since the glow turns towards smaller angles.
    return {{
        {wrap_degrees(highlight_angle), "#ffe8b0"},
        {wrap_degrees(highlight_angle - 25), "#ddc080"},
        {wrap_degrees(highlight_angle - 50), "#c5a059"},
    }};
}

void CircularProgress::draw_background(QPainter& painter) const {
    const double s = size_;
    const double t = thickness_;
    const double pad = t + 4;
    const double inner = pad + t + 2;
    const QRectF track(pad, pad, s - 2 * pad, s - 2 * pad);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, s, s), QColor(Theme::BG_MAIN));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(Theme::BORDER_GOLD_D), t));
    painter.drawEllipse(track);
    painter.setPen(QPen(QColor(Theme::BORDER_DARK), 1));
    painter.drawEllipse(track.adjusted(-2, -2, 2, 2));
    // The disc lies inside the track with a gap: the arcs drawn later never reach it.
    painter.setPen(QPen(QColor(Theme::BORDER_GOLD_S), 1));
    painter.setBrush(QColor(Theme::BG_PANEL));
    painter.drawEllipse(QRectF(inner, inner, s - 2 * inner, s - 2 * inner));
}

void CircularProgress::_render(QPainter& painter) const {
    const double s = size_;
    const double t = thickness_;
    const double pad = t + 4;
    const int c = size_ / 2;
    const QRectF track(pad, pad, s - 2 * pad, s - 2 * pad);

    painter.save();
    // The unchanging layers are drawn once and copied at every frame: the ring redraws up to
    // 60 times a second while a download runs.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const int side = std::max(1, width());
    const qreal scale = static_cast<qreal>(side) / size_;
    if (background_.isNull() || background_.devicePixelRatioF() != ratio ||
        background_.deviceIndependentSize().toSize() != QSize(side, side)) {
        background_ = QPixmap(QSize(side, side) * ratio);
        background_.setDevicePixelRatio(ratio);
        QPainter layers(&background_);
        layers.scale(scale, scale);
        draw_background(layers);
    }
    painter.drawPixmap(0, 0, background_);
    painter.scale(scale, scale);  // from here on in the canvas's own pixels
    painter.setRenderHint(QPainter::Antialiasing);

    const auto draw_arc = [&](double start, double extent, const QColor& color) {
        QPainterPath path;
        path.arcMoveTo(track, start);
        path.arcTo(track, start, extent);
        painter.strokePath(path, QPen(color, t, Qt::SolidLine, Qt::FlatCap));
    };
    if (const auto extent = arc_extent(value_)) draw_arc(90, *extent, QColor(color_));
    if (glowing_ && value_ >= GLOW_MIN_VALUE) {
        for (const auto& arc : glow_arcs(highlight_angle_))
            draw_arc(arc.start, GLOW_EXTENT, QColor(arc.color));
    }

    draw_text_centred(painter, QPointF(c, c - 8), QStringLiteral("%1%").arg(percent(value_)),
                      Theme::qfont(Theme::FONT_PCT), QColor(color_));
    draw_text_centred(painter, QPointF(c, c + 20), label_, Theme::qfont(Theme::FONT_PCT_LBL),
                      QColor(Theme::TEXT_DIM));
    painter.restore();
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    _render(painter);
}

}  // namespace lorv
