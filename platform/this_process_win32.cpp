// This process on Windows: its wide command line, its module's path, exit hooks of its own,
// and neither quit signals nor copies.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_system.h"
#include "platform/win32_text.h"

namespace lorv::platform {
namespace {

std::vector<std::string>& arguments() {
    static auto* args = new std::vector<std::string>;  // never destroyed: read at any time
    return *args;
}

// The hooks quick_exit runs: the C runtime here has no at_quick_exit.
std::vector<void (*)()>& quick_exit_hooks() {
    static auto* hooks = new std::vector<void (*)()>;  // never destroyed: read at the very end
    return *hooks;
}

}  // namespace

void save_arguments(int, char**) {
    // The narrow argv is in the ANSI code page; take the real command line instead.
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    auto& args = arguments();
    args.clear();
    for (int i = 1; argv && i < argc; ++i) args.push_back(narrow(argv[i]));
    if (argv) ::LocalFree(argv);
}

const std::vector<std::string>& saved_arguments() { return arguments(); }

bool started_through_path() { return false; }

std::filesystem::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw_last_error("GetModuleFileNameW");
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);  // cut short: try again with more room
    }
}

void at_exit(void (*hook)()) {
    std::atexit(hook);
    quick_exit_hooks().push_back(hook);
}

void quick_exit(int code) {
    for (auto it = quick_exit_hooks().rbegin(); it != quick_exit_hooks().rend(); ++it) (*it)();
    std::fflush(nullptr);
    end_at_once(code);
}

void end_at_once(int code) {
    // At once, as quick_exit does: no static destructors, no DLL detach under running threads.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    std::abort();  // not reached
}

// ---- signals and copies ----

int quit_signal_fd() { return -1; }

bool quit_signal_pending() { return false; }

std::optional<CopyOutcome> run_in_copy(const std::function<void()>&) { return std::nullopt; }

}  // namespace lorv::platform
