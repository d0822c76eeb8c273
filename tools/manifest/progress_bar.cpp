#include "tools/manifest/progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "update/format.h"

namespace lorv::tools {

namespace {
constexpr int BAR_WIDTH = 30;
}

ProgressBar::ProgressBar(std::FILE* out, std::uint64_t total_files, std::uint64_t total_bytes)
    : out_(out), total_files_(total_files), total_bytes_(total_bytes) {}

std::string ProgressBar::line(std::uint64_t files, std::uint64_t bytes, double seconds) const {
    // By bytes, so a large file moves the bar while it is hashed; by files when all are empty.
    const double ratio = total_bytes_ > 0   ? static_cast<double>(bytes) / static_cast<double>(total_bytes_)
                         : total_files_ > 0 ? static_cast<double>(files) / static_cast<double>(total_files_)
                                            : 1.0;
    const int filled = std::clamp(static_cast<int>(ratio * BAR_WIDTH), 0, BAR_WIDTH);
    const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    return fmt::format("[{}{}] {:3}%  {}/{} files  {} / {}  {}/s",
                       std::string(static_cast<std::size_t>(filled), '#'),
                       std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '-'),
                       static_cast<int>(std::clamp(ratio, 0.0, 1.0) * 100), files, total_files_,
                       fmt_bytes(static_cast<double>(bytes)), fmt_bytes(static_cast<double>(total_bytes_)),
                       fmt_bytes(speed));
}

void ProgressBar::set_totals(std::uint64_t total_files, std::uint64_t total_bytes) {
    total_files_ = total_files;
    total_bytes_ = total_bytes;
}

void ProgressBar::draw(std::uint64_t files, std::uint64_t bytes) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    auto text = line(files, bytes, elapsed.count());
    const auto width = text.size();
    // Blanks over the rest of a longer earlier line.
    if (width < last_width_) text.append(last_width_ - width, ' ');
    last_width_ = width;
    std::fputs(("\r" + text).c_str(), out_);
    std::fflush(out_);
}

void ProgressBar::finish(std::uint64_t files, std::uint64_t bytes) {
    draw(files, bytes);
    std::fputs("\n", out_);
    std::fflush(out_);
}

void run_ticking(const std::function<void()>& work, const std::function<void()>& tick) {
    auto working = std::async(std::launch::async, work);
    while (working.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (tick) tick();
    working.get();
    if (tick) tick();
}

bool stderr_is_terminal() {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/2", ec).string();
    if (ec) return false;
    return target.starts_with("/dev/pts/") || target.starts_with("/dev/tty") || target == "/dev/console";
}

}  // namespace lorv::tools
