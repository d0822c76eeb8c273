#include "ui/theme.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace lorv {
namespace {

// The window is designed with three Windows fonts. Where they are missing, Qt falls back to
// these Debian fonts, chosen for the same character: Noto Serif for Georgia's sturdy serif,
// Open Sans for Segoe UI's humanist sans (same designer, similar proportions), Inconsolata
// for Consolas. DejaVu comes last because it is on nearly every Linux system.
struct StandIn {
    const char* family;
    QFont::StyleHint hint;
    std::array<const char*, 2> substitutes;
};

constexpr std::array<StandIn, 3> STAND_INS{{
    {"Georgia", QFont::Serif, {"Noto Serif", "DejaVu Serif"}},
    {"Segoe UI", QFont::SansSerif, {"Open Sans", "DejaVu Sans"}},
    {"Consolas", QFont::Monospace, {"Inconsolata", "DejaVu Sans Mono"}},
}};

// Registered once, so a font asked for by its Windows name anywhere (a style sheet included)
// resolves the same way.
void register_substitutions() {
    static const bool registered = [] {
        for (const auto& s : STAND_INS) {
            QStringList list;
            for (const char* sub : s.substitutes) list << QString::fromLatin1(sub);
            QFont::insertSubstitutions(QString::fromLatin1(s.family), list);
        }
        return true;
    }();
    (void)registered;
}

QFont::StyleHint hint_for(const char* family) {
    for (const auto& s : STAND_INS)
        if (QString::fromLatin1(s.family) == QLatin1String(family)) return s.hint;
    return QFont::AnyStyle;
}

}  // namespace

int Theme::pixel_size(int points) {
    // 96 px per inch, 72 pt per inch; rounded to the nearest pixel as Windows does.
    return (points * 96 + 36) / 72;
}

QFont Theme::qfont(const FontSpec& font_spec) {
    register_substitutions();
    QFont font;
    font.setFamilies({QString::fromLatin1(font_spec.family)});
    font.setStyleHint(hint_for(font_spec.family));
    font.setPixelSize(pixel_size(font_spec.size));
    font.setWeight(font_spec.weight == FontWeight::Bold ? QFont::Bold : QFont::Normal);
    return font;
}

void Theme::style_label(QLabel& label, const FontSpec& font_spec, const QString& color) {
    label.setTextFormat(Qt::PlainText);
    label.setFont(qfont(font_spec));
    set_label_color(label, color);
}

void Theme::set_label_color(QLabel& label, const QString& color) {
    // The palette, not a style sheet: labels have no fill of their own by default.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, QColor(color));
    label.setPalette(palette);
}

}  // namespace lorv
