#pragma once
#include <functional>

namespace lorv {

// Hands work to the UI thread from any thread. Posts run in the order they were made.
// Once the event loop has ended, a post is dropped and `post` answers false: abandoned
// background threads must never hold up the exit.
class UiThread {
public:
    UiThread() = delete;

    // Call once on the UI thread, after the application object exists.
    static void install();
    static bool post(std::function<void()> action);
};

}  // namespace lorv
