#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace lorv::tools {

// One line on a terminal, redrawn in place: bar, percentage, files, bytes and speed.
class ProgressBar {
public:
    ProgressBar(std::FILE* out, std::uint64_t total_files, std::uint64_t total_bytes);

    // For totals known only once the work has begun; the speed still counts from the start.
    void set_totals(std::uint64_t total_files, std::uint64_t total_bytes);

    void draw(std::uint64_t files, std::uint64_t bytes);
    // Draws the final state and ends the line.
    void finish(std::uint64_t files, std::uint64_t bytes);

    // The line for a state, without the carriage return; `seconds` since the start.
    std::string line(std::uint64_t files, std::uint64_t bytes, double seconds) const;

private:
    std::FILE* out_;
    std::uint64_t total_files_;
    std::uint64_t total_bytes_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::size_t last_width_ = 0;
};

// Runs `work` on a thread of its own while this one calls `tick` about ten times a second
// (to redraw a progress line), then once more at the end; rethrows what `work` threw.
void run_ticking(const std::function<void()>& work, const std::function<void()>& tick);

// Whether the standard error stream is a terminal (a progress line would be noise in a file
// or a pipe). Read from /proc where there is one; elsewhere it answers false.
bool stderr_is_terminal();

}  // namespace lorv::tools
