#include "app/entry.h"
#include "app/toolkit.h"
#include "frame/config.h"
#include "frame/game_folder.h"
#include "frame/log.h"
#include "platform/platform.h"

#if defined(__ELF__)
// The quit signals are caught before any other code of the program runs, the start-up code of
// its libraries included: the system's loader runs this first (an ELF program's pre-init list).
// Only the loader's own work comes before it; a signal then still ends the process.
namespace {
[[gnu::section(".preinit_array"), gnu::used]] void (*const catch_quit_signals_first)() = [] {
    lorv::platform::quit_signal_fd();
};
}  // namespace
#endif

int main(int argc, char** argv) {
    lorv::platform::quit_signal_fd();  // where there is no pre-init list, at least before the rest
    lorv::platform::save_arguments(argc, argv);
    // Load time, in this order: settings at their defaults, the game folder (where the log and
    // everything else go), the log. The toolkit waits until the entry needs it, so that whatever
    // stops it can be logged.
    lorv::Config::names();
    const auto no_game_folder = lorv::enter_game_folder();
    lorv::setup_logger();
    if (!no_game_folder.empty()) lorv::log().warning(no_game_folder);
    auto* toolkit =
        new lorv::Toolkit(argc > 0 && argv[0] ? argv[0] : "LorvOnline");  // lives until quick_exit

    try {
        lorv::run_entry(*toolkit);
    } catch (...) {
        // The entry handles its own failures; whatever still escapes must not change the exit code.
        lorv::log().exception("Erro fatal");
    }
    lorv::end_process();
}
