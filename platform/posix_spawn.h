#pragma once
// How platform/'s Linux files start a child: posix_spawn's setup and argument vector, and the wait
// for a child that a quit signal cuts short.
#include <spawn.h>
#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace lorv::platform {

// Owns the parts of a posix_spawn call that need releasing, whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with no blocked and no ignored signal, whatever this process set up.
    int reset_signals() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int err = ::posix_spawnattr_setsigmask(&attributes, &none)) return err;
        if (int err = ::posix_spawnattr_setsigdefault(&attributes, &all)) return err;
        return ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    // The argument vector posix_spawn takes: pointers into `args`, then a null.
    static std::vector<char*> argv_of(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return argv;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Waits for the child `pid` to end, unless SIGINT or SIGTERM comes first (once the program listens
// for them, see quit_signal_fd): then this process is to end now, and the child goes on without
// it. In this_process_posix.cpp, beside the signals' pipe. The child's wait status once it ended;
// nothing when the wait ended otherwise.
std::optional<int> wait_unless_asked_to_quit(pid_t pid);

}  // namespace lorv::platform
