#include "app/single_instance.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/log.h"
#include "platform/paths.h"

namespace lorv {
namespace {

// Whether the lock file names a process that is present now. Any doubt counts as stale.
bool held_by_running_process(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto pid = parse_lock_pid(text);
    return pid && platform::pid_present(*pid);
}

}  // namespace

std::optional<platform::Pid> parse_lock_pid(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    platform::Pid pid = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (err != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-')
        return std::nullopt;
    return pid;
}

bool SingleInstance::acquire() {
    try {
        const auto path = u8path(lockfile);
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (ec) throw platform::OsError(ec, fmt::format("{}: {}", ec.message(), lockfile));
        if (exists && held_by_running_process(path)) return false;

        auto file = platform::OpenFile::create(path);
        file.write(std::to_string(platform::current_pid()));
        fp = std::move(file);
        return true;
    } catch (const std::exception& e) {
        log().warning(fmt::format("Lock falhou: {}", e.what()));
        return true;
    }
}

void SingleInstance::release() {
    try {
        if (fp) {
            auto file = std::move(*fp);
            fp.reset();
            file.close();
        }
        const auto path = u8path(lockfile);
        if (std::filesystem::exists(path)) std::filesystem::remove(path);
    } catch (...) {
        // A lock file left behind is judged again by the next start, by its PID.
    }
}

}  // namespace lorv
