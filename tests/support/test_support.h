#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/log.h"

namespace lorv::test {

// A fresh folder under the system's temp folder, removed again at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Makes a folder the process's working folder for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();

private:
    std::filesystem::path previous_;
};

// Records what the one log receives while it is alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // Whether some record has exactly this message (and level, when given).
    bool has(const std::string& message) const;
    bool has(LogLevel level, const std::string& message) const;

private:
    class Output;
    std::shared_ptr<Output> output_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Every entry below `root`, by its path relative to `root`: a file's bytes, a link's target
// ("link to ..."), "folder" or "other". Two listings compare a tree byte for byte.
std::map<std::string, std::string> listing(const std::filesystem::path& root);

// Bytes that differ from file to file and from position to position.
std::string pattern(std::size_t size, unsigned seed);
// Bytes that look random (xorshift) and so do not compress.
std::string random_bytes(std::size_t size, std::uint32_t seed);

// A manifest's text: the files' address and their list (entries [path, md5], or with the size
// after the digest).
std::string manifest_text(const std::string& url, const nlohmann::json& files);

// Whether a text has the form of a session token: 64 lowercase hexadecimal digits.
bool is_session_token(const std::string& text);

// Sets an environment variable of this process for the life of the object; children started
// meanwhile inherit it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Every setting at its built-in default for the life of the object, but for the ones it is
// given; the defaults again at its end, so no test leaves a setting behind for the next.
class ScopedConfig {
public:
    explicit ScopedConfig(const std::vector<std::pair<std::string, nlohmann::json>>& settings = {});
    ~ScopedConfig();
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;
};

// A program started for a test, with its standard error in a file. Ended at once (SIGKILL,
// TerminateProcess) if the test leaves it running. child_process_posix.cpp implements it for
// Linux, tests/windows/child_process_win32.cpp for Windows.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void signal(int sig) const;
    // The exit code, or on Linux -(signal number) when a signal ended it; throws when it
    // has not ended within the time.
    int wait(double seconds = 20);
    // Whether it has ended (then wait() answers at once); never waits.
    bool ended();
    std::string stderr_text() const;

private:
    int pid_ = -1;
    std::intptr_t handle_ = 0;  // the process handle, where the system has one (Windows)
    bool reaped_ = false;
    int exit_code_ = 0;  // once reaped
    TempDir output_;
};

// Polls until the condition holds; false when the time runs out first.
bool wait_until(const std::function<bool()>& condition, double seconds = 20);

// Settings that keep a started program off every network but this machine's: the game
// server's addresses point at a local port where nothing listens.
// True in a build instrumented by AddressSanitizer or ThreadSanitizer: their shadow memory and
// slower code make limits on memory, address space and latency meaningless there, while what
// the code does is still checked.
constexpr bool instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

inline constexpr const char* OFFLINE_MANIFEST_URL = "http://127.0.0.1:9/updater/index.json";
inline constexpr const char* OFFLINE_NEWS_URL = "http://127.0.0.1:9/api/updater/news";

// Writes the override file of a program started for a test in `working_dir`: `overrides`
// (a JSON object's text, "{}" for none), with the program's own `lock` file and the offline
// server addresses added.
void write_test_overrides(const std::filesystem::path& working_dir, const std::filesystem::path& lock,
                          const std::string& overrides = "{}");

// The test program or binary of that name in the build's bin folder.
std::filesystem::path bin_path(const std::string& name);

}  // namespace lorv::test
