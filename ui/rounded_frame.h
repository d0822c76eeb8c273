#pragma once
#include <QColor>
#include <QFrame>

namespace lorv {

// A container with a fill, a 1 px border and round corners, drawn by itself; what it holds
// lies inside the border. (A style sheet would draw the same, but would also put every widget
// inside under the style sheet style, whose look-ups make each new label several times
// dearer: too dear for a news list of thousands of cards.)
class RoundedFrame : public QFrame {
    Q_OBJECT
public:
    RoundedFrame(QWidget* parent, const QColor& fill, const QColor& border, qreal radius);

    void set_colors(const QColor& fill, const QColor& border);
    const QColor& fill() const { return fill_; }
    const QColor& border() const { return border_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_;
    qreal radius_;
};

}  // namespace lorv
