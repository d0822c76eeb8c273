// Standard error on Windows.
#include <windows.h>
// The C runtime's descriptor modes:
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace lorv::platform {

bool has_stderr() {
    const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

std::optional<int> stderr_terminal_columns() {
    // A console's visible window; a stream redirected to a file or a pipe has no screen buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

void prepare_stderr() {
    // A windowed program started without a console has no stream to set.
    const int fd = ::_fileno(stderr);
    if (fd >= 0) ::_setmode(fd, _O_BINARY);
}

}  // namespace lorv::platform
