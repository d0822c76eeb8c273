#include "frame/game_folder.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// The working folder of a launcher started through PATH, from what the start folder holds and
// the two variables, as a desktop menu or a shell hands them over.
TEST(GameFolder, TheStartFolderWhenItHoldsTheGameElseThePerUserFolder) {
    test::TempDir dir;
    const auto home = dir / "home";
    const auto data = dir / "data";
    fs::create_directories(home);
    test::write_file(dir / "configured" / "updater_config.json", "{}");
    fs::create_directories(dir / "installed" / "runtime");
    test::write_file(dir / "runtime-is-a-file" / "runtime", "");  // not a runtime folder
    const auto absolute_home = home.string();
    const auto absolute_data = data.string();
    struct Case {
        const char* what;
        fs::path start;
        const char* xdg_data_home;
        const char* home;
        fs::path expected;
    } const cases[] = {
        {"menu start: the home folder, nothing of the game there", home, absolute_data.c_str(),
         absolute_home.c_str(), data / "lorvonline"},
        {"a folder with the override file", dir / "configured", absolute_data.c_str(), absolute_home.c_str(),
         dir / "configured"},
        {"a folder with the runtime folder", dir / "installed", absolute_data.c_str(), absolute_home.c_str(),
         dir / "installed"},
        {"a file named runtime is no game", dir / "runtime-is-a-file", absolute_data.c_str(),
         absolute_home.c_str(), data / "lorvonline"},
        {"XDG_DATA_HOME unset", home, nullptr, absolute_home.c_str(), home / ".local/share/lorvonline"},
        {"XDG_DATA_HOME empty", home, "", absolute_home.c_str(), home / ".local/share/lorvonline"},
        {"XDG_DATA_HOME relative: ignored", home, "data", absolute_home.c_str(),
         home / ".local/share/lorvonline"},
        {"no absolute HOME either: the start folder", home, "data", "home", home},
        {"neither variable", home, nullptr, nullptr, home},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(game_folder_for(c.start, holds_game(c.start), user_game_folder(c.xdg_data_home, c.home)),
                  c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace lorv
