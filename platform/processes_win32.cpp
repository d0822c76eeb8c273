// Processes on Windows: Toolhelp32 snapshots, tokens, CreateProcessW.
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/win32_system.h"
#include "platform/win32_text.h"

namespace lorv::platform {

Pid current_pid() noexcept { return ::GetCurrentProcessId(); }

Pid parent_pid() noexcept {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self) return static_cast<Pid>(entry.th32ParentProcessID);
    return 0;
}

bool pid_present(Pid pid) noexcept {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
    Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to inspect
    // A process that has ended but whose handle someone still holds is not running.
    return ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::string> process_image_name(Pid pid) {
    // The system's list names every process, whatever this one may open.
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry))
        if (static_cast<Pid>(entry.th32ProcessID) == pid) {
            auto name = narrow(entry.szExeFile);
            if (name.empty()) return std::nullopt;
            return name;
        }
    return std::nullopt;
}

namespace {

// The user of a process's token, as the bytes of its SID; empty when it cannot be read.
std::string token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (!::IsValidSid(user->User.Sid)) return {};
    const auto* sid = static_cast<const char*>(user->User.Sid);
    return std::string(sid, ::GetLengthSid(user->User.Sid));
}

// Whether a process runs as this process's user, in this process's session (another account,
// or the same account logged on at another desktop, is left alone).
bool ours(DWORD pid, const std::string& my_user, DWORD my_session) {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(pid, &session) || session != my_session) return false;
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return false;
    const auto user = token_user(process.get());
    return !user.empty() && user == my_user;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) throw_last_error("CreateToolhelp32Snapshot");
    const auto my_user = token_user(::GetCurrentProcess());
    DWORD my_session = 0;
    const bool my_session_known = ::ProcessIdToSessionId(::GetCurrentProcessId(), &my_session) != 0;
    std::vector<ProcessInfo> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry)) {
        const bool mine =
            !my_user.empty() && my_session_known && ours(entry.th32ProcessID, my_user, my_session);
        out.push_back({static_cast<Pid>(entry.th32ProcessID), narrow(entry.szExeFile), mine});
    }
    return out;
}

bool terminate_process(Pid pid) noexcept {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
    Handle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // One that has ended, while someone still holds a handle of it, is gone already.
    return h.valid() && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT &&
           ::TerminateProcess(h.get(), 1) != 0;
}

Pid start_process(const std::vector<std::string>& args, const std::filesystem::path& working_dir) {
    if (args.empty() || args.front().empty()) throw_last_error("", ERROR_INVALID_PARAMETER);
    const auto program = widen(args.front());
    auto command_line = widen(join_arguments(args));  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No inherited handles; the child gets this environment and its own working folder.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          working_dir.c_str(), &startup, &info))
        throw_last_error(args.front());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<Pid>(info.dwProcessId);
}

}  // namespace lorv::platform
