#pragma once
// Whether windows can be shown, and the message box. dialogs_posix.cpp and dialogs_win32.cpp
// implement it.
#include <string_view>

namespace lorv::platform {

// Whether windows can be shown: always on Windows; on Linux when DISPLAY or WAYLAND_DISPLAY
// names a display.
bool has_desktop() noexcept;

enum class MessageIcon { Information = 64, Error = 16 };

// A modal message box with a single OK button and no owner window. Returns when dismissed.
// Windows: MessageBoxW. Linux, which has no box of its own: the GUI toolkit's (QMessageBox); without
// a GUI it writes to standard error.
void message_box(std::string_view text, std::string_view caption, MessageIcon icon);

}  // namespace lorv::platform
