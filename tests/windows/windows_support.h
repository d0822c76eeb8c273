#pragma once
// Helpers of the Windows tests: the environment, file attributes, other processes, and the
// report child (report_child.cpp) that tells how it was started.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv::test {

// GetFileAttributesW; INVALID_FILE_ATTRIBUTES when the file is not there.
std::uint32_t file_attributes(const std::filesystem::path& path);
// SetFileAttributesW; throws when the system refuses.
void set_file_attributes(const std::filesystem::path& path, std::uint32_t attributes);

// The parent of a running process by the system's process list; -1 when it is not listed.
platform::Pid parent_pid(platform::Pid pid);
// The exit code of an ended process, through a handle of its own; nothing while it runs or
// when it cannot be opened.
std::optional<std::uint32_t> exit_code(platform::Pid pid);

// Copies the report child to `target`, making its folder.
void install_report_child(const std::filesystem::path& target);

// The environment of the report child, for ScopedEnv or ChildProcess.
inline constexpr const char* CHILD_REPORT = "LORV_CHILD_REPORT";    // report path; {pid} becomes the PID
inline constexpr const char* CHILD_STOP = "LORV_CHILD_STOP";        // runs until this file exists
inline constexpr const char* CHILD_SESSION = "LORV_CHILD_SESSION";  // file to read, from its folder
inline constexpr const char* CHILD_LOCK = "LORV_CHILD_LOCK";        // lock file to hold
inline constexpr const char* CHILD_INSTALL_LOCK = "LORV_CHILD_INSTALL_LOCK";  // install folder to lock
inline constexpr const char* CHILD_ELEVATE = "LORV_CHILD_ELEVATE";            // "1": restart itself elevated
inline constexpr const char* CHILD_HANDLE = "LORV_CHILD_HANDLE";              // a handle value to look up

// A report of the child: {"pid", "ppid", "cwd", "image_size", "command_line", "argv_crt", "argv_shell",
// "saved", "session", "acquired", "log", "install_lock", "handle_path"}, once it is there (waits up to
// `seconds`); null when not.
nlohmann::json read_report(const std::filesystem::path& path, double seconds = 20);

// A name no other test run on this machine uses: processes are ended by name machine-wide.
std::string unique_tag();

// Arguments that only reach a program unchanged when quoted by the C-runtime rules: blanks,
// tabs, quotes, backslashes before quotes and at the end, empty ones, non-ASCII text.
const std::vector<std::string>& awkward_arguments();

// The user's Internet settings, as Windows' Internet options keep them.
struct InternetSettings {
    bool auto_detect = false;  // "Automatically detect settings" (WPAD)
    std::string script_url;    // "Use setup script" (PAC); empty: none
    std::string proxy;         // "Use a proxy server": "host:port", "http=a:1;https=b:2"; empty: none
    std::string bypass;        // its exceptions: "<local>;*.corp.example"
};

// Writes them as the Internet options do: ProxyEnable, ProxyServer, ProxyOverride and
// AutoConfigURL under HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings, and
// all of it again in the binary Connections\DefaultConnectionSettings and SavedLegacySettings,
// where WinHTTP (Wine's only there) reads it. Throws when the registry refuses.
void write_internet_settings(const InternetSettings& settings);

// Internet settings for the life of the object; the values there before (or their absence) come
// back at its end.
class ScopedInternetSettings {
public:
    explicit ScopedInternetSettings(const InternetSettings& settings);
    ~ScopedInternetSettings();
    ScopedInternetSettings(const ScopedInternetSettings&) = delete;
    ScopedInternetSettings& operator=(const ScopedInternetSettings&) = delete;

private:
    struct Saved;
    std::vector<Saved> saved_;
    bool connections_existed_ = false;
};

// A test whose report children report into its folder and stay until the test ends.
class ReportChildrenTest : public ::testing::Test {
protected:
    void TearDown() override;

    // The report of the child with this PID.
    nlohmann::json report_of(platform::Pid pid);
    // The first report not read yet, of a child the test did not start itself.
    nlohmann::json next_report();

    TempDir dir;
    std::filesystem::path stop = dir / "stop";
    ScopedEnv report_env{CHILD_REPORT, to_utf8(dir / "report-{pid}.json")};
    ScopedEnv stop_env{CHILD_STOP, to_utf8(stop)};

private:
    std::set<platform::Pid> reported_;
};

}  // namespace lorv::test
