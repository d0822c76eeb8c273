#pragma once
// Standard error as the log's console output writes it. console_posix.cpp and console_win32.cpp
// implement it.
#include <optional>

namespace lorv::platform {

// Whether the process has a standard error stream to write to.
bool has_stderr();

// The width in columns of the terminal that standard error writes to, as it is now; nothing
// when standard error is no terminal (a file, a pipe). A terminal that gives no width counts
// as $COLUMNS wide, or 80.
std::optional<int> stderr_terminal_columns();

// Makes standard error fit for the log's console output, once, before it is written. Linux: a
// reader that has gone (a closed pipe) makes a write fail instead of ending the process, so
// SIGPIPE is ignored (children start with it back at its default). Windows: binary mode, so
// the records' CR LF is not turned into CR CR LF.
void prepare_stderr();

}  // namespace lorv::platform
