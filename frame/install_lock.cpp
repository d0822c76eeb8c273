#include "frame/install_lock.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "frame/log.h"

namespace lorv {

InstallLock::Outcome InstallLock::acquire() {
    if (outcome_) return *outcome_;
    const platform::Place place{folder_, u8path(INSTALL_LOCK_FILE)};
    try {
        lock_ = platform::FileLock::try_take(place);
        outcome_ = lock_ ? Outcome::Held : Outcome::Busy;
    } catch (const std::exception& e) {
        // Failing open, as the single-instance lock does; but writing nothing (held() is false).
        failure_ = e.what();
        outcome_ = Outcome::Failed;
        log().warning(fmt::format("Lock falhou: {}", failure_));
    }
    if (*outcome_ == Outcome::Busy)
        log().warning(
            fmt::format("Outra instancia em execucao nesta pasta: trava {}", to_utf8(place.path())));
    held_ = *outcome_ == Outcome::Held;
    return *outcome_;
}

std::string InstallLock::why_not_held() const {
    if (held()) return {};
    if (!outcome_) return "a pasta nao foi travada";
    switch (*outcome_) {
        case Outcome::Busy:
            return "outra instancia do LorvOnline usa esta pasta";
        case Outcome::Failed:
            return fmt::format("a pasta nao pode ser travada: {}", failure_);
        case Outcome::Held:
            break;
    }
    return "a trava da pasta ja foi liberada";
}

void InstallLock::release() noexcept {
    // Cleared first: whoever asks from now on is told it is no longer held.
    held_ = false;
    if (lock_) lock_->release();
}

}  // namespace lorv
