#include "frame/elevation.h"

#include <filesystem>

#include "base/paths.h"
#include "platform/platform.h"

namespace lorv {

bool is_admin() {
    try {
        return platform::is_administrator();
    } catch (...) {
        return false;
    }
}

bool can_write_dir(const std::string& path) {
    try {
        const auto dir = u8path(path);
        std::filesystem::create_directories(dir);
        // Never through a link at the test file's name: it would write and delete elsewhere.
        const platform::Place probe{dir, ".lorv_write_test.tmp"};
        auto file = platform::OpenFile::create(probe);
        file.write("ok");
        file.close();
        platform::remove_file(probe);
        return true;
    } catch (...) {
        return false;
    }
}

bool needs_elevation() {
    if (is_admin()) return false;
    return !can_write_dir(to_utf8(std::filesystem::absolute(std::filesystem::current_path())));
}

void elevate() {
    try {
        // Each argument travels as one (quoted by the C-runtime rules on Windows, a separate
        // argv entry on Linux): an argument holding a quote cannot add arguments of its own.
        // The elevated copy works in this working folder, where the updated files and the log
        // belong.
        platform::run_elevated(platform::executable_path(), platform::saved_arguments(),
                               std::filesystem::current_path());
    } catch (...) {
        // Whatever happened, the caller ends this copy.
    }
}

}  // namespace lorv
