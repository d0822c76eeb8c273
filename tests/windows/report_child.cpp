// The Windows child of the tests. It writes how it was started into a JSON report: its PID,
// its parent's, its working folder, its command line, the arguments as the C runtime gave
// them to wmain and as CommandLineToArgvW reads them, and as the platform layer saves them,
// and the size of its own executable file. Then it stays until told to stop. It can also hold
// the single-instance lock, read a session file, or restart itself elevated the way the
// program does. Like the program, it first deletes its own executable that an update moved
// aside at an earlier run.
//
// Environment (see windows_support.h):
//   LORV_CHILD_REPORT   the report's path; "{pid}" in it becomes the PID. No report without it.
//   LORV_CHILD_SESSION  a file to read, relative to the working folder: "session" in the report.
//   LORV_CHILD_LOCK     a lock file to take with SingleInstance: "acquired" in the report, and
//                       "log", the log's records meanwhile ("[LEVEL] message").
//   LORV_CHILD_INSTALL_LOCK  a folder whose InstallLock to take and hold: "install_lock" in the
//                       report, "Held", "Busy" or "Failed".
//   LORV_CHILD_ELEVATE  "1": restart itself through elevate() (without this variable) and end.
//   LORV_CHILD_STOP     stay until this file exists (60 s at most); without it, end at once.
//   LORV_CHILD_HANDLE   a handle value of the parent: "handle_path" in the report is the path
//                       of the file it names here, null when it names none (not inherited).
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "frame/elevation.h"
#include "frame/install_lock.h"
#include "frame/log.h"
#include "frame/single_instance.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using lorv::to_utf8;

std::string utf8(const wchar_t* w) { return to_utf8(fs::path(w)); }

std::optional<std::wstring> env(const wchar_t* name) {
    std::vector<wchar_t> buf(32767);
    const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return std::nullopt;
    return std::wstring(buf.data(), n);
}

DWORD parent_pid() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot, &entry); ok; ok = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    ::CloseHandle(snapshot);
    return parent;
}

std::string working_folder() {
    std::vector<wchar_t> buf(32767);
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    return utf8(std::wstring(buf.data(), n).c_str());
}

// Written under another name and renamed, so a reader never sees half of it.
void write_report(std::wstring path, const nlohmann::json& report) {
    const auto at = path.find(L"{pid}");
    if (at != std::wstring::npos) path.replace(at, 5, std::to_wstring(::GetCurrentProcessId()));
    const fs::path target(path);
    const fs::path partial(path + L".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << report.dump();
    }
    ::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Keeps the log's records for the report.
class LogRecorder : public lorv::LogOutput {
public:
    void write(const lorv::LogRecord& record) override {
        lines.push_back("[" + std::string(lorv::level_name(record.level)) + "] " + record.message);
    }
    std::vector<std::string> lines;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    lorv::platform::remove_replaced_executable();
    if (env(L"LORV_CHILD_ELEVATE") == L"1") {
        ::SetEnvironmentVariableW(L"LORV_CHILD_ELEVATE", nullptr);  // the restarted copy reports
        lorv::platform::save_arguments(0, nullptr);
        lorv::elevate();
        return 0;
    }

    nlohmann::json report;
    report["pid"] = ::GetCurrentProcessId();
    report["ppid"] = parent_pid();
    report["cwd"] = working_folder();
    std::error_code ec;
    report["image_size"] = fs::file_size(lorv::platform::executable_path(), ec);
    report["command_line"] = utf8(::GetCommandLineW());
    report["argv_crt"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) report["argv_crt"].push_back(utf8(argv[i]));
    report["argv_shell"] = nlohmann::json::array();
    int count = 0;
    if (LPWSTR* shell = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) report["argv_shell"].push_back(utf8(shell[i]));
        ::LocalFree(shell);
    }
    lorv::platform::save_arguments(0, nullptr);
    report["saved"] = lorv::platform::saved_arguments();
    if (const auto session = env(L"LORV_CHILD_SESSION")) {
        std::ifstream in(fs::path(*session), std::ios::binary);
        if (in) report["session"] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::optional<lorv::SingleInstance> lock;
    if (const auto path = env(L"LORV_CHILD_LOCK")) {
        const auto recorder = std::make_shared<LogRecorder>();
        lorv::log().add_output(recorder);
        lock.emplace(utf8(path->c_str()));
        report["acquired"] = lock->acquire();
        lorv::log().remove_output(recorder.get());
        report["log"] = recorder->lines;
    }
    std::optional<lorv::InstallLock> install_lock;
    if (const auto folder = env(L"LORV_CHILD_INSTALL_LOCK")) {
        install_lock.emplace(fs::path(*folder));
        const auto outcome = install_lock->acquire();
        report["install_lock"] = outcome == lorv::InstallLock::Outcome::Held   ? "Held"
                                 : outcome == lorv::InstallLock::Outcome::Busy ? "Busy"
                                                                               : "Failed";
    }
    if (const auto handle = env(L"LORV_CHILD_HANDLE")) {
        const auto h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::stoll(*handle)));
        wchar_t buf[MAX_PATH];
        const DWORD n = ::GetFinalPathNameByHandleW(h, buf, MAX_PATH, FILE_NAME_NORMALIZED);
        report["handle_path"] = n > 0 && n < MAX_PATH ? nlohmann::json(utf8(buf)) : nlohmann::json();
    }
    if (const auto path = env(L"LORV_CHILD_REPORT")) write_report(*path, report);

    if (const auto stop = env(L"LORV_CHILD_STOP")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(fs::path(*stop)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
