/*
 * Checks how a label breaks text into lines and what it shows when its height is short of them.
 * The first test calls the wrapping function directly. The second puts a label in a layout inside
 * a fixed-size holder and resizes the holder, running the event loop after each change so that the
 * label has its new size before it is read.
 */
#include "ui/wrapped_label.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QVBoxLayout>
#include <QtMath>

#include "qt_test.h"
#include "ui/theme.h"

namespace lorv {
namespace {

QFont body_font() { return Theme::qfont(Theme::FONT_NEWS_BODY); }

TEST(WrappedLabel, BreaksAtLineBreaksThenAtWordsThenAnywhere) {
    const QFontMetrics metrics(body_font());
    // Measured from the font itself and rounded up, so two words fit on a line and a third does
    // not, whatever font the system has.
    const int width = qCeil(QFontMetricsF(body_font()).horizontalAdvance(QStringLiteral("palavra palavra")));
    const QString word(60, QLatin1Char('x'));
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {QStringLiteral("um\n\ndois"), {"um", "", "dois"}},
        {QStringLiteral("um\r\ndois\n"), {"um", "dois", ""}},
        {QStringLiteral("palavra palavra palavra"), {"palavra palavra", "palavra"}},
        {QStringLiteral("fim   "), {"fim"}},
        {QString(), {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrappedLabel::wrap(c.text, body_font(), width), c.lines) << c.text.toStdString();

    // A word longer than the line is cut where the line ends, and nothing of it is lost.
    const auto pieces = WrappedLabel::wrap(QStringLiteral("a ") + word, body_font(), width);
    // One piece for "a" and at least two for the long word; an assertion, because first() needs a
    // list that is not empty.
    ASSERT_GE(pieces.size(), 3);
    EXPECT_EQ(pieces.first(), "a");
    for (const auto& piece : pieces)
        EXPECT_LE(metrics.horizontalAdvance(piece), width) << piece.toStdString();
    EXPECT_EQ(pieces.mid(1).join(QString()), word);
}

TEST(WrappedLabel, ElidesToTheWholeLinesThatFitWithTheFullTextInTheTooltip) {
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new WrappedLabel(QString(), 120, WrappedLabel::Overflow::Elide, &holder);
    label->setFont(body_font());
    column->addWidget(label);
    const int line = label->fontMetrics().lineSpacing();
    holder.setFixedSize(120, 2 * line + line / 2);  // room for two lines and a half
    holder.show();
    const QString text = QStringLiteral("Erro de conexao:\nHTTP 404 em http://127.0.0.1:8080/") +
                         QString(80, 'a') + QStringLiteral("/<b>index</b>.json");
    label->set_full_text(text);
    test::pump_for(20);

    EXPECT_EQ(label->text(), text);
    ASSERT_GT(label->lines().size(), 2);
    ASSERT_EQ(label->shown_lines().size(), 2);
    EXPECT_TRUE(label->elided());
    EXPECT_EQ(label->shown_lines()[0], "Erro de conexao:");
    EXPECT_TRUE(label->shown_lines()[1].endsWith(WrappedLabel::ELLIPSIS));
    // Without its last character, the ellipsis, the shown line must be a beginning of the full
    // one.
    EXPECT_TRUE(label->lines()[1].startsWith(label->shown_lines()[1].chopped(1)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shown_lines()[1]), 120);
    EXPECT_EQ(label->toolTip(), WrappedLabel::literal_tooltip(text));
    // Details follow the cut text in the tooltip.
    label->set_details("Falha em a.bin: <i>em uso</i>");
    EXPECT_EQ(label->toolTip(), WrappedLabel::literal_tooltip(text + "\n\nFalha em a.bin: <i>em uso</i>"));
    // Cleared so that the tooltip checked below depends on the elision alone.
    label->set_details(QString());

    // With room for every line, all of them show and the tooltip goes.
    holder.setFixedSize(120, 40 * line);
    test::pump_for(20);
    EXPECT_FALSE(label->elided());
    EXPECT_EQ(label->shown_lines(), label->lines());
    EXPECT_TRUE(label->toolTip().isEmpty());
    // The label asks for the height of all its lines but accepts a single one, which lets a layout
    // squeeze it.
    EXPECT_EQ(label->sizeHint().height(), label->lines().size() * line);
    EXPECT_EQ(label->minimumSizeHint().height(), line);
}

}  // namespace
}  // namespace lorv
