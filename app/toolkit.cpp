#include "app/toolkit.h"

#include <fmt/format.h>

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/destroyed_window.h"
#include "base/error.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "ui/appearance.h"

namespace lorv {
namespace {

// ---- the trial start ----
// The toolkit ends the process when no display answers, so a copy of the process starts it
// first. Off-screen drawing is there only when asked for (QT_QPA_PLATFORM=offscreen).

// In the trial copy: the toolkit's complaints go to standard error (the pipe to the program),
// one line each, and a fatal one ends the copy plainly, without the abort and its core dump.
// The fatal one only says that no platform could start; the others say why.
void pass_on(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) std::_Exit(1);
    QString text = qFormatLogMessage(type, context, message);
    text = text.left(text.indexOf('\n')).trimmed();
    if (text.isEmpty()) return;
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.data(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void try_to_start(const std::string& program_name) {
    qInstallMessageHandler(pass_on);
    std::string name = program_name;
    char* argv[] = {name.data(), nullptr};
    int argc = 1;
    QGuiApplication app(argc, argv);
    std::_Exit(0);  // at once: the toolkit's clean-up has nothing to do in the copy
}

// The trial copy's lines, joined into one text.
std::string joined(std::string_view said) {
    std::string out;
    while (!said.empty()) {
        const auto end = said.find('\n');
        const auto line = said.substr(0, end);
        if (!line.empty()) out += (out.empty() ? "" : "; ") + std::string(line);
        if (end == std::string_view::npos) break;
        said.remove_prefix(end + 1);
    }
    return out;
}

// Why the toolkit cannot start here (its complaints on one line, such as "qt.qpa.xcb: could not
// connect to display :97"), or the empty text when it can or when no trial is possible.
std::string gui_start_failure(const std::string& program_name) {
    const auto trial = platform::run_in_copy([&] { try_to_start(program_name); });
    if (!trial || (trial->exited && trial->exit_code == 0)) return {};
    auto why = joined(trial->said);
    const auto unset = [](const char* name) { return !std::getenv(name) || !*std::getenv(name); };
    // The toolkit's own words leave the display's name empty then.
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
        why = "nenhuma tela (DISPLAY e WAYLAND_DISPLAY vazios)" + (why.empty() ? "" : "; " + why);
    if (!why.empty()) return why;
    return trial->exited ? fmt::format("a interface grafica terminou com o codigo {}", trial->exit_code)
                         : fmt::format("a interface grafica terminou com o sinal {}", trial->signal);
}

// ---- the toolkit ----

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

// Every window closed as the player would close it, the main window or a box the entry shows,
// and every event loop ended: the entry goes on to its end.
void close_everything() {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

// The quit signals close everything. One that came before the toolkit started waits in the
// pipe and is seen as soon as an event loop runs.
void close_windows_on_quit_signal(QApplication& app) {
    const int fd = platform::quit_signal_fd();
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        close_everything();
    });
}

}  // namespace

QApplication& Toolkit::start() {
    if (app_) return *app_;
    if (!failure_) failure_ = gui_start_failure(program_name_);
    if (!failure_->empty()) throw Error(fmt::format("a interface grafica nao pode iniciar: {}", *failure_));

    argv_ = {program_name_.data(), nullptr};
    app_ = new GuardedApplication(argc_, argv_.data());  // never destroyed: the process ends with quick_exit
    apply_dark_appearance(*app_);
    close_windows_on_quit_signal(*app_);
    // A window another program destroyed ends the run as a closed one does.
    when_a_window_is_destroyed(*app_, &close_everything);
    return *app_;
}

}  // namespace lorv
