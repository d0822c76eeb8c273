// Administrator rights on Linux: the effective user root, and the restart through pkexec.
#include <spawn.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_spawn.h"

extern char** environ;

namespace lorv::platform {

bool is_administrator() noexcept { return ::geteuid() == 0; }

void run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir) noexcept {
    try {
        // pkexec refuses to serve a caller that has gone, so this process waits for it; it
        // becomes the elevated program and ends with it. --keep-cwd: the restarted copy must
        // work in the given folder, not in root's home.
        std::vector<std::string> command{"pkexec", "--keep-cwd", program.string()};
        command.insert(command.end(), args.begin(), args.end());
        auto argv = SpawnSetup::argv_of(command);
        SpawnSetup setup;
        if (setup.reset_signals() != 0) return;
        if (::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()) != 0) return;
        pid_t pid = 0;
        // Not there at all: nothing to do.
        if (::posix_spawnp(&pid, "pkexec", &setup.actions, &setup.attributes, argv.data(), environ) != 0)
            return;
        wait_unless_asked_to_quit(pid);
    } catch (...) {
    }
}

}  // namespace lorv::platform
