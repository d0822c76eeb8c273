#pragma once
// The one dark-and-gold look. Free of Qt includes, so every widget may take it at no cost.
#include <array>

class QFont;
class QLabel;
class QString;

namespace lorv {

enum class FontWeight { Normal, Bold };

// A font as the look names it: family, size in points (as designed at 96 dpi) and weight.
struct FontSpec {
    const char* family;
    int size;
    FontWeight weight = FontWeight::Normal;
};

// Colours are "#rrggbb" texts, handed to the toolkit exactly as written.
struct Theme {
    Theme() = delete;

    static constexpr const char* BG_MAIN = "#0a0a0a";
    static constexpr const char* BG_PANEL = "#111111";
    static constexpr const char* BG_CARD = "#151515";
    static constexpr const char* BG_CARD_HOV = "#1e1a0e";
    static constexpr const char* BG_BUTTON = "#484848";
    static constexpr const char* BG_BUTTON_HOV = "#585858";
    static constexpr const char* BORDER_DARK = "#222222";
    static constexpr const char* BORDER_GOLD_D = "#4a3d1a";
    static constexpr const char* BORDER_GOLD_S = "#3a3018";
    static constexpr const char* GOLD = "#c5a059";
    static constexpr const char* TEXT_MAIN = "#cccccc";
    static constexpr const char* TEXT_BRIGHT = "#dddddd";
    static constexpr const char* TEXT_DIM = "#888888";
    static constexpr const char* TEXT_DIM2 = "#555555";
    static constexpr const char* GREEN = "#00cc44";
    static constexpr const char* RED = "#cc3333";
    static constexpr const char* TYPE_PATCH = "#c5a059";
    static constexpr const char* TYPE_NEWS = "#00cc44";
    static constexpr const char* TYPE_EVENT = "#55AAFF";

    static constexpr FontSpec FONT_TITLE{"Georgia", 28, FontWeight::Bold};
    static constexpr FontSpec FONT_SUBTITLE{"Segoe UI", 10};
    static constexpr FontSpec FONT_SECTION{"Georgia", 13, FontWeight::Bold};
    static constexpr FontSpec FONT_STATUS{"Segoe UI", 11};
    static constexpr FontSpec FONT_INFO{"Consolas", 9};
    static constexpr FontSpec FONT_BUTTON{"Segoe UI", 14, FontWeight::Bold};
    static constexpr FontSpec FONT_VERSION{"Segoe UI", 9};
    static constexpr FontSpec FONT_PCT{"Georgia", 26, FontWeight::Bold};
    static constexpr FontSpec FONT_PCT_LBL{"Segoe UI", 8, FontWeight::Bold};
    static constexpr FontSpec FONT_NEWS_TITLE{"Segoe UI", 11, FontWeight::Bold};
    static constexpr FontSpec FONT_NEWS_BODY{"Segoe UI", 10};
    static constexpr FontSpec FONT_NEWS_DATE{"Consolas", 8};
    static constexpr FontSpec FONT_NEWS_BADGE{"Segoe UI", 8, FontWeight::Bold};

    // The Play button's border climbs from BORDER_GOLD_D to GOLD and back; neither end repeats.
    static constexpr std::array<const char*, 12> PULSE_COLORS{
        "#4a3d1a", "#55451e", "#604e22", "#6a5828", "#7f6c34", "#9a8040",
        "#c5a059", "#9a8040", "#7f6c34", "#6a5828", "#604e22", "#55451e",
    };

    // The toolkit font for a FontSpec: the named family when installed, otherwise a close
    // stand-in, at the pixel size the design has on a 96 dpi screen. UI thread only.
    static QFont qfont(const FontSpec& font_spec);

    // A label in this look: the font, the text colour with no fill of its own, and plain text
    // whatever the text holds. UI thread only.
    static void style_label(QLabel& label, const FontSpec& font_spec, const QString& color);
    // A label's text colour alone, with no fill; UI thread only.
    static void set_label_color(QLabel& label, const QString& color);

    // Sizes are designed in points at 96 dpi; fonts are set in pixels so text keeps its
    // proportion to the pixel-sized layout whatever dpi the desktop reports.
    static int pixel_size(int points);
};

}  // namespace lorv
