#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
// see. A post releases this address before its wake event goes out and the UI thread acquires
// it on the way in, so the hand-off is visible to the sanitizer too. Both calls do nothing in
// other builds.
char handoff;

// The actions on their way to the UI thread, in posting order, from every thread. One Qt event
// wakes the UI thread for however many actions arrived meanwhile: a worker that posts for
// every downloaded chunk costs a lock and a push, not an event and a wake-up each.
struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> actions;
    bool wake_pending = false;  // a wake event is on its way or being handled
};

Queue& queue() {
    static auto* const q = new Queue;  // never destroyed: detached threads may still post
    return *q;
}

class WakeEvent : public QEvent {
public:
    static QEvent::Type kind() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    WakeEvent() : QEvent(kind()) {}
};

// How long the UI thread runs posted actions before it lets timers and paints have a turn.
constexpr auto SLICE = std::chrono::milliseconds(8);

// Lives on the UI thread and runs the posted actions, in posting order.
class Receiver : public QObject {
public:
    Receiver() {
        next_frame_->setSingleShot(true);
        next_frame_->setInterval(FRAME_MS);
        connect(next_frame_, &QTimer::timeout, this, &Receiver::run_slice);
    }

    bool event(QEvent* e) override {
        handoff_acquire(&handoff);
        if (e->type() != WakeEvent::kind()) return QObject::event(e);
        run_slice();
        return true;
    }

private:
    // While posts keep coming, the UI thread comes back for them once a frame instead of being
    // woken for each: the posting threads see a wake-up pending until a look finds nothing.
    static constexpr int FRAME_MS = 16;

    void run_slice() {
        handoff_acquire(&handoff);
        auto& q = queue();
        const auto until = std::chrono::steady_clock::now() + SLICE;
        for (bool first = true;; first = false) {
            std::function<void()> action;
            {
                std::lock_guard guard(q.lock);
                if (q.actions.empty()) {
                    if (first) {
                        q.wake_pending = false;  // quiet: the next post wakes the UI thread
                    } else {
                        next_frame_->start();
                    }
                    return;
                }
                action = std::move(q.actions.front());
                q.actions.pop_front();
            }
            action();
            if (std::chrono::steady_clock::now() >= until) break;
        }
        // More may wait: a fresh wake event comes after the paints and timers already due.
        QCoreApplication::postEvent(this, new WakeEvent);
    }

    QTimer* next_frame_ = new QTimer(this);  // a child, so it moves to the UI thread with us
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
    auto& q = queue();
    bool wake = false;
    {
        std::lock_guard guard(q.lock);
        q.actions.push_back(std::move(action));
        wake = !std::exchange(q.wake_pending, true);
    }
    if (wake) {
        auto* event = new WakeEvent;  // made before the release, so the UI thread sees it whole
        handoff_release(&handoff);
        QCoreApplication::postEvent(target, event);  // takes the event
    }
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
