#include "platform/platform.h"

#ifdef _WIN32
namespace lorv::platform {

std::string gui_start_failure(const std::string&) { return {}; }

}  // namespace lorv::platform

#else
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lorv::platform {
namespace {

// In the trial copy: the toolkit's complaints go to standard error (the pipe to the program),
// one line each, and a fatal one ends the copy plainly, without the abort and its core dump.
// The fatal one only says that no platform could start; the others say why.
void pass_on(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) ::_exit(1);
    QString text = qFormatLogMessage(type, context, message);
    text = text.left(text.indexOf('\n')).trimmed();
    if (text.isEmpty()) return;
    const QByteArray line = text.toLocal8Bit() + '\n';
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), static_cast<std::size_t>(line.size()));
}

[[noreturn]] void try_to_start(int output, const std::string& program_name) {
    ::dup2(output, STDERR_FILENO);
    qInstallMessageHandler(pass_on);
    std::string name = program_name;
    char* argv[] = {name.data(), nullptr};
    int argc = 1;
    QGuiApplication app(argc, argv);
    ::_exit(0);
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

}  // namespace

std::string gui_start_failure(const std::string& program_name) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};  // no trial possible: the toolkit is tried as it is
    std::fflush(nullptr);  // or the copy would write out what the buffers hold a second time
    const pid_t pid = ::fork();
    if (pid == 0) try_to_start(pipe[1], program_name);
    ::close(pipe[1]);
    std::string said;
    char buf[1024];
    for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            said.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(pipe[0]);
    if (pid < 0) return {};

    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    auto why = joined(said);
    const auto unset = [](const char* name) { return !std::getenv(name) || !*std::getenv(name); };
    // The toolkit's own words leave the display's name empty then.
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
        why = "nenhuma tela (DISPLAY e WAYLAND_DISPLAY vazios)" + (why.empty() ? "" : "; " + why);
    if (!why.empty()) return why;
    return WIFSIGNALED(status)
               ? fmt::format("a interface grafica terminou com o sinal {}", WTERMSIG(status))
               : fmt::format("a interface grafica terminou com o codigo {}", WEXITSTATUS(status));
}

}  // namespace lorv::platform
#endif
