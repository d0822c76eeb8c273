#include "update/removed_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/test_support.h"
#include "update/installed_files.h"
#include "update/md5.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

nlohmann::json removed_member(const nlohmann::json& removed) {
    auto members = nlohmann::json::object();
    members["removed"] = removed;
    return members;
}

// A "removed" list of [path, digest] pairs.
nlohmann::json pairs(std::initializer_list<std::pair<std::string, std::string>> entries) {
    auto out = nlohmann::json::array();
    for (const auto& [path, digest] : entries) out.push_back(nlohmann::json::array({path, digest}));
    return out;
}

// The release's own files, current, in an install folder.
struct Install {
    test::TempDir dir;
    ManifestEntries entries{{"runtime/LorvClient.exe", Md5::hex_of("client")},
                            {"data/maps/map.dat", Md5::hex_of("map")},
                            {"Data/Sounds/new.ogg", Md5::hex_of("new")}};
    Install() {
        test::write_file(dir / "runtime/LorvClient.exe", "client");
        test::write_file(dir / "data/maps/map.dat", "map");
        test::write_file(dir / "Data/Sounds/new.ogg", "new");
    }
    RemovedFilesOutcome remove(const nlohmann::json& removed, const std::vector<std::string>& own = {}) {
        const InstallPlan plan(refs_of(entries), dir.path());
        return remove_released_files(plan, RemovedList::read(removed_member(removed)), own);
    }
};

// A file the release dropped goes when its bytes are the ones it last had; one the player
// changed stays; one that is not there is nothing.
TEST(RemovedFiles, OnlyFilesWithTheirLastDigestGo) {
    Install install;
    test::write_file(install.dir / "data/old.pak", "old pak");
    test::write_file(install.dir / "data/mod.pak", "the player's own edit");
    test::LogCapture log;
    const auto out = install.remove(pairs({{"data/old.pak", Md5::hex_of("old pak")},
                                           {"data/mod.pak", Md5::hex_of("as released")},
                                           {"data/gone.pak", Md5::hex_of("gone")}}));

    EXPECT_FALSE(fs::exists(install.dir / "data/old.pak"));
    EXPECT_EQ(test::read_file(install.dir / "data/mod.pak"), "the player's own edit");
    EXPECT_THAT(out.removed, ElementsAre("data/old.pak"));
    EXPECT_THAT(out.kept, ElementsAre("data/mod.pak"));
    EXPECT_THAT(out.missing, ElementsAre("data/gone.pak"));
    EXPECT_EQ(out.failed, 0u);
    EXPECT_EQ(out.refused, 0u);
    EXPECT_THAT(log.messages(),
                ElementsAre("Removido: data/old.pak", "Mantido (alterado pelo jogador): data/mod.pak"));
    EXPECT_TRUE(log.has(LogLevel::Info, "Removido: data/old.pak"));
}

