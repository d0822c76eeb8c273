/*
 * Checks the shimmering label's colour arithmetic, its measuring, the sweep of its highlight and
 * the pixels it finally draws. Most tests start from the ready-made title, whose constructor has
 * already ticked once, and move it on by calling _step through the peer instead of waiting for the
 * timer. Tick counts therefore include that first tick, and the positions expected later build on
 * it. The drawing tests render the label and count exact colours per character cell.
 */
#include "ui/shimmer_label.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <memory>
#include <numeric>

#include "pixels.h"
#include "ui/theme.h"
#include "widget_peers.h"

namespace lorv {
namespace {

using test::count_color;
using test::render;

// The label gets no parent, so the unique_ptr is its owner and every call yields a fresh sweep.
std::unique_ptr<ShimmerLabel> title() {
    return std::unique_ptr<ShimmerLabel>(ShimmerLabel::make_title(nullptr));
}

// Ticks until the highlight jumps back to its start; returns the number of ticks taken.
int ticks_until_wrap(ShimmerLabel& label) {
    // The limit turns a label that never wraps, such as a stopped one, into a result of -1 instead
    // of an endless loop.
    for (int ticks = 1; ticks <= 10000; ++ticks) {
        const double before = label.shine_pos();
        ShimmerLabelTestPeer::_step(label);
        if (label.shine_pos() < before) return ticks;
    }
    return -1;
}

// At 0.25 red is 197 + 58 * 0.25 = 211.5, cut to 211 (d3), where rounding would give d4. Values of
// t outside 0 to 1 are held at the end colours.
TEST(ShimmerLabel, InterpolatesChannelsCuttingFractions) {
    const auto label = title();
    struct Case {
        double t;
        const char* color;
    };
    const Case cases[] = {{0, "#c5a059"}, {0.25, "#d3b472"}, {0.5, "#e2c88c"}, {0.75, "#f0dca6"},
                          {1, "#fff0c0"}, {-0.5, "#c5a059"}, {1.5, "#fff0c0"}};
    for (const auto& c : cases)
        EXPECT_EQ(ShimmerLabelTestPeer::_interp(*label, c.t), QString::fromLatin1(c.color)) << c.t;
}

// Parsing accepts upper and lower case, while writing gives lower case and pads each channel to
// two digits, so 5 becomes 05.
TEST(ShimmerLabel, ColourTextsConvertBothWays) {
    EXPECT_EQ(ShimmerLabelTestPeer::_hex_to_rgb(QStringLiteral("#55AAFF")),
              (std::array<int, 3>{85, 170, 255}));
    EXPECT_EQ(ShimmerLabelTestPeer::_hex_to_rgb(QStringLiteral("#c5a059")),
              (std::array<int, 3>{197, 160, 89}));
    EXPECT_EQ(ShimmerLabelTestPeer::_rgb_to_hex(85, 170, 255), QStringLiteral("#55aaff"));
    EXPECT_EQ(ShimmerLabelTestPeer::_rgb_to_hex(0, 5, 16), QStringLiteral("#000510"));
}

TEST(ShimmerLabel, IntensityFallsWithTheSquareOfTheDistance) {
    struct Case {
        double d, intensity;
    };
    // The value is 1 - (d / width)^2: at d = 1 and width 2.2 that is 1 - 0.2066 = 0.7934. The sign
    // of d does not matter, and from the width outwards the result stays 0 instead of going
    // negative.
    const Case cases[] = {{0, 1},    {1, 0.79338843}, {-1, 0.79338843}, {1.1, 0.75}, {2.2, 0},
                          {-2.2, 0}, {3, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(ShimmerLabelTestPeer::_intensity(c.d, 2.2), c.intensity, 1e-8) << c.d;
    const auto label = title();
    // Both steps chained: red is 197 + 58 * 0.7934 = 243.02, cut to 243 (f3).
    EXPECT_EQ(ShimmerLabelTestPeer::_interp(*label, ShimmerLabelTestPeer::_intensity(1, 2.2)),
              QStringLiteral("#f3dfaa"));
}

TEST(ShimmerLabel, TitleIsMeasuredOneCharacterAtATime) {
    const auto label = title();
    EXPECT_EQ(label->text(), QStringLiteral("LORV  ONLINE"));
    EXPECT_EQ(label->base_color(), QStringLiteral("#c5a059"));
    EXPECT_EQ(label->shine_color(), QStringLiteral("#fff0c0"));
    EXPECT_EQ(label->shine_width(), 2.2);
    EXPECT_EQ(label->speed(), 0.1);
    EXPECT_EQ(label->interval_ms(), 32);
    EXPECT_EQ(label->bg(), QStringLiteral("#0a0a0a"));
    ASSERT_EQ(label->chars().size(), 12u);
    ASSERT_EQ(label->char_widths().size(), 12u);

    const QFontMetrics fm(Theme::qfont(Theme::FONT_TITLE));
    // Characters 4 and 5 are the two spaces between the words; each takes up its own full advance.
    EXPECT_EQ(label->char_widths()[4], fm.horizontalAdvance(QChar(u' ')));
    EXPECT_EQ(label->char_widths()[5], fm.horizontalAdvance(QChar(u' ')));
    const int sum = std::accumulate(label->char_widths().begin(), label->char_widths().end(), 0);
    // The 24 is a margin of 12 pixels on either side, which is why the drawing test below looks
    // for its first letter at x = 12.
    EXPECT_EQ(label->total_w(), sum + 24);
    EXPECT_EQ(label->total_h(), fm.lineSpacing() + 14);
    EXPECT_EQ(label->size(), QSize(label->total_w(), label->total_h()));
}

TEST(ShimmerLabel, PairSpacingPlaysNoPart) {
    // "AV" is kerned in most fonts; the label gives each letter its own full advance.
    ShimmerLabel label(nullptr, QStringLiteral("AVAV"), Theme::FONT_TITLE, Theme::GOLD, "#ffffff");
    const QFontMetrics fm(Theme::qfont(Theme::FONT_TITLE));
    const int a = fm.horizontalAdvance(QChar(u'A')), v = fm.horizontalAdvance(QChar(u'V'));
    // Measuring the text as one string could come out narrower than this sum wherever the font
    // kerns the pairs.
    EXPECT_EQ(label.total_w(), 2 * (a + v) + 24);
}

TEST(ShimmerLabel, TitleSweepTakes185TicksAndWrapsToTheStart) {
    const auto label = title();
    EXPECT_TRUE(label->running());
    EXPECT_NEAR(label->shine_pos(), -3.1, 1e-12) << "the constructor ticks once";
    // The helper counts from after the constructor's tick, so that one is added back. From -3.2,
    // 184 ticks of 0.1 reach 15.2, and the next one wraps.
    EXPECT_EQ(ticks_until_wrap(*label) + 1, 185);
    // Exact equality works here because the wrap sets the start position anew, dropping the
    // rounding error that the added steps have gathered.
    EXPECT_EQ(label->shine_pos(), -3.2);
    // Both ends of the sweep leave every character in the base colour: the jump is invisible.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ShimmerLabelTestPeer::_char_color(*label, i), QStringLiteral("#c5a059")) << i;
}

TEST(ShimmerLabel, EmptyTextIsAnEmptyCanvasThatStillWraps) {
    ShimmerLabel label(nullptr, QString(), Theme::FONT_TITLE, Theme::GOLD, "#fff0c0");
    // With no characters only the two side margins are left.
    EXPECT_EQ(label.total_w(), 24);
    EXPECT_EQ(label.bg(), QStringLiteral("#0a0a0a"));
    EXPECT_EQ(ticks_until_wrap(label) + 1, 59);  // from -3.5 by 0.12 until past 3.5
    const QImage img = render(label);
    // Every pixel must be background; a spot left unpainted would keep the magenta of render and
    // make the count too small.
    EXPECT_EQ(count_color(img, img.rect(), QColor(Theme::BG_MAIN)), img.width() * img.height());
}

TEST(ShimmerLabel, StopFreezesAndStartGoesOnFromThere) {
    const auto label = title();
    label->start();  // already running: no extra tick
    EXPECT_NEAR(label->shine_pos(), -3.1, 1e-12);
    for (int i = 0; i < 10; ++i) ShimmerLabelTestPeer::_step(*label);
    const double frozen = label->shine_pos();
    label->stop();
    EXPECT_FALSE(label->running());
    ShimmerLabelTestPeer::_step(*label);  // the pending tick ends without moving
    EXPECT_EQ(label->shine_pos(), frozen);
    // A start after a stop ticks at once, so the position is already one step of 0.1 further on.
    label->start();
    EXPECT_TRUE(label->running());
    EXPECT_NEAR(label->shine_pos(), frozen + 0.1, 1e-12);
}

TEST(ShimmerLabel, DrawsEachCharacterInItsOwnColourOnItsBackground) {
    // Width 1 and speed 2: after the constructor's tick the highlight sits exactly on "A".
    ShimmerLabel label(nullptr, QStringLiteral("AB"), Theme::FONT_TITLE, "#102030", "#f0e0d0", 1.0, 2.0, 32,
                       "#203040");
    // The sweep starts at -(1 + 1) = -2 and one tick adds 2; these values are exact in binary, so
    // no tolerance is needed.
    ASSERT_EQ(label.shine_pos(), 0.0);
    const QImage img = render(label);
    const int wa = label.char_widths()[0], wb = label.char_widths()[1];
    const QRect a(12, 0, wa, label.total_h()), b(12 + wa, 0, wb, label.total_h());
    // "A" is at distance 0 and gets the full shine colour, "B" at distance 1, the whole width, and
    // keeps the base colour. Only pixels fully covered by a stroke have the exact colour, hence a
    // lower bound instead of a count.
    EXPECT_GT(count_color(img, a, QColor("#f0e0d0")), 20);
    EXPECT_EQ(count_color(img, a, QColor("#102030")), 0);
    EXPECT_GT(count_color(img, b, QColor("#102030")), 20);
    EXPECT_EQ(count_color(img, b, QColor("#f0e0d0")), 0);
    EXPECT_EQ(test::pixel(img, 0, 0), QStringLiteral("#203040"));

    // Nothing is clipped: the ink keeps clear of every edge, and sits on the vertical middle.
    const QRect ink = test::ink_box(img, img.rect(), QColor("#203040"));
    // Glyphs may reach slightly past their advance, so 2 pixels of the margin are allowed for it.
    EXPECT_GE(ink.left(), 12 - 2);
    EXPECT_LE(ink.right(), label.total_w() - 12 + 2);
    EXPECT_GT(ink.top(), 0);
    EXPECT_LT(ink.bottom(), label.total_h() - 1);
    EXPECT_NEAR(ink.center().y(), label.total_h() / 2, 8);
}

}  // namespace
}  // namespace lorv
