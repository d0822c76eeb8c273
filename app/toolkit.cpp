#include "app/toolkit.h"

#include <fmt/format.h>

#include <QApplication>
#include <QSocketNotifier>

#include "base/error.h"
#include "app/log.h"
#include "platform/platform.h"
#include "ui/appearance.h"

namespace lorv {
namespace {

// A failure that escapes one event handler is logged and does not end the event loop.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            log().exception("Erro nao tratado em um evento da interface");
            return false;
        }
    }
};

// SIGINT and SIGTERM close every window as the player would: the main window, or a box the
// entry shows, so the entry goes on to its end. One that came before the toolkit started
// waits in the pipe and is seen as soon as an event loop runs.
void close_windows_on_quit_signal(QApplication& app) {
    const int fd = platform::quit_signal_fd();
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
}

}  // namespace

QApplication& Toolkit::start() {
    if (app_) return *app_;
    if (!failure_) failure_ = platform::gui_start_failure(program_name_);
    if (!failure_->empty()) throw Error(fmt::format("a interface grafica nao pode iniciar: {}", *failure_));

    argv_ = {program_name_.data(), nullptr};
    app_ = new GuardedApplication(argc_, argv_.data());  // never destroyed: the process ends with quick_exit
    apply_dark_appearance(*app_);
    close_windows_on_quit_signal(*app_);
    return *app_;
}

}  // namespace lorv
