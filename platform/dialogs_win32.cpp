// Windows and message boxes on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace lorv::platform {

bool has_desktop() noexcept { return true; }

void message_box(std::string_view text, std::string_view caption, MessageIcon icon) {
    ::MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | static_cast<UINT>(icon));
}

}  // namespace lorv::platform
