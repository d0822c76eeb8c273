#include "x_display.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace lorv::test {

XDisplay::XDisplay(const std::string& screen) {
    for (int n = 120; n < 220; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
            std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        name_ = ":" + std::to_string(n);
        break;
    }
    if (name_.empty()) throw std::runtime_error("no free X display number");
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", name_, "-screen", "0", screen, "-nolisten", "tcp"}, "/");
    if (!wait_until([&] { return std::system(("xdpyinfo -display " + name_ + " >/dev/null 2>&1").c_str()) == 0; }, 15))
        throw std::runtime_error("Xvfb did not start: " + server_->stderr_text());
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
