#pragma once
#include <QLabel>
#include <QString>

#include "ui/theme.h"
#include "ui/wrapped_label.h"

namespace lorv {

// The one way the window, the news panel and the news cards make their labels: plain text in
// a theme font and colour, with no fill of its own. UI thread only.
class LabelFactory {
public:
    LabelFactory() = delete;

    static QLabel* plain(const QString& text, const FontSpec& font, const char* color, QWidget* parent);
    // Wrapped at `wrap_length` px (see WrappedLabel), its lines aligned as asked.
    static WrappedLabel* wrapped(const QString& text, int wrap_length, WrappedLabel::Overflow overflow,
                                 const FontSpec& font, const char* color, Qt::Alignment alignment,
                                 QWidget* parent);
};

}  // namespace lorv
