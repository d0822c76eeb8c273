/*
 * Backs the Windows tests in two areas: child processes that report on themselves, and the user's
 * Internet settings in the registry. A child writes its report as a JSON file, which is polled for
 * here until it parses; the fixture remembers the PIDs it has read and waits for those processes
 * to end in TearDown. The settings are written both as plain values and as one binary block,
 * through small helpers that open and close the key at each call. The scoped object saves the old
 * values first, writes the new ones, and puts the old ones back when destroyed.
 */
#include "windows_support.h"

#include <windows.h>
// After windows.h:
#include <fmt/format.h>
#include <tlhelp32.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/paths.h"
#include "support/test_support.h"

namespace lorv::test {

// INVALID_FILE_ATTRIBUTES (0xFFFFFFFF, every bit set) comes back when the path cannot be queried,
// so testing a single bit would then succeed; the setter below throws instead.
std::uint32_t file_attributes(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

void set_file_attributes(const std::filesystem::path& path, std::uint32_t attributes) {
    if (!::SetFileAttributesW(path.c_str(), attributes))
        throw std::runtime_error("SetFileAttributesW failed: " + to_utf8(path));
}

// Walks a snapshot of all processes; -1 means that the snapshot failed or that `pid` is not in it.
platform::Pid parent_pid(platform::Pid pid) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    platform::Pid parent = -1;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot, &entry); ok; ok = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
    ::CloseHandle(snapshot);
    return parent;
}

// Nothing when the process cannot be opened or still runs. A running process reports STILL_ACTIVE
// (259) as its code, so a child that is to be seen ending must use another one.
std::optional<std::uint32_t> exit_code(platform::Pid pid) {
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return std::nullopt;
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    ::CloseHandle(h);
    return ended ? std::optional<std::uint32_t>(code) : std::nullopt;
}