// Paths a manifest must not give, and files the release still lists in another spelling, are
// never touched, whatever their bytes: each file here has exactly the digest "removed" lists.
TEST(RemovedFiles, HostilePathsAndListedFilesAreNeverTouched) {
    Install install;
    test::TempDir outside;
    const auto escape = install.dir.path().filename().string() + "-escape.bin";
    const auto escaped = install.dir.path().parent_path() / escape;
    test::write_file(escaped, "escape");
    test::write_file(outside / "target.bin", "target");
    fs::create_symlink(outside.path(), install.dir / "through");
    fs::create_symlink(outside / "target.bin", install.dir / "link.bin");
    test::write_file(install.dir / std::string(MANIFEST_STATE_FILE), "state");
    test::write_file(install.dir / "LorvOnline.log", "log");
    test::write_file(install.dir / "data/maps/map.dat.part", "part");
    // Other files on Linux, the listed ones on Windows: the release renamed them in case alone.
    test::write_file(install.dir / "DATA/MAPS/MAP.DAT", "map");
    test::write_file(install.dir / "data/sounds/new.ogg", "new");
    const auto before = test::listing(install.dir.path());
    const auto outside_before = test::listing(outside.path());

    test::LogCapture log;
    const auto out =
        install.remove(pairs({
                           {"../" + escape, Md5::hex_of("escape")},
                           {escaped.string(), Md5::hex_of("escape")},
                           {"through/target.bin", Md5::hex_of("target")},
                           {"link.bin", Md5::hex_of("target")},
                           {std::string(MANIFEST_STATE_FILE), Md5::hex_of("state")},
                           {"./" + std::string(MANIFEST_STATE_FILE), Md5::hex_of("state")},
                           {"lorvonline.LOG", Md5::hex_of("log")},
                           {"DATA/MAPS/MAP.DAT", Md5::hex_of("map")},    // renamed in letter case alone
                           {"data\\maps\\map.dat", Md5::hex_of("map")},  // the same file, other separators
                           {"data/sounds/new.ogg", Md5::hex_of("new")},  // listed as "Data/Sounds/new.ogg"
                           {"data/maps/map.dat.part", Md5::hex_of("part")},  // a listed file's temporary file
                       }),
                       {"LorvOnline.log"});

    EXPECT_EQ(test::listing(install.dir.path()), before);
    EXPECT_EQ(test::listing(outside.path()), outside_before);
    EXPECT_EQ(test::read_file(escaped), "escape");
    EXPECT_THAT(out.removed, IsEmpty());
    // The manifest's mistakes are told in one line; the listed files pass without one.
    EXPECT_EQ(out.refused, 5u);
    EXPECT_EQ(out.failed, 2u);  // the links: neither followed nor deleted
    EXPECT_TRUE(
        log.has(LogLevel::Warning, "Lista 'removed' do manifest: 5 entrada(s) ignorada(s), a primeira: ../" +
                                       escape + ": caminho fora da pasta de trabalho"));
    for (const auto& m : log.messages()) EXPECT_THAT(m, testing::Not(testing::HasSubstr("Removido")));
    fs::remove(escaped);
}

// The folders the deletions leave empty go, the deepest first, up to the install folder; a
// folder that holds a player's file, or leads to a listed file, stays.
TEST(RemovedFiles, EmptiedFoldersGoUpToTheInstallFolder) {
    Install install;
    install.entries.emplace_back("kept/listed-later.bin", std::nullopt);  // listed, not there
    test::write_file(install.dir / "old/deep/er/a.bin", "a");
    test::write_file(install.dir / "old/deep/b.bin", "b");
    test::write_file(install.dir / "shared/c.bin", "c");
    test::write_file(install.dir / "shared/screenshot.png", "the player's");
    test::write_file(install.dir / "kept/d.bin", "d");
    test::write_file(install.dir / "data/maps/e.bin", "e");
    const auto out = install.remove(pairs({{"old/deep/er/a.bin", Md5::hex_of("a")},
                                           {"old/deep/b.bin", Md5::hex_of("b")},
                                           {"shared/c.bin", Md5::hex_of("c")},
                                           {"kept/d.bin", Md5::hex_of("d")},
                                           {"data/maps/e.bin", Md5::hex_of("e")}}));

    EXPECT_EQ(out.removed.size(), 5u);
    EXPECT_EQ(out.folders, 3u);
    EXPECT_FALSE(fs::exists(install.dir / "old"));
    EXPECT_EQ(test::read_file(install.dir / "shared/screenshot.png"), "the player's");
    EXPECT_TRUE(fs::is_directory(install.dir / "kept"));
    EXPECT_TRUE(fs::exists(install.dir / "data/maps/map.dat"));
    EXPECT_TRUE(fs::is_directory(install.dir.path()));
}

