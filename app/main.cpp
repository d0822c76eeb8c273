#include "app/entry.h"
#include "app/toolkit.h"
#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    lorv::platform::save_arguments(argc, argv);
    // Load time, in this order: settings at their defaults, the log. The toolkit waits until
    // the entry needs it, so that whatever stops it can be logged.
    lorv::Config::names();
    lorv::setup_logger();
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
