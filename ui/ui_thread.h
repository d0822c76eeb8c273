#pragma once
#include <functional>

namespace lorv {

// Hands work to the UI thread from any thread. Posts run in the order they were made, in
// slices of a few milliseconds between which timers and paints run; an action therefore
// stays short and never runs an event loop of its own (a modal dialog).
// Once the event loop has ended, a post is dropped and `post` answers false: abandoned
// background threads must never hold up the exit.
class UiThread {
public:
    UiThread() = delete;

    // Call once on the UI thread, after the application object exists.
    static void install();
    static bool post(std::function<void()> action);
    // Posts `action` and, from any other thread, waits until it has run, `timeout_ms` at
    // most; true when it ran. A worker that waits so never gets ahead of the UI thread.
    static bool post_and_wait(std::function<void()> action, int timeout_ms);
};

}  // namespace lorv
