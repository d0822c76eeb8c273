#pragma once

namespace lorv {

class Toolkit;

// The program's entry: overrides, banner, privileges, lock, window, final block. The toolkit
// starts only where a box or the window needs it. Returns when the program is to end; the
// caller then ends the process with exit code 0.
void run_entry(Toolkit& toolkit);

// Ends the process with exit code 0 without running static destructors under threads that
// may still be running: runs the registered exit hooks, then leaves.
[[noreturn]] void end_process();

// Registers a hook that runs when the process ends, whichever way it ends normally.
void register_exit_hook(void (*hook)());

}  // namespace lorv
