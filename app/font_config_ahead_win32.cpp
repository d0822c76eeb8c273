#include "app/font_config_ahead.h"

namespace lorv {

FontConfigAhead::FontConfigAhead() = default;

FontConfigAhead::~FontConfigAhead() = default;

}  // namespace lorv
