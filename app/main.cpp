#include <QApplication>

#include "app/config.h"
#include "app/entry.h"
#include "app/log.h"
#include "platform/platform.h"
#include "ui/appearance.h"

namespace {

// A failure that escapes one event handler is logged and does not end the event loop.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            lorv::log().exception("Erro nao tratado em um evento da interface");
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    lorv::platform::save_arguments(argc, argv);
    // Load time, in this order: settings at their defaults, the log, the dark appearance.
    lorv::Config::names();
    lorv::setup_logger();
    lorv::platform::prepare_gui_environment();
    auto* app = new GuardedApplication(argc, argv);  // never destroyed: the process ends with quick_exit
    lorv::apply_dark_appearance(*app);

    try {
        lorv::run_entry(*app);
    } catch (...) {
        // The entry handles its own failures; whatever still escapes must not change the exit code.
        lorv::log().exception("Erro fatal");
    }
    lorv::end_process();
}