// A "removed" the launcher cannot read is passed over, its readable entries still count, and
// nothing fails: launchers released before ignore the member altogether.
TEST(RemovedFiles, JunkIsSkippedWithOneWarning) {
    const struct {
        const char* name;
        nlohmann::json removed;
        std::size_t readable;
        std::size_t unreadable;
    } cases[] = {
        {"not a list", nlohmann::json::object({{"key", "value"}}), 0, 1},
        {"a text", "data/old.pak", 0, 1},
        {"null", nullptr, 0, 1},
        {"entries of other shapes",
         nlohmann::json::array({"data/old.pak",
                                nlohmann::json::array({"data/old.pak"}),
                                {42, Md5::hex_of("x")},
                                {"", Md5::hex_of("x")},
                                {"data/old.pak", nullptr},
                                {"data/old.pak", Md5::hex_of("x").substr(1)},
                                {"data/old.pak", "D41D8CD98F00B204E9800998ECF8427E"},
                                {"data/old.pak", std::string(31, 'a') + "g"},
                                {"data/ok.pak", Md5::hex_of("ok"), "later launchers' element"}}),
         1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = RemovedList::read(removed_member(c.removed));
        EXPECT_EQ(list.files.size(), c.readable);
        EXPECT_EQ(list.unreadable, c.unreadable);

        Install install;
        test::write_file(install.dir / "data/old.pak", "x");
        test::write_file(install.dir / "data/ok.pak", "ok");
        test::LogCapture log;
        const InstallPlan plan(refs_of(install.entries), install.dir.path());
        const auto out = remove_released_files(plan, list, {});
        EXPECT_TRUE(fs::exists(install.dir / "data/old.pak"));
        EXPECT_EQ(fs::exists(install.dir / "data/ok.pak"), c.readable == 0);
        const auto records = log.records();
        const auto warnings = std::count_if(records.begin(), records.end(),
                                            [](const LogRecord& r) { return r.level == LogLevel::Warning; });
        EXPECT_EQ(warnings, 1);
    }
    EXPECT_TRUE(RemovedList::read(nlohmann::json::object()).files.empty());
    EXPECT_EQ(RemovedList::read(nlohmann::json::object()).unreadable, 0u);
}

// The installed-files list forgets what went and what the player keeps, so the uninstaller never
// deletes a file that is no longer the game's; one that could not go stays listed.
TEST(RemovedFiles, TheInstalledListForgetsWhatIsNoLongerTheGames) {
    Install install;
    const InstalledFiles installed(install.dir.path());
    installed.add(
        {"runtime/LorvClient.exe", "data/old.pak", "Data/Mod.pak", "data/gone.pak", "data/maps/map.dat"});
    test::write_file(install.dir / "data/old.pak", "old");
    test::write_file(install.dir / "data/mod.pak", "changed");
    const InstallPlan plan(refs_of(install.entries), install.dir.path());
    remove_released_files(plan,
                          removed_member(pairs({{"data/old.pak", Md5::hex_of("old")},
                                                {"data/mod.pak", Md5::hex_of("released")},
                                                {"data/gone.pak", Md5::hex_of("gone")},
                                                {"DATA/MAPS/MAP.DAT", Md5::hex_of("map")}})),
                          installed);
    EXPECT_THAT(installed.read(), ElementsAre("runtime/LorvClient.exe", "data/maps/map.dat"));
}

// The launcher's own files, as this program names them, below the install folder only.
TEST(RemovedFiles, TheLaunchersOwnFiles) {
    test::TempDir dir;
    test::ScopedConfig config(
        {{"NEWS_CACHE", "cache/news.json"}, {"CONFIG_FILE", "/elsewhere/settings.json"}});
    const auto own = launchers_own_files(dir.path());
    EXPECT_THAT(own, testing::IsSupersetOf(
                         {"LorvOnline.log", "LorvOnline.log.3", "cache/news.json", "runtime/.lorv_session"}));
    EXPECT_THAT(own, testing::Not(testing::Contains(testing::HasSubstr("settings.json"))));
    // The running program lies elsewhere in the tests; in its own folder it is one of them.
    const auto exe = platform::executable_path();
    const auto name = to_utf8(exe.filename());
    EXPECT_THAT(launchers_own_files(exe.parent_path()), testing::IsSupersetOf({name, name + ".old"}));
}

}  // namespace
}  // namespace lorv
