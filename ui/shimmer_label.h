#pragma once
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <vector>

#include "ui/theme.h"

class QPainter;

namespace lorv {

// One line of text drawn a character at a time, with a bright highlight sweeping from left
// to right over and over while the label runs. It starts running when constructed.
// UI thread only.
class ShimmerLabel : public QWidget {
    Q_OBJECT
public:
    // An empty bg means BG_MAIN.
    ShimmerLabel(QWidget* parent, const QString& text, const FontSpec& font, const QString& base_color,
                 const QString& shine_color, double shine_width = 2.5, double speed = 0.12,
                 int interval_ms = 32, const QString& bg = {});

    // The window's title: "LORV  ONLINE" in gold with a pale-gold highlight.
    static ShimmerLabel* make_title(QWidget* parent);

    // Does nothing while running; otherwise ticks once at once and goes on from the current
    // position.
    void start();
    // The pending tick ends without drawing; the last frame stays.
    void stop();

    const QString& text() const { return text_; }
    const FontSpec& font_spec() const { return font_spec_; }
    const QString& base_color() const { return base_color_; }
    const QString& shine_color() const { return shine_color_; }
    const QString& bg() const { return bg_; }
    double shine_width() const { return shine_width_; }
    double speed() const { return speed_; }
    int interval_ms() const { return interval_ms_; }
    // The characters of text, one code point each.
    const std::vector<QString>& chars() const { return chars_; }
    const std::vector<int>& char_widths() const { return char_widths_; }
    int total_w() const { return total_w_; }
    int total_h() const { return total_h_; }
    double shine_pos() const { return shine_pos_; }
    bool running() const { return running_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct ShimmerLabelTestPeer;

    // One tick of the loop. The timer calls it; tests drive it by hand.
    void _step();
    void _render(QPainter& painter) const;

    // Colour between base (t = 0) and shine (t = 1), channels cut to whole numbers.
    QString _interp(double t) const;
    // The highlight's strength at a distance of d characters from its centre.
    static double _intensity(double d, double shine_width);
    // The colour of character i for the current highlight position.
    QString _char_color(int i) const;
    static std::array<int, 3> _hex_to_rgb(const QString& color);
    static QString _rgb_to_hex(int r, int g, int b);

    QString text_;
    FontSpec font_spec_;
    QFont font_;
    QString base_color_;
    QString shine_color_;
    std::array<int, 3> base_rgb_;
    std::array<int, 3> shine_rgb_;
    double shine_width_;
    double speed_;
    int interval_ms_;
    QString bg_;
    std::vector<QString> chars_;
    std::vector<int> char_widths_;
    int total_w_ = 0;
    int total_h_ = 0;
    double shine_pos_;
    bool running_ = false;
    // Restarting the one single-shot timer replaces a pending tick: never two loops at once.
    QTimer timer_;
};

}  // namespace lorv
