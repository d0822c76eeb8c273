#include "frame/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <typeinfo>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "base/error.h"
#include "base/paths.h"
#include "base/per_thread.h"
#include "frame/config.h"
#include "platform/platform.h"

namespace lorv {
namespace {

// Both outputs write every line break as CR LF.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Length in characters (code points), which is what the rotation limit counts.
std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

void report_output_failure(std::string_view what) {
    if (!platform::has_stderr()) return;
    const auto line = fmt::format("Falha ao gravar o log: {}\r\n", what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return type.name();
}

void describe(const std::exception_ptr& failure, std::string& out) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        const auto& at = e.where();
        out += fmt::format("  em {}:{}, {}\n{}: {}\n", at.file_name(), at.line(), at.function_name(),
                           type_name(typeid(e)), e.what());
    } catch (const std::exception& e) {
        out += fmt::format("  em (local desconhecido)\n{}: {}\n", type_name(typeid(e)), e.what());
    } catch (...) {
        out += "  em (local desconhecido)\nfalha desconhecida\n";
    }
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    return "ERROR";
}

std::string format_log_time(std::int64_t unix_seconds) {
    // Records come many to a second, from several threads, and the C library converts to
    // local time under one lock for the whole process: each thread converts once a second.
    // Kept in a plain array: a thread_local must need no destructor (base/per_thread.h).
    thread_local PerThread<std::int64_t> last_second = -1;
    thread_local PerThread<std::array<char, 32>> last_text{};
    thread_local PerThread<std::size_t> last_size = 0;
    if (unix_seconds != last_second) {
        const std::tm t = platform::local_time(static_cast<std::time_t>(unix_seconds));
        last_size =
            fmt::format_to_n(last_text.data(), last_text.size(), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
                .size;
        last_size = std::min(last_size, last_text.size());
        last_second = unix_seconds;
    }
    return std::string(last_text.data(), last_size);
}

std::string describe_current_exception() {
    std::string out = "Rastro (a causa por ultimo):\n";
    auto failure = std::current_exception();
    if (!failure) return out + "  em (local desconhecido)\nnenhuma falha em tratamento\n";
    describe(failure, out);
    // Failures wrapped with std::throw_with_nested: list the causes too.
    try {
        std::rethrow_exception(failure);
    } catch (const std::nested_exception& nested) {
        if (auto inner = nested.nested_ptr()) describe(inner, out);
    } catch (...) {
    }
    return out;
}

// ---- file output ----

RotatingFileOutput::RotatingFileOutput(platform::Place place) : place_(std::move(place)) { open(); }

void RotatingFileOutput::open() {
    file_ = platform::OpenFile::append(place_);
    // An earlier process may have ended in the middle of a record (a full disk, a kill): this
    // process's first record must not be glued to it.
    cut_line_ = !ends_on_line_break();
}

bool RotatingFileOutput::ends_on_line_break() {
    try {
        const auto size = file_->size();
        if (size == 0) return true;
        char last = 0;
        return file_->read_at(size - 1, {&last, 1}) == 1 && last == '\n';
    } catch (const std::exception&) {
        return false;  // an empty line costs less than a glued record
    }
}

platform::Place RotatingFileOutput::backup(int number) const {
    auto numbered = place_;
    numbered.relative += "." + std::to_string(number);
    return numbered;
}

void RotatingFileOutput::rotate() {
    file_.reset();
    using platform::FileKind;
    for (int i = BACKUP_COUNT - 1; i >= 1; --i) {
        if (platform::kind_of(backup(i)) != FileKind::None) platform::rename_file(backup(i), backup(i + 1));
    }
    if (platform::kind_of(place_) != FileKind::None) platform::rename_file(place_, backup(1));
    open();
}

// Other copies of the program append to the same file without asking anyone, each record with
// one call, which the system puts whole at the end of the file as it stands then. The record
// at hand began where the file ended just before its call only if the file now ends exactly
// `written` bytes after that: then nobody appended since, and cutting there takes away this
// record alone. Otherwise another record lies before or after its bytes, and they stay (the
// next record starts on a new line). The size is asked again right before the cut, which
// leaves a few system calls' time for another process to append unseen and lose its record
// with this one; on a full disk, where short writes come from, its write fails as this one did.
// Closing that gap needs a lock that every writer of the file takes, older versions included.
bool RotatingFileOutput::undo(std::uint64_t start, std::size_t written) {
    bool undone = false;
    try {
        if (file_->size() == start + written) {
            file_->truncate(start);
            undone = true;
        }
    } catch (const std::exception&) {
    }
    cut_line_ = !ends_on_line_break();
    return undone;
}

void RotatingFileOutput::write(const LogRecord& record) {
    auto bytes = with_crlf(record.text);
    std::lock_guard lock(mutex_);
    try {
        if (!file_) open();  // a failed rotation left it closed
        // Another copy of the program may append to the same file: ask the file system, of
        // the file this output writes to.
        auto size = file_->size();
        if (size + char_count(record.text) + (cut_line_ ? 2 : 0) >= MAX_BYTES) {
            rotate();
            size = file_->size();
        }
        if (cut_line_) bytes.insert(0, "\r\n");
        const auto written = file_->write_some(bytes);
        if (written == bytes.size()) {
            cut_line_ = false;
            return;
        }
        // One call could not take it all (a full disk): the rest would follow in another, after
        // whatever other processes append meanwhile. Lost whole instead.
        const bool undone = undo(size, written);
        report_output_failure(fmt::format("so {} de {} bytes gravados em {}: {}", written, bytes.size(),
                                          to_utf8(place_.path()),
                                          undone ? "registro desfeito" : "o proximo comeca em nova linha"));
    } catch (const std::exception& e) {
        // A call the system refuses writes nothing; the file is asked how it ends all the same.
        if (file_) cut_line_ = !ends_on_line_break();
        report_output_failure(e.what());
    }
}

// ---- console output ----

ConsoleOutput::ConsoleOutput() { platform::prepare_stderr(); }

void ConsoleOutput::write(const LogRecord& record) {
    if (!platform::has_stderr()) return;
    std::lock_guard lock(mutex_);
    const auto bytes = with_crlf(record.text);
    // Refused (a reader that has gone): this record is lost here, and the next is tried anew.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stderr) != bytes.size() || std::fflush(stderr) != 0)
        std::clearerr(stderr);
}

// ---- the log ----

void Logger::exception(std::string_view message) {
    write(LogLevel::Error, message, describe_current_exception());
}

void Logger::write(LogLevel level, std::string_view message, std::string_view trace) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    LogRecord record{level, std::string(message), {}};
    record.text = fmt::format("{} [{}] {}\n{}", format_log_time(now), level_name(level), message, trace);

    std::shared_lock lock(outputs_mutex_);
    for (const auto& output : outputs_) output->write(record);
}

void Logger::add_output(std::shared_ptr<LogOutput> output) {
    std::unique_lock lock(outputs_mutex_);
    outputs_.push_back(std::move(output));
}

void Logger::remove_output(const LogOutput* output) {
    std::unique_lock lock(outputs_mutex_);
    std::erase_if(outputs_, [&](const auto& o) { return o.get() == output; });
}

bool Logger::has_outputs() const {
    std::shared_lock lock(outputs_mutex_);
    return !outputs_.empty();
}

Logger& log() {
    static auto* the_log = new Logger(Config::APP_NAME());  // never destroyed, see log.h
    return *the_log;
}

Logger& setup_logger() {
    Logger& logger = log();
    if (logger.has_outputs()) return logger;
    try {
        // Below the working folder nothing is followed: another account may be able to put a
        // link there, and the log must not append to whatever it points at.
        logger.add_output(std::make_shared<RotatingFileOutput>(
            platform::Place::in(std::filesystem::current_path(), u8path(Config::LOG_FILE()))));
    } catch (...) {
        // No file output: the log goes on with the console alone.
    }
    logger.add_output(std::make_shared<ConsoleOutput>());
    return logger;
}

}  // namespace lorv
