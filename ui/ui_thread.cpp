#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace lorv {
namespace {
std::atomic<bool> loop_ended{false};
}

void UiThread::install() {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { loop_ended = true; });
}

bool UiThread::post(std::function<void()> action) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || loop_ended.load()) return false;
    // The application object is never destroyed, so it is always a valid receiver.
    return QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
}

}  // namespace lorv
