// Windows and message boxes on Linux. The system has no message box of its own, so the box is the
// GUI toolkit's (Qt Widgets, linked by this file alone: see platform/CMakeLists.txt).
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace lorv::platform {

bool has_desktop() noexcept {
    const auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

void message_box(std::string_view text, std::string_view caption, MessageIcon icon) {
    const auto qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto qcaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    const auto gui = QGuiApplication::platformName();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || gui == "offscreen" ||
        gui == "minimal") {
        // No GUI (no display): say it on the terminal instead.
        std::fprintf(stderr, "%s: %s\n", std::string(caption).c_str(), std::string(text).c_str());
        return;
    }
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information, qcaption,
                    qtext, QMessageBox::Ok);
    box.exec();
}

}  // namespace lorv::platform
