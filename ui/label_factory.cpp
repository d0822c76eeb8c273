/*
 * Both functions create a label, style it through the theme and hand it back for the caller to
 * place.
 */
#include "ui/label_factory.h"

namespace lorv {

QLabel* LabelFactory::plain(const QString& text, const FontSpec& font, const char* color, QWidget* parent) {
    // The parent deletes the label; with a null parent that falls to the caller.
    auto* label = new QLabel(text, parent);
    Theme::style_label(*label, font, color);
    return label;
}

WrappedLabel* LabelFactory::wrapped(const QString& text, int wrap_length, WrappedLabel::Overflow overflow,
                                    const FontSpec& font, const char* color, Qt::Alignment alignment,
                                    QWidget* parent) {
    auto* label = new WrappedLabel(text, wrap_length, overflow, parent);
    Theme::style_label(*label, font, color);
    // Replaces both axes at once, so callers pass a horizontal and a vertical flag, as in
    // AlignHCenter | AlignTop.
    label->setAlignment(alignment);
    return label;
}

}  // namespace lorv
