#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/log.h"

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

// The test program or binary of that name in the build's bin folder.
std::filesystem::path bin_path(const std::string& name);

}  // namespace lorv::test
