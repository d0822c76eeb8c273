#pragma once
#include <memory>
#include <string>

#include "support/test_support.h"

namespace lorv::test {

// A private X server (Xvfb) for the life of the object, on a display number nobody uses.
class XDisplay {
public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit XDisplay(const std::string& screen = "1024x700x24");
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    const std::string& name() const { return name_; }

    // Runs an X client (xdotool, import) against this display; its standard output.
    std::string run(const std::string& command) const;
    void screenshot(const std::string& png_path) const;

    // Kills the server at once (SIGKILL), as a crash would: every client's connection breaks.
    void kill_server();

    // Starts a window manager (openbox) for the life of the object and returns once it
    // manages the screen: focus, frames and keys then reach windows as on a player's desktop.
    void start_window_manager();

private:
    std::string name_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<TempDir> wm_home_;
    std::unique_ptr<ChildProcess> window_manager_;
};

}  // namespace lorv::test
