#include <fontconfig/fontconfig.h>

#include "app/font_config_ahead.h"

namespace lorv {

// FcInit reads the default configuration and maps the font caches; the toolkit's font database
// calls it again and finds it done. A failure here is the toolkit's to meet and report.
FontConfigAhead::FontConfigAhead() : reader_([] { FcInit(); }) {}

FontConfigAhead::~FontConfigAhead() { reader_.join(); }

}  // namespace lorv
