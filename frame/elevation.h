#pragma once
#include <string>

#include "platform/platform.h"

namespace lorv {

// Whether the user runs with administrator rights. Never fails: a failure answers false.
bool is_admin();

// What the write test found in a folder.
enum class WriteTest {
    Writable,
    NoSpace,     // the disk (or the user's quota) is full: rights would not help
    NotAllowed,  // any other refusal: no right to write there, or no folder to write in
};

// Tries to write a file in `path` (made with its parents when missing): ".lorv_write_test.tmp",
// which is deleted again whenever it was made, also when writing it failed. Never fails.
WriteTest write_test(const std::string& path);

// Whether the write test passes in `path`. Never fails: a failure answers false.
bool can_write_dir(const std::string& path);

// True when the user is not an administrator and the working folder refuses writing for another
// reason than a full disk.
bool needs_elevation();

// Restarts the program with administrator rights (the system's elevation prompt; pkexec on
// Linux), passing its arguments on. Says what came of it, so a restart that could not even be
// asked for is told to the player.
platform::Elevation elevate();

}  // namespace lorv
