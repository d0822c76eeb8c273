// A window of the program destroyed by another X client (XDestroyWindow, `xdotool windowclose`):
// the toolkit sees the server's DestroyNotify and does nothing with it, so it is read here,
// from the toolkit's native events, before the toolkit handles them.
#include <xcb/xproto.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>
#include <utility>

#include "app/destroyed_window.h"
#include "frame/log.h"

namespace lorv {
namespace {

// Whether the X window is one of the program's windows or boxes as the toolkit has it now. The
// toolkit destroys its own windows together with their platform window, so the server's word
// of that finds none; a tooltip or a menu may come and go.
bool is_shown_window(xcb_window_t id) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const auto type = window->type();
        if (window->handle() != nullptr && (type == Qt::Window || type == Qt::Dialog) &&
            window->winId() == id)
            return true;
    }
    return false;
}

class DestroyedWindowFilter final : public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindowFilter(std::function<void()> then) : then_(std::move(then)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (!is_shown_window(destroyed->window)) return false;
        log().warning("Janela destruida por outro programa");
        // Posted: the toolkit is in the middle of its event handling now.
        QMetaObject::invokeMethod(QCoreApplication::instance(), then_, Qt::QueuedConnection);
        return false;  // the toolkit's own handling goes on
    }

private:
    std::function<void()> then_;
};

}  // namespace

void when_a_window_is_destroyed(QApplication& app, const std::function<void()>& then) {
    app.installNativeEventFilter(new DestroyedWindowFilter(then));  // lives with the application
}

}  // namespace lorv
