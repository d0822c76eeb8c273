#include "ui/shimmer_label.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "ui/accessible_widgets.h"
#include "ui/canvas_text.h"

namespace lorv {
namespace {

constexpr int SIDE_MARGIN = 12;  // on each side of the text
constexpr int EXTRA_HEIGHT = 14;

}  // namespace

// The screen readers' view of the widget is registered before the widget exists: a screen
// reader already listening asks for it as soon as it is made.
ShimmerLabel::ShimmerLabel(QWidget* parent, const QString& text, const FontSpec& font,
                           const QString& base_color, const QString& shine_color, double shine_width,
                           double speed, int interval_ms, const QString& bg)
    : QWidget((install_accessible_widgets(), parent)),
      text_(text),
      font_spec_(font),
      font_(Theme::qfont(font)),
      base_color_(base_color),
      shine_color_(shine_color),
      base_rgb_(_hex_to_rgb(base_color)),
      shine_rgb_(_hex_to_rgb(shine_color)),
      shine_width_(shine_width),
      speed_(speed),
      interval_ms_(interval_ms),
      bg_(bg.isEmpty() ? QString::fromLatin1(Theme::BG_MAIN) : bg) {
    // Each character is measured alone, so kerning between neighbours plays no part.
    const QFontMetrics metrics(font_);
    int text_w = 0;
    for (const uint code_point : text_.toUcs4()) {
        const auto cp = static_cast<char32_t>(code_point);
        chars_.push_back(QString::fromUcs4(&cp, 1));
        char_widths_.push_back(metrics.horizontalAdvance(chars_.back()));
        text_w += char_widths_.back();
    }
    total_w_ = text_w + 2 * SIDE_MARGIN;
    total_h_ = metrics.lineSpacing() + EXTRA_HEIGHT;
    setFixedSize(total_w_, total_h_);
    setAttribute(Qt::WA_OpaquePaintEvent);

    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ShimmerLabel::_step);

    // Start where every character is beyond the highlight's reach, so the first sweep fades in.
    shine_pos_ = -shine_width_ - 1;
    update();
    start();
}

ShimmerLabel* ShimmerLabel::make_title(QWidget* parent) {
    return new ShimmerLabel(parent, QStringLiteral("LORV  ONLINE"), Theme::FONT_TITLE, Theme::GOLD,
                            QStringLiteral("#fff0c0"), 2.2, 0.1, 32, Theme::BG_MAIN);
}

void ShimmerLabel::start() {
    if (running_) return;
    running_ = true;
    _step();
}

void ShimmerLabel::stop() { running_ = false; }

void ShimmerLabel::_step() {
    if (!running_) return;
    try {
        shine_pos_ += speed_;
        // Past the end every character is out of reach again, so the jump back is invisible.
        if (shine_pos_ > static_cast<double>(chars_.size()) + shine_width_ + 1)
            shine_pos_ = -shine_width_ - 1;
        update();
        timer_.start(interval_ms_);
    } catch (...) {
        running_ = false;
    }
}

double ShimmerLabel::_intensity(double d, double shine_width) {
    const double r = d / shine_width;
    return std::max(0.0, 1 - r * r);
}

QString ShimmerLabel::_char_color(int i) const { return _interp(_intensity(i - shine_pos_, shine_width_)); }

QString ShimmerLabel::_interp(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    std::array<int, 3> rgb{};
    for (std::size_t k = 0; k < rgb.size(); ++k)
        rgb[k] = static_cast<int>(base_rgb_[k] + (shine_rgb_[k] - base_rgb_[k]) * t);
    return _rgb_to_hex(rgb[0], rgb[1], rgb[2]);
}

std::array<int, 3> ShimmerLabel::_hex_to_rgb(const QString& color) {
    const QString digits = color.startsWith(u'#') ? color.mid(1) : color;
    return {digits.mid(0, 2).toInt(nullptr, 16), digits.mid(2, 2).toInt(nullptr, 16),
            digits.mid(4, 2).toInt(nullptr, 16)};
}

QString ShimmerLabel::_rgb_to_hex(int r, int g, int b) {
    return QStringLiteral("#%1%2%3")
        .arg(r, 2, 16, QLatin1Char('0'))
        .arg(g, 2, 16, QLatin1Char('0'))
        .arg(b, 2, 16, QLatin1Char('0'));
}

void ShimmerLabel::_render(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, 0, total_w_, total_h_), QColor(bg_));
    const int cy = total_h_ / 2;
    int x = SIDE_MARGIN;
    for (std::size_t i = 0; i < chars_.size(); ++i) {
        const int w = char_widths_[i];
        const int centre_x = x + w / 2;  // whole pixels, as the letters were measured
        draw_text_centred(painter, QPointF(centre_x, cy), chars_[i], font_,
                          QColor(_char_color(static_cast<int>(i))));
        x += w;
    }
    painter.restore();
}

void ShimmerLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    _render(painter);
}

}  // namespace lorv
