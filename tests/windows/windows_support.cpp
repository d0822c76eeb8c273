/*
 * Gives tests thin wrappers over Win32 calls for file attributes and processes, and polls for the
 * JSON reports that child processes leave in files. The waiting readers share one single-try
 * reader that turns errors into "not yet", so a timeout ends in a null report. The fixture records
 * the PID of each report it reads, and at the end writes the stop file and waits for those PIDs to
 * go.
 */
#include "windows_support.h"

#include <windows.h>
// After windows.h:
#include <fmt/format.h>
#include <tlhelp32.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "base/paths.h"
#include "support/test_support.h"

namespace lorv::test {

std::uint32_t file_attributes(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

void set_file_attributes(const std::filesystem::path& path, std::uint32_t attributes) {
    if (!::SetFileAttributesW(path.c_str(), attributes))
        throw std::runtime_error("SetFileAttributesW failed: " + to_utf8(path));
}

platform::Pid parent_pid(platform::Pid pid) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    platform::Pid parent = -1;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize holds the structure's size beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot, &entry); ok; ok = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
    ::CloseHandle(snapshot);
    return parent;
}

std::optional<std::uint32_t> exit_code(platform::Pid pid) {
    // Windows keeps an ended process's exit code only while some handle to it is open, so one must
    // still be held elsewhere for this to succeed.
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return std::nullopt;
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    ::CloseHandle(h);
    return ended ? std::optional<std::uint32_t>(code) : std::nullopt;
}

void install_report_child(const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(bin_path("report_child.exe"), target,
                               std::filesystem::copy_options::overwrite_existing);
}

namespace {

// The report at `path` once it can be read: the child renames it into place when whole, but
// the rename may still hold it for a moment.
bool try_read_report(const std::filesystem::path& path, nlohmann::json& report) {
    try {
        if (!std::filesystem::exists(path)) return false;
        // Assigned only after reading and parsing succeed, so a failed try leaves `report` as it
        // was; next_report() relies on that to return null.
        report = nlohmann::json::parse(read_file(path));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

nlohmann::json read_report(const std::filesystem::path& path, double seconds) {
    nlohmann::json report;
    return wait_until([&] { return try_read_report(path, report); }, seconds) ? report : nlohmann::json();
}

std::string unique_tag() { return fmt::format("{:08x}", std::random_device{}()); }

const std::vector<std::string>& awkward_arguments() {
    static const std::vector<std::string> args{
        "plain",
        "two words",
        "",
        "tab\there",
        R"(say "hi")",
        R"(a"b)",
        R"(")",
        R"(C:\path\)",
        R"(C:\my path\)",
        R"(C:\my path\\)",
        R"(back\\"quote)",
        R"(\\server\share)",
        R"(x" "--evil)",
        " ",
        "\\",
        "end\\ ",
        "a\\\"",
        "ação",
        "日本語 テスト",
    };
    return args;
}

void ReportChildrenTest::TearDown() {
    // Children run until this file exists, so it must be written before the wait below.
    write_file(stop, "");
    // Gone before the folder is removed: a process's working folder cannot be deleted.
    for (const auto pid : reported_)
        EXPECT_TRUE(wait_until([&] { return !platform::pid_present(pid); })) << pid;
}

nlohmann::json ReportChildrenTest::report_of(platform::Pid pid) {
    auto report = read_report(dir / fmt::format("report-{}.json", pid));
    // A child whose report never came is not recorded, so TearDown() does not wait for it.
    if (!report.is_null()) reported_.insert(pid);
    return report;
}

nlohmann::json ReportChildrenTest::next_report() {
    nlohmann::json report;
    wait_until([&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = to_utf8(entry.path().filename());
            if (!name.starts_with("report-") || !name.ends_with(".json")) continue;
            // substr(7) drops "report-" and stoll stops at the first non-digit: "report-4312.json"
            // gives 4312.
            const platform::Pid pid = std::stoll(name.substr(7));
            // The PID test comes first, so a report already handed out is not read again; an
            // unreadable one is passed over and tried at the next poll.
            if (reported_.count(pid) || !try_read_report(entry.path(), report)) continue;
            reported_.insert(pid);
            return true;
        }
        return false;
    });
    return report;
}

}  // namespace lorv::test
