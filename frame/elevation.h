#pragma once
#include <string>

namespace lorv {

// Whether the user runs with administrator rights. Never fails: a failure answers false.
bool is_admin();

// Whether a file can be written in `path` (made with its parents when missing), tested with
// ".lorv_write_test.tmp", which is deleted again. Never fails: a failure answers false.
bool can_write_dir(const std::string& path);

// True when the user is not an administrator and the working folder is not writable.
bool needs_elevation();

// Restarts the program with administrator rights (the system's elevation prompt; pkexec on
// Linux), passing its arguments on; reports nothing.
void elevate();

}  // namespace lorv
