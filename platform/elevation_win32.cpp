// Administrator rights on Windows: the shell's answer, and the restart through its "runas" verb,
// which shows the elevation prompt.
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shlobj.h>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace lorv::platform {

bool is_administrator() noexcept { return ::IsUserAnAdmin() != FALSE; }

Elevation run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) noexcept {
    try {
        // Every argument quoted by the C-runtime rules, so none can break into further ones.
        const auto params = widen(join_arguments(args, ArgQuoting::Always));
        // An elevated process given no folder starts in System32.
        ::ShellExecuteW(nullptr, L"runas", program.c_str(), params.c_str(), working_dir.c_str(),
                        SW_SHOWNORMAL);
    } catch (...) {
    }
    // The system's prompt, or its own message when it could not show one, is what the player sees.
    return Elevation::Asked;
}

}  // namespace lorv::platform
