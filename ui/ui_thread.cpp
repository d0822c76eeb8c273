#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LORV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LORV_TSAN 1
#endif
#endif
#ifdef LORV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace lorv {
namespace {

#ifdef LORV_TSAN
void handoff_release(void* address) { __tsan_release(address); }
void handoff_acquire(void* address) { __tsan_acquire(address); }
#else
void handoff_release(void*) {}
void handoff_acquire(void*) {}
#endif

std::atomic<bool> loop_ended{false};

// Qt's posted-event queue is guarded inside the library by a futex that ThreadSanitizer cannot
// see. A post releases this address after the event is built and the UI thread acquires it
// before reading anything the event carries, so the hand-off is visible to the sanitizer too.
// Both calls do nothing in other builds.
char handoff;

// One action on its way to the UI thread; nothing else that the posting thread wrote travels.
class PostEvent : public QEvent {
public:
    static QEvent::Type kind() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    explicit PostEvent(std::function<void()> a) : QEvent(kind()), action(std::move(a)) {}

    std::function<void()> action;
};

// Lives on the UI thread and runs the actions posted to it, in posting order.
class Receiver : public QObject {
public:
    bool event(QEvent* e) override {
        handoff_acquire(&handoff);
        if (e->type() != PostEvent::kind()) return QObject::event(e);
        static_cast<PostEvent*>(e)->action();
        return true;
    }
};

// Made by the first post, from whichever thread, and handed to the application's thread.
// Never destroyed, like the application object.
Receiver* receiver(QCoreApplication* app) {
    static Receiver* const r = [app] {
        auto* made = new Receiver;
        made->moveToThread(app->thread());
        return made;
    }();
    return r;
}

}  // namespace

void UiThread::install() {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { loop_ended = true; });
}

bool UiThread::post(std::function<void()> action) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || loop_ended.load()) return false;
    auto* target = receiver(app);
    auto* event = new PostEvent(std::move(action));
    handoff_release(&handoff);
    QCoreApplication::postEvent(target, event);  // takes the event; FIFO per receiver
    return true;
}

bool UiThread::post_and_wait(std::function<void()> action, int timeout_ms) {
    auto* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        action();
        return true;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable ran;
        bool done = false;
    };
    auto done = std::make_shared<Done>();  // the action may run after the wait gave up
    const bool posted = post([action = std::move(action), done] {
        action();
        std::lock_guard guard(done->lock);
        done->done = true;
        done->ran.notify_all();
    });
    if (!posted) return false;
    std::unique_lock guard(done->lock);
    return done->ran.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return done->done; });
}

}  // namespace lorv
