/*
 * Keeps one terminal line current by writing a carriage return and the new text over the old. The
 * bar is laid out by line, words are cut by fitted, and both reach the stream through put, which
 * remembers the length it wrote so that a shorter text can blank out the rest. The class takes no
 * lock, so its calls must not overlap. run_ticking is separate: it runs work on another thread and
 * calls back on the caller's, where a redraw can be done.
 */
#include "tools/manifest/progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <vector>

#include "platform/platform.h"
#include "update/format.h"

namespace lorv::tools {

namespace {
constexpr int BAR_WIDTH = 30;
constexpr int MIN_BAR_WIDTH = 10;
// Columns assumed when the width cannot be had.
constexpr int DEFAULT_COLUMNS = 80;
}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::uint64_t total_files, std::uint64_t total_bytes,
                         Columns columns)
    : out_(out), total_files_(total_files), total_bytes_(total_bytes), columns_(std::move(columns)) {
    // Calling an empty std::function throws, so columns() relies on one being set here.
    if (!columns_) columns_ = platform::stderr_terminal_columns;
}

int ProgressBar::columns() const { return columns_().value_or(DEFAULT_COLUMNS); }

// The floor of 0 matters: for a width of 0, -1 would turn into a huge size_t and nothing would be
// cut.
std::string ProgressBar::fitted(const std::string& words, int columns) {
    // The words are the tool's own ASCII texts: a byte is a column.
    return words.substr(0, static_cast<std::size_t>(std::max(0, columns - 1)));
}

std::string ProgressBar::line(std::uint64_t files, std::uint64_t bytes, double seconds, int columns) const {
    // By bytes, so a large file moves the bar while it is hashed; by files when all are empty.
    const double ratio = total_bytes_ > 0   ? static_cast<double>(bytes) / static_cast<double>(total_bytes_)
                         : total_files_ > 0 ? static_cast<double>(files) / static_cast<double>(total_files_)
                                            : 1.0;
    const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    // In order of worth, since the loop below drops from the back. The percentage is cut, not
    // rounded (0.999 shows as 99%), and stays within 0 to 100 when more bytes arrive than the
    // total says.
    std::vector<std::string> parts{
        fmt::format("{:3}%", static_cast<int>(std::clamp(ratio, 0.0, 1.0) * 100)),
        fmt::format("{}/{} files", files, total_files_),
        fmt::format("{} / {}", fmt_bytes(static_cast<double>(bytes)),
                    fmt_bytes(static_cast<double>(total_bytes_))),
        fmt::format("{}/s", fmt_bytes(speed)),
    };
    const int room = columns - 1;
    std::string tail;
    int bar = 0;
    // With 50 columns, room is 49; a tail of 40 leaves 49 - 3 - 40 = 6 for the bar, under the
    // minimum. If dropping the speed cuts the tail to 30, the bar gets 16 and the loop ends. The
    // percentage is never dropped.
    for (;;) {
        tail.clear();
        for (const auto& p : parts) tail += (tail.empty() ? "" : "  ") + p;
        // "[" bar "] " tail
        bar = std::min(BAR_WIDTH, room - 3 - static_cast<int>(tail.size()));
        if (bar >= MIN_BAR_WIDTH || parts.size() == 1) break;
        parts.pop_back();
    }
    if (bar < MIN_BAR_WIDTH) return fitted(tail, columns);
    // ratio is not clamped itself; above 1 it would make bar - filled negative, and so a huge
    // string size.
    const int filled = std::clamp(static_cast<int>(ratio * bar), 0, bar);
    return fmt::format("[{}{}] {}", std::string(static_cast<std::size_t>(filled), '#'),
                       std::string(static_cast<std::size_t>(bar - filled), '-'), tail);
}

void ProgressBar::set_totals(std::uint64_t total_files, std::uint64_t total_bytes) {
    total_files_ = total_files;
    total_bytes_ = total_bytes;
}

void ProgressBar::put(const std::string& text) {
    auto shown = text;
    const auto width = text.size();
    // Blanks over the rest of a longer earlier line, within the terminal's width.
    const auto blank_to = std::min(last_width_, static_cast<std::size_t>(std::max(0, columns() - 1)));
    if (width < blank_to) shown.append(blank_to - width, ' ');
    // The width without the blanks: after 40 characters, a text of 25 gets 15 blanks, and the next
    // one has only 25 to cover.
    last_width_ = width;
    std::fputs(("\r" + shown).c_str(), out_);
    std::fflush(out_);
}

void ProgressBar::draw(std::uint64_t files, std::uint64_t bytes) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    put(line(files, bytes, elapsed.count(), columns()));
}

void ProgressBar::say(const std::string& words) { put(fitted(words, columns())); }

void ProgressBar::finish(std::uint64_t files, std::uint64_t bytes) {
    draw(files, bytes);
    std::fputs("\n", out_);
    std::fflush(out_);
    last_width_ = 0;
}

void ProgressBar::clear() {
    // This leaves the cursor behind the blanks, hence the second carriage return.
    put("");
    std::fputs("\r", out_);
    std::fflush(out_);
    last_width_ = 0;
}

void run_ticking(const std::function<void()>& work, const std::function<void()>& tick) {
    // The policy is named because a deferred task would never become ready and the loop would not
    // end. work and tick overlap in time, so what they share needs its own synchronisation.
    auto working = std::async(std::launch::async, work);
    while (working.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (tick) tick();
    // Rethrows before the last tick, so failed work gets no closing redraw.
    working.get();
    if (tick) tick();
}

}  // namespace lorv::tools
