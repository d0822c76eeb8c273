#pragma once
// What the program needs of the operating system. platform/posix.cpp implements it for
// Linux, platform/win32.cpp for Windows; no other file includes an OS header.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lorv::platform {

// ---- files and folders ----

// How text files of the program end their lines.
#ifdef _WIN32
inline constexpr const char* LINE_ENDING = "\r\n";
#else
inline constexpr const char* LINE_ENDING = "\n";
#endif

// The user's folder for temporary files.
std::filesystem::path temp_dir();

// ---- time ----

// The local calendar time of a moment, in the system's time zone.
std::tm local_time(std::time_t t);

// ---- the process ----

// Remembers the program's own arguments (after its name) for a later restart.
void save_arguments(int argc, char** argv);
const std::vector<std::string>& saved_arguments();

// Whether the process has a standard error stream to write to.
bool has_stderr();

// Makes SIGINT and SIGTERM (or the platform's equivalent) readable on a descriptor, so the
// event loop can close the window as the player would. Returns -1 where there is none.
int quit_signal_fd();

// ---- the desktop ----

enum class MessageIcon { Information = 64, Error = 16 };

// A modal message box with a single OK button and no owner window. Returns when dismissed.
// Implemented beside the widgets (it needs the GUI), not in the core library.
// Prepares the toolkit's environment before the application object exists: with no display
// at all, the window is drawn off screen instead of the program failing to start.
void prepare_gui_environment();

void message_box(std::string_view text, std::string_view caption, MessageIcon icon);

}  // namespace lorv::platform
