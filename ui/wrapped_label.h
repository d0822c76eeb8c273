#pragma once
#include <QLabel>
#include <QString>
#include <QStringList>

class QFont;

namespace lorv {

// A label for text that may come from outside (news, server errors, addresses): always plain
// text, so no markup is guessed and no image is ever loaded, and laid out by itself. The text
// breaks at its own line breaks and wraps at `wrap_length` at word boundaries, or anywhere in
// a word longer than a line, so the label never needs more width than its wrap length.
//
// Grow: the label is exactly as tall as all its lines. Elide: the layout may give it less
// height, down to one line; it then shows the whole lines that fit, the last one ending with
// "…", and the full text goes into its tooltip. text() is always the full text. Details given
// beside the text go into the tooltip as well.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    enum class Overflow { Grow, Elide };

    WrappedLabel(const QString& text, int wrap_length, Overflow overflow, QWidget* parent = nullptr);

    // QLabel::setText is not virtual: texts go in here.
    void set_full_text(const QString& text);
    // More than the text says (why files failed), for the tooltip: after the full text when the
    // label cuts it, alone otherwise. Empty for none.
    void set_details(const QString& details);
    void set_wrap_length(int width);
    int wrap_length() const { return wrap_; }
    // The full text broken into lines, and the lines shown now.
    const QStringList& lines() const { return lines_; }
    const QStringList& shown_lines() const { return shown_; }
    bool elided() const { return shown_ != lines_; }

    // As wide as the longest line and as tall as every line; never needs more than one line.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // `text` broken at its line breaks and wrapped at `width`, trailing white space dropped.
    static QStringList wrap(const QString& text, const QFont& font, int width);
    // A tooltip that shows `text` exactly as it stands: Qt guesses markup in tooltips too.
    static QString literal_tooltip(const QString& text);
    // The ellipsis that ends a cut text.
    static constexpr QChar ELLIPSIS{0x2026};

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rewrap();
    void fit();
    int lines_height(qsizetype count) const;

    int wrap_;
    Overflow overflow_;
    QStringList lines_;
    QStringList shown_;
    QString details_;
};

}  // namespace lorv
