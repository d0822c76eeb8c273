#pragma once
#include <QPointer>
#include <QWidget>

namespace lorv {

// A gold ring around whatever has the keyboard focus inside one window, drawn just outside the
// focused widget so it stays clear whatever the widget's own border does (Play's pulses). It
// lies over the window's other widgets and follows the focused one as it moves, hides and
// shows. UI thread only.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int GAP = 2;    // between the widget and the ring
    static constexpr int WIDTH = 2;  // of the ring's line

    explicit FocusRing(QWidget* window);

    // The widget the ring is around, or null while it shows nowhere.
    QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focused);
    void place();

    QWidget* window_;
    QPointer<QWidget> target_;
};

}  // namespace lorv
