/*
 * Pins down the theme's constants and its conversion from font specs to real fonts. The colour
 * tests compare texts, so they need no widget, while the font test asks Qt which family it really
 * picked and adapts its expectation to the families installed on the machine.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <string_view>

namespace lorv {
namespace {

TEST(Theme, ColoursAreTheDesignedTexts) {
    struct Case {
        const char* actual;
        std::string_view expected;
    };
    // The texts are compared letter by letter, so case counts: TYPE_EVENT is the one in capitals.
    // TYPE_PATCH and TYPE_NEWS equal GOLD and GREEN but are listed separately, so changing one of
    // a pair shows up.
    const Case cases[] = {
        {Theme::BG_MAIN, "#0a0a0a"},     {Theme::BG_PANEL, "#111111"},      {Theme::BG_CARD, "#151515"},
        {Theme::BG_CARD_HOV, "#1e1a0e"}, {Theme::BG_BUTTON, "#484848"},     {Theme::BG_BUTTON_HOV, "#585858"},
        {Theme::BORDER_DARK, "#222222"}, {Theme::BORDER_GOLD_D, "#4a3d1a"}, {Theme::BORDER_GOLD_S, "#3a3018"},
        {Theme::GOLD, "#c5a059"},        {Theme::TEXT_MAIN, "#cccccc"},     {Theme::TEXT_BRIGHT, "#dddddd"},
        {Theme::TEXT_DIM, "#888888"},    {Theme::TEXT_DIM2, "#555555"},     {Theme::GREEN, "#00cc44"},
        {Theme::RED, "#cc3333"},         {Theme::TYPE_PATCH, "#c5a059"},    {Theme::TYPE_NEWS, "#00cc44"},
        {Theme::TYPE_EVENT, "#55AAFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string_view(c.actual), c.expected);
}

TEST(Theme, PulseColoursClimbToGoldAndBackWithoutRepeats) {
    const std::string_view expected[] = {"#4a3d1a", "#55451e", "#604e22", "#6a5828", "#7f6c34",
                                         "#9a8040", "#c5a059", "#9a8040", "#7f6c34", "#6a5828",
                                         "#604e22", "#55451e", "#4a3d1a"};
    // A growing index modulo 12, as the Play button's pulse takes them: the 13th is the first again.
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(std::string_view(Theme::PULSE_COLORS[i % 12]), expected[i]) << "index " << i;
    EXPECT_EQ(std::string_view(Theme::PULSE_COLORS[0]), Theme::BORDER_GOLD_D);
    EXPECT_EQ(std::string_view(Theme::PULSE_COLORS[6]), Theme::GOLD);
    // The modulo also compares the last colour with the first, so the pulse changes visibly at the
    // wrap too.
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NE(std::string_view(Theme::PULSE_COLORS[i]),
                  std::string_view(Theme::PULSE_COLORS[(i + 1) % 12]));
}

TEST(Theme, PointSizesBecomePixelsAt96Dpi) {
    struct Case {
        int points, pixels;
    };
    // A point is 1/72 inch, so pixels are points * 96 / 72, rounded to the nearest: 8 pt is 10.67
    // and becomes 11, 10 pt is 13.33 and becomes 13.
    const Case cases[] = {{8, 11}, {9, 12}, {10, 13}, {11, 15}, {13, 17}, {14, 19}, {26, 35}, {28, 37}};
    for (const auto& c : cases) EXPECT_EQ(Theme::pixel_size(c.points), c.pixels) << c.points << " pt";
}

TEST(Theme, FontsFallBackToStandInsWhenTheWindowsFamilyIsMissing) {
    struct Case {
        FontSpec font;
        const char* stand_in;
    };
    const Case cases[] = {
        {Theme::FONT_TITLE, "Noto Serif"},
        {Theme::FONT_STATUS, "Open Sans"},
        {Theme::FONT_PCT_LBL, "Open Sans"},
        {Theme::FONT_INFO, "Inconsolata"},
    };
    for (const auto& c : cases) {
        const QFont font = Theme::qfont(c.font);
        // QFont holds what was asked for, QFontInfo what the system matched; the checks below need
        // both.
        const QFontInfo info(font);
        const QString windows = QString::fromLatin1(c.font.family);
        const QString expected =
            QFontDatabase::hasFamily(windows) ? windows : QString::fromLatin1(c.stand_in);
        EXPECT_EQ(info.family(), expected) << c.font.family;
        EXPECT_EQ(font.families().value(0), windows) << "the Windows family is asked for first";
        EXPECT_EQ(info.pixelSize(), Theme::pixel_size(c.font.size)) << c.font.family;
        EXPECT_EQ(info.bold(), c.font.weight == FontWeight::Bold) << c.font.family;
    }
    // The substitution is registered for the whole program, so a font named only by its
    // Windows family (as a style sheet would) resolves the same way.
    if (!QFontDatabase::hasFamily(QStringLiteral("Segoe UI"))) {
        // This font is built without Theme::qfont, after the loop above has already called it.
        EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Segoe UI"))).family(), QStringLiteral("Open Sans"));
    }
}

}  // namespace
}  // namespace lorv
