// Administrator rights on Linux: the effective user root, and the restart through pkexec.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_spawn.h"

extern char** environ;

namespace lorv::platform {

bool is_administrator() noexcept { return ::geteuid() == 0; }

namespace {

// pkexec's own exit status when it could not obtain the authorisation or failed otherwise (the
// program it starts never ends so: the launcher's exit code is 0). 126, the player dismissing the
// prompt, is an answer like any other.
constexpr int PKEXEC_FAILED = 127;

}  // namespace

Elevation run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) noexcept {
    try {
        // pkexec refuses to serve a caller that has gone, so this process waits for it; it
        // becomes the elevated program and ends with it. --keep-cwd: the restarted copy must
        // work in the given folder, not in root's home.
        std::vector<std::string> command{"pkexec", "--keep-cwd", program.string()};
        command.insert(command.end(), args.begin(), args.end());
        auto argv = SpawnSetup::argv_of(command);
        SpawnSetup setup;
        if (setup.reset_signals() != 0) return Elevation::Failed;
        if (::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()) != 0)
            return Elevation::Failed;
        pid_t pid = 0;
        // Not there at all, or not a program.
        if (::posix_spawnp(&pid, "pkexec", &setup.actions, &setup.attributes, argv.data(), environ) != 0)
            return Elevation::Unavailable;
        const auto status = wait_unless_asked_to_quit(pid);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == PKEXEC_FAILED) return Elevation::Failed;
        return Elevation::Asked;
    } catch (...) {
        return Elevation::Failed;
    }
}

}  // namespace lorv::platform
