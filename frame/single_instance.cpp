#include "frame/single_instance.h"

#include <fmt/format.h>

#include <charconv>

#include "base/paths.h"
#include "base/text.h"
#include "frame/log.h"

namespace lorv {
namespace {

// Whether an image name is this program's, by the file name rules of the system it runs on.
bool is_this_program(const std::string& image_name) {
    const auto own = to_utf8(platform::executable_path().filename());
    return platform::file_name_rules().ignores_case ? equals_ignoring_ascii_case(image_name, own)
                                                    : image_name == own;
}

// Whether a lock file's text names a running launcher that holds the file, saying why in the
// log unless the PID is simply gone. A lock naming this very process was left by an earlier one
// whose number the system has given again (Windows and Wine reuse small numbers soon); so is one
// naming another program, or a launcher that does not hold the file. What cannot be told (a name
// or open files the system keeps from this account) counts as held.
bool held_by_running_launcher(std::string_view text, const std::filesystem::path& path,
                              const std::string& lockfile) {
    const auto pid = parse_lock_pid(text);
    if (!pid || *pid == platform::current_pid() || !platform::pid_present(*pid)) return false;
    const auto name = platform::process_image_name(*pid);
    if (name && !is_this_program(*name)) {
        log().info(fmt::format("Trava antiga ignorada: PID {} e {}, nao o LorvOnline", *pid, *name));
        return false;
    }
    const auto holder = name ? fmt::format("PID {} ({})", *pid, *name) : fmt::format("PID {}", *pid);
    if (platform::lock_file_holding(path, *pid) == platform::LockHolding::Free) {
        log().info(fmt::format("Trava antiga ignorada: {} nao mantem a trava aberta", holder));
        return false;
    }
    log().warning(fmt::format("Outra instancia em execucao: {}, trava {}", holder, lockfile));
    return true;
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
        if (text && held_by_running_launcher(*text, path, lockfile)) return false;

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
