#include "ui/wrapped_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace lorv {

WrappedLabel::WrappedLabel(const QString& text, int wrap_length, Overflow overflow, QWidget* parent)
    : QLabel(parent), wrap_(std::max(1, wrap_length)), overflow_(overflow) {
    setTextFormat(Qt::PlainText);
    QLabel::setText(text);
    setWordWrap(false);  // the lines are broken here, never by QLabel
    setSizePolicy(QSizePolicy::Preferred,
                  overflow == Overflow::Grow ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    rewrap();
}

void WrappedLabel::set_full_text(const QString& text) {
    if (text == this->text()) return;
    QLabel::setText(text);
    rewrap();
}

void WrappedLabel::set_wrap_length(int width) {
    width = std::max(1, width);
    if (width == wrap_) return;
    wrap_ = width;
    rewrap();
}

QStringList WrappedLabel::wrap(const QString& text, const QFont& font, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& paragraph : normalised.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            qsizetype end = part.size();
            while (end > 0 && part.at(end - 1).isSpace()) --end;  // the break's own white space
            part.truncate(end);
            lines << part;
        }
        layout.endLayout();
    }
    return lines;
}

void WrappedLabel::set_details(const QString& details) {
    details_ = details;
    fit();
}

QString WrappedLabel::literal_tooltip(const QString& text) {
    if (text.isEmpty()) return {};
    // Written as markup with every character escaped, so the markup guess always finds markup
    // and every character shows as itself, line breaks included.
    return QStringLiteral("<p style=\"white-space: pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

int WrappedLabel::lines_height(qsizetype count) const {
    const QMargins m = contentsMargins();
    return static_cast<int>(count) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize WrappedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const auto& line : lines_) widest = std::max(widest, metrics.horizontalAdvance(line));
    const QMargins m = contentsMargins();
    return {std::min(widest, wrap_) + m.left() + m.right(),
            lines_height(std::max<qsizetype>(1, lines_.size()))};
}

QSize WrappedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(),
            lines_height(overflow_ == Overflow::Grow ? std::max<qsizetype>(1, lines_.size()) : 1)};
}

void WrappedLabel::rewrap() {
    lines_ = wrap(text(), font(), wrap_);
    if (overflow_ == Overflow::Grow) {
        // A fixed height, changed only when the number of lines changes: a new text of as
        // many lines repaints the label without laying its parent out again.
        const int height = lines_height(std::max<qsizetype>(1, lines_.size()));
        if (height != minimumHeight() || height != maximumHeight()) setFixedHeight(height);
    } else {
        updateGeometry();
    }
    fit();
}

void WrappedLabel::fit() {
    QStringList shown = lines_;
    const int line = fontMetrics().lineSpacing();
    // A hidden label has no height of its own yet: its layout sets one when it is shown.
    const auto room = std::max<qsizetype>(1, contentsRect().height() / line);
    if (overflow_ == Overflow::Elide && isVisible() && shown.size() > room) {
        shown.resize(room);
        const QFontMetrics metrics = fontMetrics();
        // The last line that fits, cut by whole characters until the ellipsis fits beside it.
        QString& last = shown.last();
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, last);
        characters.toEnd();
        qsizetype keep = last.size();
        while (keep > 0 && metrics.horizontalAdvance(last.left(keep) + ELLIPSIS) > wrap_)
            keep = characters.toPreviousBoundary();
        last = last.left(std::max<qsizetype>(0, keep)) + ELLIPSIS;
    }
    QString tip_text = shown != lines_ ? text() : QString();
    if (!details_.isEmpty()) tip_text = tip_text.isEmpty() ? details_ : tip_text + "\n\n" + details_;
    const QString tip = literal_tooltip(tip_text);
    if (toolTip() != tip) setToolTip(tip);
    if (shown == shown_) return;
    shown_ = std::move(shown);
    update();
}

void WrappedLabel::paintEvent(QPaintEvent* event) {
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): QLabel draws its own text, which this paints itself
    QFrame::paintEvent(event);  // a frame or style sheet background, if any
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const int line = fontMetrics().lineSpacing();
    const int flags =
        static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextDontClip;
    int y = area.top();
    for (const auto& text : shown_) {
        painter.drawText(QRect(area.left(), y, area.width(), line), flags, text);
        y += line;
    }
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void WrappedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    fit();
}

void WrappedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) rewrap();
}

}  // namespace lorv