void install_report_child(const std::filesystem::path& target) {
    // copy_file creates no folders, hence this step first.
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
        // Assigned only after the whole text has parsed, so a failed try leaves `report` as it was
        // and the caller's poll simply tries again.
        report = nlohmann::json::parse(read_file(path));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Null when no readable report turned up within `seconds`.
nlohmann::json read_report(const std::filesystem::path& path, double seconds) {
    nlohmann::json report;
    return wait_until([&] { return try_read_report(path, report); }, seconds) ? report : nlohmann::json();
}

// Eight hex digits, padded with zeros: 255 gives "000000ff".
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

namespace {

const wchar_t* const INTERNET_SETTINGS = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const CONNECTIONS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The values the settings are written to: key and name.
const std::vector<std::pair<const wchar_t*, const wchar_t*>>& internet_setting_values() {
    static const std::vector<std::pair<const wchar_t*, const wchar_t*>> values{
        {INTERNET_SETTINGS, L"ProxyEnable"},         {INTERNET_SETTINGS, L"ProxyServer"},
        {INTERNET_SETTINGS, L"ProxyOverride"},       {INTERNET_SETTINGS, L"AutoConfigURL"},
        {CONNECTIONS, L"DefaultConnectionSettings"}, {CONNECTIONS, L"SavedLegacySettings"},
    };
    return values;
}

// Creates the key when it is missing, so even reading a value through here can leave a new, empty
// key behind. The caller closes the handle.
HKEY open_key(const wchar_t* key) {
    HKEY h = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h,
                          nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("RegCreateKeyExW failed");
    return h;
}

void set_value(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, std::size_t size) {
    const HKEY h = open_key(key);
    const auto rc =
        ::RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    ::RegCloseKey(h);
    // Checked after the key is closed, so that throwing leaks no handle.
    if (rc != ERROR_SUCCESS) throw std::runtime_error("RegSetValueExW failed");
}

void set_text(const wchar_t* key, const wchar_t* name, const std::string& text) {
    const auto wide = u8path(text).wstring();
    // The size is in bytes and counts the terminating null: "abc" takes (3 + 1) * 2 = 8.
    set_value(key, name, REG_SZ, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

void delete_value(const wchar_t* key, const wchar_t* name) {
    const HKEY h = open_key(key);
    ::RegDeleteValueW(h, name);
    ::RegCloseKey(h);
}

// A value's type and bytes; nothing when it is not there.
std::optional<std::pair<DWORD, std::vector<BYTE>>> get_value(const wchar_t* key, const wchar_t* name) {
    const HKEY h = open_key(key);
    DWORD type = 0, size = 0;
    std::optional<std::pair<DWORD, std::vector<BYTE>>> out;
    // The first call only asks for the size, the second fetches the bytes and sets `size` to what
    // it really wrote.
    if (::RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> bytes(size);
        if (::RegQueryValueExW(h, name, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS) {
            bytes.resize(size);
            out.emplace(type, std::move(bytes));
        }
    }
    ::RegCloseKey(h);
    return out;
}

// The binary form (WinINet's, version 0x46): version, a counter raised at every write, the
// flags, then the proxy, its exceptions and the script's address, each a length and its bytes,
// and the last detection's results (none here).
std::vector<BYTE> connection_settings(const InternetSettings& s, DWORD counter) {
    constexpr DWORD DIRECT = 1, PROXY = 2, SCRIPT = 4, DETECT = 8;
    std::vector<BYTE> out;
    const auto dword = [&](DWORD v) {
        // Lowest byte first: 0x46 becomes 46 00 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    const auto text = [&](const std::string& t) {
        // The length counts bytes, with no terminator; an empty text is just four zero bytes.
        dword(static_cast<DWORD>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    };
    dword(0x46);
    dword(counter);
    // DIRECT is set whatever else is: a proxy alone gives 1 | 2 = 3, a script with detection 1 | 4
    // | 8 = 13.
    dword(DIRECT | (s.proxy.empty() ? 0 : PROXY) | (s.script_url.empty() ? 0 : SCRIPT) |
          (s.auto_detect ? DETECT : 0));
    text(s.proxy);
    text(s.bypass);
    text(s.script_url);
    out.insert(out.end(), 32, 0);
    return out;
}

}  // namespace

void write_internet_settings(const InternetSettings& settings) {
    DWORD counter = 1;
    if (const auto old = get_value(CONNECTIONS, L"DefaultConnectionSettings");
        old && old->second.size() >= 8) {
        // The counter is the second DWORD, after the version, hence the offset 4 and the minimum
        // of 8 bytes. An old 41 is written back as 42; with no old block it starts at 1.
        std::memcpy(&counter, old->second.data() + 4, sizeof counter);
        ++counter;
    }
    const DWORD enable = settings.proxy.empty() ? 0 : 1;
    set_value(INTERNET_SETTINGS, L"ProxyEnable", REG_DWORD, &enable, sizeof enable);
    for (const auto& [name, text] :
         {std::pair{L"ProxyServer", settings.proxy}, std::pair{L"ProxyOverride", settings.bypass},
          std::pair{L"AutoConfigURL", settings.script_url}}) {
        // An empty setting removes its value, so nothing from an earlier write stays in force.
        if (text.empty()) {
            delete_value(INTERNET_SETTINGS, name);
        } else {
            set_text(INTERNET_SETTINGS, name, text);
        }
    }
    const auto binary = connection_settings(settings, counter);
    set_value(CONNECTIONS, L"DefaultConnectionSettings", REG_BINARY, binary.data(), binary.size());
    set_value(CONNECTIONS, L"SavedLegacySettings", REG_BINARY, binary.data(), binary.size());
}

// One registry value as it was before; an empty `value` means it did not exist and is to be
// deleted again.
struct ScopedInternetSettings::Saved {
    const wchar_t* key;
    const wchar_t* name;
    std::optional<std::pair<DWORD, std::vector<BYTE>>> value;
};

ScopedInternetSettings::ScopedInternetSettings(const InternetSettings& settings) {
    HKEY connections = nullptr;
    // Must come before the values are saved: get_value creates a missing key, and it would then
    // seem to have been there all along.
    connections_existed_ =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, CONNECTIONS, 0, KEY_READ, &connections) == ERROR_SUCCESS;
    if (connections_existed_) ::RegCloseKey(connections);
    for (const auto& [key, name] : internet_setting_values())
        saved_.push_back({key, name, get_value(key, name)});
    write_internet_settings(settings);
}

ScopedInternetSettings::~ScopedInternetSettings() {
    for (const auto& s : saved_) {
        // Caught for each value, so one failure does not keep the others from being restored, and
        // no exception leaves the destructor.
        try {
            if (s.value) {
                set_value(s.key, s.name, s.value->first, s.value->second.data(), s.value->second.size());
            } else {
                delete_value(s.key, s.name);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "Internet settings not restored: " << e.what();
        }
    }
    // Last, because restoring the values above opens the key and so creates it again.
    if (!connections_existed_) ::RegDeleteKeyW(HKEY_CURRENT_USER, CONNECTIONS);
}

// Only children whose report was read through report_of or next_report are waited for.
void ReportChildrenTest::TearDown() {
    write_file(stop, "");
    // Gone before the folder is removed: a process's working folder cannot be deleted.
    for (const auto pid : reported_)
        EXPECT_TRUE(wait_until([&] { return !platform::pid_present(pid); })) << pid;
}

nlohmann::json ReportChildrenTest::report_of(platform::Pid pid) {
    auto report = read_report(dir / fmt::format("report-{}.json", pid));
    if (!report.is_null()) reported_.insert(pid);
    return report;
}

// Returns a report not handed out before, whichever the folder listing gives first, for children
// whose PID the test does not know. Null when none comes in time.
nlohmann::json ReportChildrenTest::next_report() {
    nlohmann::json report;
    wait_until([&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = to_utf8(entry.path().filename());
            if (!name.starts_with("report-") || !name.ends_with(".json")) continue;
            // Skips the 7 characters of "report-"; stoll stops at the dot, so "report-4321.json"
            // gives 4321.
            const platform::Pid pid = std::stoll(name.substr(7));
            if (reported_.count(pid) || !try_read_report(entry.path(), report)) continue;
            reported_.insert(pid);
            return true;
        }
        return false;
    });
    return report;
}

}  // namespace lorv::test
