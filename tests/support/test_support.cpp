/*
 * Helpers that give a test its own surroundings and put the old ones back: temp folder, working
 * folder, environment, settings and log output. Most work by scope, with the constructor making
 * the change and the destructor undoing it. The working folder, environment and settings belong to
 * the whole process, so nested objects must end in reverse order. The rest are free functions that
 * write, read and compare files, make repeatable bytes or poll for a condition.
 */
#include "support/test_support.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "frame/config.h"

namespace lorv::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The random part keeps test processes apart, the counter the folders within one process.
    path_ =
        std::filesystem::temp_directory_path() / fmt::format("lorv-test-{:x}-{}", rd(), counter.fetch_add(1));
    std::filesystem::create_directories(path_);
    // The temp folder may itself be reached through a link; the resolved path equals what the
    // system reports, for instance as the working folder.
    path_ = std::filesystem::canonical(path_);
}

TempDir::~TempDir() {
    // Errors go to ec because a destructor must not throw.
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // This comes before the iterator's increment, which opens the folder: a folder without
        // read access could not be entered otherwise.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The iterator does not yield the root itself, so it is handled apart.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

// Keeps a copy of every record. The log may be written from several threads, so write() and
// LogCapture::records() share the mutex.
class LogCapture::Output : public LogOutput {
public:
    void write(const LogRecord& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : output_(std::make_shared<Output>()) { log().add_output(output_); }

// The log shares ownership of the output, so it must be taken out by its address here, or it would
// go on recording after the capture has ended.
LogCapture::~LogCapture() { log().remove_output(output_.get()); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(output_->mutex);
    return output_->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    // records() returns a copy, so the lock is not held during the loop and new records do not
    // disturb it.
    for (const auto& r : records()) out.push_back(r.message);
    return out;
}

bool LogCapture::has(const std::string& message) const {
    for (const auto& r : records())
        if (r.message == message) return true;
    return false;
}

bool LogCapture::has(LogLevel level, const std::string& message) const {
    for (const auto& r : records())
        if (r.level == level && r.message == message) return true;
    return false;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name has an empty parent path, for which there is no folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> listing(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const auto name = to_utf8(std::filesystem::relative(e.path(), root));
        // Links are tested first because is_regular_file() follows them: a link to a file would
        // otherwise be listed with the target's bytes.
        if (e.is_symlink())
            out[name] = "link to " + to_utf8(std::filesystem::read_symlink(e.path()));
        else if (e.is_regular_file())
            out[name] = read_file(e.path());
        else
            out[name] = e.is_directory() ? "folder" : "other";
    }
    return out;
}

bool wait_until(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so it gets at least one try even with a time of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void write_test_overrides(const std::filesystem::path& working_dir, const std::filesystem::path& lock,
                          const std::string& overrides) {
    auto json = nlohmann::json::parse(overrides);
    // Set after parsing, so these three win over the same keys in the overrides.
    json["LOCK_FILE"] = to_utf8(lock);
    json["MANIFEST_URL"] = OFFLINE_MANIFEST_URL;
    json["NEWS_URL"] = OFFLINE_NEWS_URL;
    write_file(working_dir / "updater_config.json", json.dump());
}

std::filesystem::path bin_path(const std::string& name) { return std::filesystem::path(LORV_BIN_DIR) / name; }

std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    // Values run from 0 to 250; with seed 1 the first two bytes are 138 and 18. Without i >> 8 the
    // bytes would repeat every 251 positions; that term shifts the sequence by one more at each
    // 256 bytes.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 8)) % 251);
    return s;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    // The multiplication spreads neighbouring seeds apart. The 1 keeps seed 0 from starting at
    // zero, a state xorshift never leaves.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string manifest_text(const std::string& url, const nlohmann::json& files) {
    return nlohmann::json{{"url", url}, {"files", files}}.dump();
}

bool is_session_token(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

ScopedConfig::ScopedConfig(const std::vector<std::pair<std::string, nlohmann::json>>& settings) {
    // Starts from the defaults, so a setting changed earlier cannot show through.
    Config::reset_to_defaults();
    for (const auto& [name, value] : settings) Config::set(name, value);
}

ScopedConfig::~ScopedConfig() { Config::reset_to_defaults(); }

#ifdef _WIN32
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const auto wname = u8path(name_).wstring();
    // 32767 characters is the most a Windows environment variable can hold.
    std::vector<wchar_t> old(32767);
    // A length of 0 can also mean an empty value, so the error code decides: old_ stays unset only
    // for a variable that was not found.
    if (::GetEnvironmentVariableW(wname.c_str(), old.data(), static_cast<DWORD>(old.size())) > 0 ||
        ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        old_ = to_utf8(std::filesystem::path(old.data()));
    ::SetEnvironmentVariableW(wname.c_str(), u8path(value).wstring().c_str());
}

ScopedEnv::~ScopedEnv() {
    // A null value removes the variable, which is right where there was none before.
    const auto wname = u8path(name_).wstring();
    ::SetEnvironmentVariableW(wname.c_str(), old_ ? u8path(*old_).wstring().c_str() : nullptr);
}
#else
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // An optional tells a variable that was empty, which is set to empty again, from one that did
    // not exist, which is removed.
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}
#endif

}  // namespace lorv::test
