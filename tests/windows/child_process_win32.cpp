// test::ChildProcess on Windows: CreateProcessW with its standard error in a file, ended with
// TerminateProcess when the test leaves it running.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "base/paths.h"
#include "platform/command_line.h"
#include "support/test_support.h"

namespace lorv::test {
namespace {

// Starts a child process with standard input and output on NUL and standard error appended to a
// file, then lets a test poll it, wait for it or kill it. The constructor builds the command line
// and environment block, and keeps the process handle that the other methods use. The exit code is
// recorded in ended(), which wait() also goes through, and the destructor terminates a child whose
// end was not recorded there.
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

HANDLE open_inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // The TRUE makes the handle inheritable; without it the child could not use the handles named
    // in its STARTUPINFOW.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE h = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + to_utf8(path));
    return h;
}

bool same_name(std::wstring_view entry, std::wstring_view name) {
    // The size check comes first so that the index stays in range. For the name "PATH",
    // "Path=C:\x" matches, while "PATHEXT=.EXE" has 'E' at index 4 and does not.
    if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
    return std::equal(name.begin(), name.end(), entry.begin(),
                      [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); });
}

// This process's environment with `env` set on top, as CreateProcessW takes it.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        // Entries lie end to end, each closed by a null, and an empty one ends the block.
        for (const wchar_t* p = block; *p; p += entries.back().size() + 1) entries.emplace_back(p);
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [key, value] : env) {
        const auto name = u8path(key).wstring();
        // Erasing before adding leaves one entry per name, so the last duplicate in `env` wins.
        std::erase_if(entries, [&](const std::wstring& e) { return same_name(e, name); });
        entries.push_back(name + L"=" + u8path(value).wstring());
    }
    std::wstring out;
    // "A=1" and "B=2" become A=1\0B=2\0, and the null added after the loop ends the block.
    for (const auto& e : entries) out += e + L'\0';
    out += L'\0';
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    const auto err_path = output_ / "stderr.txt";
    write_file(err_path, "");  // readable at once, before the child writes anything
    const HANDLE err = open_inheritable(err_path, FILE_APPEND_DATA, OPEN_EXISTING);
    const HANDLE nul = open_inheritable(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = err;
    // Not const, because CreateProcessW may write into the command line buffer.
    auto command_line = u8path(platform::join_arguments(argv)).wstring();
    auto block = environment_block(env);
    PROCESS_INFORMATION info{};
    const BOOL started =
        ::CreateProcessW(u8path(argv.at(0)).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, block.data(), cwd.c_str(), &startup, &info);
    // Read before the CloseHandle calls, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(err);
    ::CloseHandle(nul);
    if (!started)
        throw std::runtime_error("CreateProcessW failed (" + std::to_string(error) + "): " + argv[0]);
    ::CloseHandle(info.hThread);
    pid_ = static_cast<int>(info.dwProcessId);
    handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::TerminateProcess(as_handle(handle_), 1);
        ::WaitForSingleObject(as_handle(handle_), 10000);
    }
    ::CloseHandle(as_handle(handle_));
}

// Windows has no signals: any of them ends the process at once, with exit code 1.
void ChildProcess::signal(int) const { ::TerminateProcess(as_handle(handle_), 1); }

bool ChildProcess::ended() {
    if (reaped_) return true;
    // A zero timeout only polls. The exit code is read once the process has ended, since a running
    // one reports STILL_ACTIVE.
    if (::WaitForSingleObject(as_handle(handle_), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    ::GetExitCodeProcess(as_handle(handle_), &code);
    reaped_ = true;
    exit_code_ = static_cast<int>(code);
    return true;
}

int ChildProcess::wait(double seconds) {
    // Seconds become whole milliseconds, so 1.5 waits 1500. A timeout throws and leaves the child
    // running.
    if (::WaitForSingleObject(as_handle(handle_), static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
        throw std::runtime_error("child process did not end in time");
    ended();
    return exit_code_;
}

std::string ChildProcess::stderr_text() const { return read_file(output_ / "stderr.txt"); }

}  // namespace lorv::test
