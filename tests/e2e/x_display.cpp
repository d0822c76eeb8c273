#include "x_display.h"

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lorv::test {

namespace {

// The PID in an X server's lock file, or -1.
long lock_owner(int display) {
    std::ifstream in("/tmp/.X" + std::to_string(display) + "-lock");
    long pid = -1;
    in >> pid;
    return pid;
}

// A display number in use: its lock names a live process. (A server that was killed leaves its
// lock behind; the next server on that number clears it.)
bool taken(int display) {
    const long owner = lock_owner(display);
    return owner > 0 && (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM);
}

}  // namespace

XDisplay::XDisplay(const std::string& screen) {
    // Test programs start servers side by side: two may pick the same free number, and then the
    // lock file tells whose server answers; the other tries the next number.
    for (int n = 120; n < 220; ++n) {
        if (taken(n)) continue;
        const std::string name = ":" + std::to_string(n);
        // -noreset: without it the server resets whenever its last client leaves, and a program
        // connecting in that moment (while xdotool polls) is refused.
        auto server =
            std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", name, "-screen", "0",
                                                                    screen, "-nolisten", "tcp", "-noreset"},
                                           "/");
        // A server that finds the number taken ends at once: then the next number is tried at
        // once too, instead of after the whole wait.
        bool answers = false;
        wait_until(
            [&] {
                answers = lock_owner(n) == server->pid() &&
                          std::system(("xdpyinfo -display " + name + " >/dev/null 2>&1").c_str()) == 0;
                return answers || server->ended();
            },
            15);
        if (!answers) continue;  // another server took the number; ours is ended with its object
        name_ = name;
        server_ = std::move(server);
        return;
    }
    throw std::runtime_error("no free X display number");
}

void XDisplay::start_window_manager() {
    // Its own empty configuration folders: the default configuration, whatever the user has.
    wm_home_ = std::make_unique<TempDir>();
    window_manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, "/",
        std::vector<std::pair<std::string, std::string>>{{"DISPLAY", name_},
                                                         {"XDG_CONFIG_HOME", (*wm_home_ / "config").string()},
                                                         {"XDG_CACHE_HOME", (*wm_home_ / "cache").string()},
                                                         {"XDG_DATA_HOME", (*wm_home_ / "data").string()}});
    if (!wait_until(
            [&] {
                return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
            },
            15))
        throw std::runtime_error("openbox did not start on " + name_);
}

XDisplay::~XDisplay() {
    if (window_manager_) {
        window_manager_->signal(SIGTERM);
        try {
            window_manager_->wait(10);
        } catch (const std::exception&) {
            // Still running: the ChildProcess kills it.
        }
    }
    if (!server_) return;  // killed already
    // Asked to end, the server removes its lock and socket; killed, it would leave them behind.
    server_->signal(SIGTERM);
    try {
        server_->wait(10);
    } catch (const std::exception&) {
        // Still running: the ChildProcess kills it.
    }
}

void XDisplay::kill_server() {
    server_->signal(SIGKILL);
    server_->wait(10);
    server_.reset();  // its lock and socket stay behind: the next server on the number clears them
}

std::string XDisplay::run(const std::string& command) const {
    std::string out;
    FILE* pipe = ::popen(("DISPLAY=" + name_ + " " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) out += buf.data();
    ::pclose(pipe);
    return out;
}

void XDisplay::screenshot(const std::string& png_path) const {
    std::filesystem::create_directories(std::filesystem::path(png_path).parent_path());
    run("import -window root " + png_path);
}

}  // namespace lorv::test
