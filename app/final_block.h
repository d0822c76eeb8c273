#pragma once
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace lorv {

// The entry's final block, run once however the run ends: by the entry after its window, or by
// an exit hook when a library ends the process with exit() from inside an event loop (Qt's X11
// plugin does when its connection to the display breaks, with exit code 1). Then the hook runs
// the block if it is owed, and ends the process at once with exit code 0. One for the process:
// an exit hook takes no arguments.
class FinalBlock {
public:
    static FinalBlock& of_process();

    // From now on the block is owed: an exit runs it, unless it has run already.
    void owe(std::function<void()> block);
    // Runs the owed block, once; a caller on another thread waits until it is done.
    void run() noexcept;

    // Makes exit() end the process through this block with exit code 0. Each call registers the
    // hook again, so that it runs before every exit hook registered so far, and the destructors
    // of what started since (the toolkit, the HTTP library) do not run under the threads still
    // going: call it before each event loop.
    void take_over_exit();

private:
    FinalBlock() = default;
    static void on_exit();
    bool owed();

    const platform::Pid pid_ = platform::current_pid();  // a forked copy's exit is its own
    std::recursive_mutex mutex_;                         // an exit inside the block must not wait on it
    std::function<void()> block_;
    bool done_ = false;
};

}  // namespace lorv
