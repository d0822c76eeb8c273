#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace lorv::tools {

// One line on a terminal, redrawn in place and never as wide as the terminal (whose width is
// asked at every draw, so a resized terminal is followed): a bar with the percentage, files,
// bytes and speed, or a line of words saying what the work is doing. What does not fit is left
// out: the bar narrows first, then the speed, the bytes and the files go.
class ProgressBar {
public:
    // The terminal's width in columns; nothing when the output is no terminal.
    using Columns = std::function<std::optional<int>()>;

    // `columns` defaults to the width of the terminal on standard error.
    ProgressBar(std::FILE* out, std::uint64_t total_files, std::uint64_t total_bytes, Columns columns = {});

    // For totals known only once the work has begun; the speed still counts from the start.
    void set_totals(std::uint64_t total_files, std::uint64_t total_bytes);

    void draw(std::uint64_t files, std::uint64_t bytes);
    // Words instead of the bar, such as "fetching the manifest"; ASCII.
    void say(const std::string& words);
    // Draws the final state and ends the line.
    void finish(std::uint64_t files, std::uint64_t bytes);
    // Blanks the line and leaves the cursor at its start, for what is written next.
    void clear();

    // The bar's line for a state, at most `columns` - 1 characters (the last column is left
    // free: a line that fills it makes some terminals wrap); `seconds` since the start.
    std::string line(std::uint64_t files, std::uint64_t bytes, double seconds, int columns) const;
    // `words` cut to at most `columns` - 1 characters.
    static std::string fitted(const std::string& words, int columns);

private:
    void put(const std::string& text);
    int columns() const;

    std::FILE* out_;
    std::uint64_t total_files_;
    std::uint64_t total_bytes_;
    Columns columns_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::size_t last_width_ = 0;
};

// Runs `work` on a thread of its own while this one calls `tick` about ten times a second
// (to redraw a progress line), then once more at the end; rethrows what `work` threw.
void run_ticking(const std::function<void()>& work, const std::function<void()>& tick);

}  // namespace lorv::tools
