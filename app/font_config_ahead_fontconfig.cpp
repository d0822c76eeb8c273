#include <QLibrary>

#include "app/font_config_ahead.h"

namespace lorv {
namespace {

// FcInit reads the default configuration and maps the font caches; the toolkit's font database
// calls it again and finds it done. The library is the toolkit's own, already loaded (so no
// build needs fontconfig's headers); a failure here is the toolkit's to meet and report.
void read_font_config() {
    using Init = int (*)();
    if (const auto init =
            reinterpret_cast<Init>(QLibrary::resolve(QStringLiteral("fontconfig"), 1, "FcInit")))
        init();
}

}  // namespace

FontConfigAhead::FontConfigAhead() : reader_(read_font_config) {}

FontConfigAhead::~FontConfigAhead() { reader_.join(); }

}  // namespace lorv
