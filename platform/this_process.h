#pragma once
// This process itself: its arguments and executable, its end, the signals that ask it to quit,
// and trial copies of it. this_process_posix.cpp and this_process_win32.cpp implement it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace lorv::platform {

// Remembers the program's own arguments (after its name) for a later restart.
void save_arguments(int argc, char** argv);
const std::vector<std::string>& saved_arguments();
// Whether the program was started by its bare name, found through PATH, as a desktop menu or a
// shell starts an installed program (the name saved by save_arguments holds no "/"), rather than
// by a path to its file. Always false on Windows, where the game lies beside the program.
bool started_through_path();

// The absolute path of the program's own executable. Throws OsError.
std::filesystem::path executable_path();

// Registers `hook` to run when the process ends, by a normal exit or by quick_exit below.
void at_exit(void (*hook)());
// Ends the process at once with `code`: the hooks registered with at_exit run, the last one
// first; static objects are not destroyed and no other thread is waited for.
[[noreturn]] void quick_exit(int code);
// Ends the process at once with `code` and runs no hook at all: for the end of an exit hook,
// where the rest of exit's work (static destructors under running threads) must not happen.
[[noreturn]] void end_at_once(int code);

// Makes SIGINT, SIGTERM and SIGHUP (or the platform's equivalent) readable on a descriptor, so
// the event loop can close the window as the player would, and unblocks them where a parent
// left them blocked. Returns -1 where there is none. Safe to call before the program's and its
// libraries' own start-up code has run; every later call returns the same descriptor.
// Once it has been called, such a signal also ends the wait of run_elevated.
int quit_signal_fd();
// Whether such a signal has come and is still unread on that descriptor; reads nothing.
bool quit_signal_pending();

// How a copy of this process made by run_in_copy ended, and what it wrote to standard error.
struct CopyOutcome {
    bool exited = true;  // ended by itself, with exit_code; otherwise ended by `signal`
    int exit_code = 0;
    int signal = 0;
    std::string said;
};

// Runs `body` in a copy of this process whose standard error goes to the caller, waits for the
// copy to end and tells how. The copy ends with exit code 0 when `body` returns. For a trial of
// something that may end the process it runs in. Call it only while the process has a single
// thread. Nothing where no copy can be made: on Windows, or when the system refuses one.
std::optional<CopyOutcome> run_in_copy(const std::function<void()>& body);

}  // namespace lorv::platform
