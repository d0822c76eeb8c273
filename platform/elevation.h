#pragma once
// Administrator rights: whether this process has them, and the restart that asks for them.
// elevation_posix.cpp and elevation_win32.cpp implement it.
#include <filesystem>
#include <string>
#include <vector>

namespace lorv::platform {

// Whether the process runs with administrator rights (Linux: effective user root).
bool is_administrator() noexcept;

// What came of asking for the restart with administrator rights.
enum class Elevation {
    Asked,        // the system took the request: the elevated copy ran, or the player was asked
                  // (and may have declined), or this copy was told to quit while it waited
    Unavailable,  // nothing to ask with (Linux: no pkexec that can run)
    Failed,       // the helper could not ask or was refused (pkexec: no authentication agent,
                  // not authorised), or the restart could not be set up
};

// Restarts the program with administrator rights: `program` with `args`, each passed on as
// one argument, working in `working_dir` (an elevated process would otherwise start in the
// system's folder, far from the installation it is to update). Windows shows the elevation
// prompt and returns once it is answered, always with Asked: the prompt is what the player is
// told. Linux runs `pkexec`, when there is one, and returns when it ends, or at once when SIGINT
// or SIGTERM arrives (see quit_signal_fd), leaving it to go on alone.
Elevation run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) noexcept;

}  // namespace lorv::platform
