#include "app/single_instance.h"

#include <fmt/format.h>

#include <charconv>

#include "app/log.h"
#include "base/paths.h"
#include "base/text.h"

namespace lorv {
namespace {

// Whether a lock file's text names another process that is present now. Any doubt counts as
// stale. A lock naming this very process was left by an earlier one whose number the system
// has given again (Windows and Wine reuse small numbers soon).
bool held_by_running_process(std::string_view text) {
    const auto pid = parse_lock_pid(text);
    return pid && *pid != platform::current_pid() && platform::pid_present(*pid);
}

}  // namespace

std::optional<platform::Pid> parse_lock_pid(std::string_view text) {
    text = trim_ascii_space(text);
    if (text.empty()) return std::nullopt;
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
        // Something under the lock's name that is no lock file of ours (a FIFO, a device,
        // another account's file) throws here: a failure of the lock, never a refusal.
        const auto text = platform::read_lock_file(path);
        if (text && held_by_running_process(*text)) return false;

        auto file = platform::OpenFile::create_lock(path);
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
        // Only a lock file of ours: what else stands under the name (a device, say) stays.
        platform::remove_lock_file(u8path(lockfile));
    } catch (...) {
        // A lock file left behind is judged again by the next start, by its PID.
    }
}

}  // namespace lorv
