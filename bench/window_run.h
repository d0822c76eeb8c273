#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// One update run of the real main window, drawn off screen, in this process: the manifest at
// `manifest_url` into the empty folder `dest`. Prints
//   WINDOW <seconds to "Atualizacao concluida!"> <seconds from the integrity line to the last file>
//          <peak resident KiB> <longest UI-thread stall in ms> <ring frames>
// and returns 0 when the run ended with every file installed.
int window_main(const std::string& manifest_url, const std::filesystem::path& dest);

// The same update run with no window: the engine reporting to a sink that drops everything.
// Prints "ENGINE <seconds to the end of the run> <seconds from the integrity line to the last
// file> <peak resident KiB>"; returns 0 when every file was installed.
int engine_run_main(const std::string& manifest_url, const std::filesystem::path& dest);

// A start with nothing to do: the update run in `dest`, whose files are all current, with
// QUICK_CHECK on (`quick`) or off (every file hashed). Prints "START <seconds of the run>";
// returns 0 when the run found every file current.
int start_run_main(const std::string& manifest_url, const std::filesystem::path& dest, bool quick);

// The peak resident memory of this process so far, in KiB.
std::uint64_t peak_rss_kib();
