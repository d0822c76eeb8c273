#include "frame/elevation.h"

#include <filesystem>

#include "base/paths.h"
#include "platform/platform.h"

namespace lorv {
namespace {

// Only a full disk is told apart: every other refusal counts as no right to write, as before.
WriteTest kind_of(const std::error_code& code) {
    return platform::failure_kind(code) == platform::FailureKind::NoSpace ? WriteTest::NoSpace
                                                                          : WriteTest::NotAllowed;
}

}  // namespace

bool is_admin() {
    try {
        return platform::is_administrator();
    } catch (...) {
        return false;
    }
}

WriteTest write_test(const std::string& path) {
    try {
        const auto dir = u8path(path);
        std::filesystem::create_directories(dir);
        // Never through a link at the test file's name: it would write and delete elsewhere.
        const platform::Place probe{dir, ".lorv_write_test.tmp"};
        auto file = platform::OpenFile::create(probe);
        // Made now: it goes again whatever comes next (a full disk makes it and then refuses
        // its bytes).
        auto outcome = WriteTest::Writable;
        try {
            file.write("ok");
            file.close();
        } catch (const platform::OsError& e) {
            outcome = kind_of(e.code());
        }
        try {
            if (file.is_open()) file.close();
        } catch (const platform::OsError&) {
            // Closed anyway.
        }
        try {
            platform::remove_file(probe);
        } catch (const platform::OsError& e) {
            // Written but left behind: not a folder to write in after all.
            if (outcome == WriteTest::Writable) outcome = kind_of(e.code());
        }
        return outcome;
    } catch (const platform::OsError& e) {
        return kind_of(e.code());
    } catch (const std::filesystem::filesystem_error& e) {
        return kind_of(e.code());
    } catch (...) {
        return WriteTest::NotAllowed;
    }
}

bool can_write_dir(const std::string& path) { return write_test(path) == WriteTest::Writable; }

bool needs_elevation() {
    if (is_admin()) return false;
    return write_test(to_utf8(std::filesystem::absolute(std::filesystem::current_path()))) ==
           WriteTest::NotAllowed;
}

platform::Elevation elevate() {
    try {
        // Each argument travels as one (quoted by the C-runtime rules on Windows, a separate
        // argv entry on Linux): an argument holding a quote cannot add arguments of its own.
        // The elevated copy works in this working folder, where the updated files and the log
        // belong.
        return platform::run_elevated(platform::executable_path(), platform::saved_arguments(),
                                      std::filesystem::current_path());
    } catch (...) {
        // No program or folder to restart with: nothing could be asked.
        return platform::Elevation::Failed;
    }
}

}  // namespace lorv
