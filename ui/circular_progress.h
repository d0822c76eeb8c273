#pragma once
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

class QPainter;

namespace lorv {

// The progress ring: a gold arc growing clockwise from 12 o'clock, the percentage in its
// centre and a caption below. The drawn value eases towards the target in steps; once the
// client is current a glow can circle the ring. It is drawn for a canvas of `size` pixels and
// scaled to the side it is given, which is `size` unless the window is short of room.
// Screen readers see a progress bar: the percentage shown is its value, the caption its
// description, and both are announced as they change. UI thread only.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int EASE_INTERVAL_MS = 16;
    static constexpr int GLOW_INTERVAL_MS = 30;

    explicit CircularProgress(QWidget* parent = nullptr, int size = 170, int thickness = 12);

    // Clamps to 0..1 and ignores NaN. Starts the easing loop (its first step runs inside the call) unless it
    // already runs; a running loop just heads for the new target.
    void set_target(double value);
    // An empty colour keeps the ring's current colour.
    void set_label(const QString& label, const QString& color = {});
    void start_glow();
    void stop_glow();

    // The ring's side on the screen; the drawing scales to it.
    void set_side(int side);
    int side() const { return width(); }

    double value() const { return value_; }
    // The percentage in the ring's centre now.
    int shown_percent() const { return percent(value_); }
    double target() const { return target_; }
    const QString& label() const { return label_; }
    const QString& color() const { return color_; }
    int highlight_angle() const { return highlight_angle_; }
    bool glowing() const { return glowing_; }
    bool anim_running() const { return anim_running_; }
    int canvas_size() const { return size_; }
    int thickness() const { return thickness_; }

    // The progress arc's extent in degrees (negative: clockwise), none at value 0. It stops
    // a hair short of a full turn, so a finished ring still reads as an arc.
    static std::optional<double> arc_extent(double value);
    // value as a whole percentage, exact halves going to the even neighbour.
    static int percent(double value);
    struct GlowArc {
        int start;
        const char* color;
    };
    static constexpr int GLOW_EXTENT = 22;
    // The three glow arcs for a highlight angle, in drawing order.
    static std::array<GlowArc, 3> glow_arcs(int highlight_angle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct CircularProgressTestPeer;

    // One step of each timer chain. The chains call them; tests drive them by hand.
    void _animate_step();
    void _glow_step();
    // The whole ring, drawn onto a size x size canvas.
    void _render(QPainter& painter) const;
    // Background, track, its border and the inner disc: what no value, caption or glow changes.
    void draw_background(QPainter& painter) const;
    // Tells screen readers of a new percentage, once per change of the whole number.
    void announce_value();

    int size_;
    int thickness_;
    double value_ = 0.0;
    double target_ = 0.0;
    QString label_;
    QString color_;
    int highlight_angle_ = 0;
    bool glowing_ = false;
    bool anim_running_ = false;
    // One single-shot timer per loop: restarting it replaces a pending step, so a loop can
    // never run as two chains at once.
    QTimer anim_timer_;
    QTimer glow_timer_;
    mutable QPixmap background_;  // draw_background's layers, made at the first paint
    int announced_percent_ = 0;
};

}  // namespace lorv
