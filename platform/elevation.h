#pragma once
// Administrator rights: whether this process has them, and the restart that asks for them.
// elevation_posix.cpp and elevation_win32.cpp implement it.
#include <filesystem>
#include <string>
#include <vector>

namespace lorv::platform {

// Whether the process runs with administrator rights (Linux: effective user root).
bool is_administrator() noexcept;

// Restarts the program with administrator rights: `program` with `args`, each passed on as
// one argument, working in `working_dir` (an elevated process would otherwise start in the
// system's folder, far from the installation it is to update). Windows shows the elevation
// prompt and returns once it is answered; Linux runs `pkexec`, when there is one, and returns
// when it ends, or at once when SIGINT or SIGTERM arrives (see quit_signal_fd), leaving it to
// go on alone. Reports nothing: whether the restart happened is not known to the caller.
void run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir) noexcept;

}  // namespace lorv::platform
