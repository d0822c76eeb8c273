// The install folder's lock, the same on Linux and on Windows (tests/windows runs this file too):
// a second taker is refused while it is held, whoever takes it; let go, it is taken again; its
// file stays, empty; what keeps it from being had is told from its being held.
#include "frame/install_lock.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, HeldItRefusesEveryOtherTakerAndLetGoItIsTakenAgain) {
    test::TempDir install;
    const platform::Place place{install.path(), ".lorv_install.lock"};
    auto first = platform::FileLock::try_take(place);
    ASSERT_TRUE(first.has_value());
    // Another handle, as a second launcher has: in this process too, the lock is the handle's.
    EXPECT_FALSE(platform::FileLock::try_take(place).has_value());
    EXPECT_FALSE(platform::FileLock::try_take(place).has_value());

    // Moved, it stays held; let go, it is there for the next taker, and the file stays, empty.
    auto moved = std::move(*first);
    EXPECT_FALSE(platform::FileLock::try_take(place).has_value());
    moved.release();
    moved.release();  // once let go, nothing is held
    auto second = platform::FileLock::try_take(place);
    EXPECT_TRUE(second.has_value());
    EXPECT_TRUE(fs::is_regular_file(place.path()));
    EXPECT_EQ(fs::file_size(place.path()), 0u);

    // Assigning over a held lock lets go of it first.
    test::TempDir other;
    *second = std::move(*platform::FileLock::try_take({other.path(), ".lorv_install.lock"}));
    EXPECT_TRUE(platform::FileLock::try_take(place).has_value());
    EXPECT_FALSE(platform::FileLock::try_take({other.path(), ".lorv_install.lock"}).has_value());
}

// A file there already, from an earlier run (any content, another account's): locked as it is.
TEST(FileLock, AFileLeftByAnEarlierRunIsLockedAsItIs) {
    test::TempDir install;
    test::write_file(install / ".lorv_install.lock", "left");
    auto lock = platform::FileLock::try_take({install.path(), ".lorv_install.lock"});
    EXPECT_TRUE(lock.has_value());
    EXPECT_EQ(test::read_file(install / ".lorv_install.lock"), "left");
}

TEST(InstallLock, OneHolderAFolderAndTheOthersToldSo) {
    test::TempDir install;
    test::LogCapture log;
    InstallLock first(install.path());
    EXPECT_FALSE(first.held());
    EXPECT_EQ(first.why_not_held(), "a pasta nao foi travada");
    EXPECT_EQ(first.acquire(), InstallLock::Outcome::Held);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(first.why_not_held(), "");
    EXPECT_EQ(first.acquire(), InstallLock::Outcome::Held);  // once

    InstallLock second(install.path());
    EXPECT_EQ(second.acquire(), InstallLock::Outcome::Busy);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.why_not_held(), "outra instancia do LorvOnline usa esta pasta");
    EXPECT_TRUE(log.has(LogLevel::Warning, "Outra instancia em execucao nesta pasta: trava " +
                                               to_utf8(install / ".lorv_install.lock")));
    // Another folder is another lock.
    test::TempDir elsewhere;
    EXPECT_EQ(InstallLock(elsewhere.path()).acquire(), InstallLock::Outcome::Held);

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(first.why_not_held(), "a trava da pasta ja foi liberada");
    EXPECT_TRUE(fs::exists(install / ".lorv_install.lock"));  // the lock's file, never deleted
    EXPECT_EQ(InstallLock(install.path()).acquire(), InstallLock::Outcome::Held);
}

// What keeps the lock from being had, other than a holder, fails open: logged as "Lock falhou",
// not held, and the reason kept for the player's status.
TEST(InstallLock, ALockThatCannotBeHadFailsOpenAndSaysWhy) {
    test::TempDir install;
    fs::create_directory(install / "folder");
    fs::create_directory(install / "folder" / ".lorv_install.lock");  // no file can stand there
    const struct {
        const char* what;
        fs::path folder;
    } cases[] = {
        {"a folder that is not there", install / "missing"},
        {"a folder at the lock's name", install / "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        InstallLock lock(c.folder);
        EXPECT_EQ(lock.acquire(), InstallLock::Outcome::Failed);
        EXPECT_FALSE(lock.held());
        const auto name = to_utf8(c.folder / ".lorv_install.lock");
        EXPECT_NE(lock.why_not_held().find("a pasta nao pode ser travada: "), std::string::npos)
            << lock.why_not_held();
        EXPECT_NE(lock.why_not_held().find(name), std::string::npos) << lock.why_not_held();
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.records()[0].level, LogLevel::Warning);
        EXPECT_TRUE(log.messages()[0].starts_with("Lock falhou: ")) << log.messages()[0];
    }
    EXPECT_FALSE(fs::exists(install / "missing"));
}

}  // namespace
}  // namespace lorv
