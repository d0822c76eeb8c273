// Launches the client as the program's Play does, from a process of its own, and ends as
// the program does: the session file goes in the final block (and the exit hook would
// catch it otherwise). Lets tests see the client outlive its launcher.
//
// Usage: launch_helper <runtime folder> <stop file>
// Writes "launched=1" or "launched=0" to stderr, waits until the stop file exists (30 s at most),
// then ends; exit code 0 when the launch succeeded, 1 when not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "frame/config.h"
#include "frame/log.h"
#include "launch/client_launcher.h"
#include "launch/process_manager.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    using namespace lorv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: launch_helper <runtime folder> <stop file>\n");
        return 2;
    }
    platform::save_arguments(argc, argv);
    setup_logger();
    Config::set("RUNTIME_DIR", argv[1]);
    std::atexit(&ClientLauncher::cleanup_session);

    const bool launched = ProcessManager::launch_client();
    std::fprintf(stderr, "launched=%d\n", launched ? 1 : 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(argv[2]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ClientLauncher::cleanup_session();
    log().info("Encerrado.\n");
    return launched ? 0 : 1;
}
