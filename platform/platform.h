#pragma once
// What the program needs of the operating system, one header per concern; the rest of the program
// includes this one. Each concern is implemented once per system, in <concern>_posix.cpp for Linux
// and <concern>_win32.cpp for Windows, and the build compiles the files of the system it builds for
// (platform/CMakeLists.txt); what both share is written once, in <concern>.cpp. No file outside
// platform/ includes an OS header.
#include "platform/console.h"        // standard error and its terminal
#include "platform/dialogs.h"        // whether windows can be shown, the message box
#include "platform/elevation.h"      // administrator rights, the restart that asks for them
#include "platform/files.h"          // files and folders below a trusted folder, replacing, free space
#include "platform/local_time.h"     // the calendar time of the system's time zone
#include "platform/lock_file.h"      // the single-instance lock's file
#include "platform/os_error.h"       // OsError and the kinds of failure
#include "platform/processes.h"      // processes looked up, listed, ended and started
#include "platform/proxy.h"          // the system's proxy settings
#include "platform/secure_random.h"  // the secure random source
#include "platform/this_process.h"   // this process: arguments, executable, its end, quit signals
