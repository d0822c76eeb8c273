#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lorv {

enum class LogLevel { Info, Warning, Error };

std::string_view level_name(LogLevel level);

// One record as every output receives it. `text` is the whole formatted record, trace
// included, with "\n" line breaks and one final "\n"; outputs write those as CR LF.
struct LogRecord {
    LogLevel level;
    std::string message;
    std::string text;
};

class LogOutput {
public:
    virtual ~LogOutput() = default;
    // Never throws: an output that cannot write loses the record and says so on stderr.
    virtual void write(const LogRecord& record) = 0;
};

// The log file in the working folder, rotated by size into numbered backups.
class RotatingFileOutput : public LogOutput {
public:
    static constexpr std::uintmax_t MAX_BYTES = 512000;
    static constexpr int BACKUP_COUNT = 3;

    // Opens the file for appending at once; throws when it cannot, a link at its name or a
    // name that is no file (a FIFO) included. Neither the log nor its backups are ever written,
    // renamed or replaced through a link below `place.folder`.
    explicit RotatingFileOutput(platform::Place place);
    explicit RotatingFileOutput(const std::filesystem::path& path)
        : RotatingFileOutput(platform::Place::of(path)) {}
    void write(const LogRecord& record) override;

private:
    void rotate();
    void open();
    // Takes back the `written` bytes of a record that the system took only in part, written
    // where the file ended at `start`. False when they stay.
    bool undo(std::uint64_t start, std::size_t written);
    // Whether the file is empty or its last byte ends a line. False when it cannot be read.
    bool ends_on_line_break();
    platform::Place backup(int number) const;

    platform::Place place_;
    // Written without a buffer of ours, each record with one call of the system: a record the
    // system refuses is gone, and never comes back with the next one.
    std::optional<platform::OpenFile> file_;
    // The file ends inside a record (one of ours that could not be taken back, or one an
    // earlier process left): the next starts on a line of its own.
    bool cut_line_ = false;
    std::mutex mutex_;
};

// The standard error stream, where the process has one. A stream nobody reads any more (a
// closed pipe) loses the records it is given, and nothing else.
class ConsoleOutput : public LogOutput {
public:
    ConsoleOutput();
    void write(const LogRecord& record) override;

private:
    std::mutex mutex_;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    void info(std::string_view message) { write(LogLevel::Info, message); }
    void warning(std::string_view message) { write(LogLevel::Warning, message); }
    void error(std::string_view message) { write(LogLevel::Error, message); }
    // An ERROR record followed by the trace of the exception being handled. Call it only
    // inside a catch block.
    void exception(std::string_view message);

    void add_output(std::shared_ptr<LogOutput> output);
    void remove_output(const LogOutput* output);
    bool has_outputs() const;

private:
    void write(LogLevel level, std::string_view message, std::string_view trace = {});

    std::string name_;
    mutable std::shared_mutex outputs_mutex_;
    std::vector<std::shared_ptr<LogOutput>> outputs_;
};

// The program's one log. It lives until the process ends: detached threads may still
// write to it while the entry finishes.
Logger& log();

// Attaches the file output ("LorvOnline.log" in the working folder) and the console output
// to the one log, unless it has outputs already, and returns it.
Logger& setup_logger();

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string format_log_time(std::int64_t unix_seconds);

// The trace lines of the exception being handled; the last names its type and text.
std::string describe_current_exception();

}  // namespace lorv
