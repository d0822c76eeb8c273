#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "support/test_support.h"
#include "tool_runner.h"
#include "tools/manifest/progress_bar.h"
#include "tools/manifest/release_store.h"
#include "update/md5.h"
#include "update/signed_manifest.h"
#include "update/store_signature.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using test::run_tool;

class ManifestCli : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(client / "runtime/LorvClient.exe", "MZ");
        test::write_file(client / "data/a.pak", std::string(100000, 'a'));
    }
    test::TempDir dir;
    fs::path client = dir / "client";
};

TEST_F(ManifestCli, WritesTheManifestToStandardOutputWithASummaryAndNoProgressLineInAFile) {
    const auto o = run_tool({"--url", "http://127.0.0.1:8080/client/", "client"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    const auto manifest = nlohmann::json::parse(o.out);
    EXPECT_EQ(manifest["url"], "http://127.0.0.1:8080/client/");
    EXPECT_EQ(manifest["files"],
              nlohmann::json::parse(R"([["data/a.pak", "1af6d6f2f682f76f80e606aeaaee1680", 100000],
                                        ["runtime/LorvClient.exe", "ac6ad5d9b99757c3a878f2d275ace198", 2]])"));
    EXPECT_THAT(o.err, HasSubstr("lorv-manifest: 2 files, 97.7 KB in "));
    EXPECT_THAT(o.err, testing::Not(HasSubstr("\r")));
}

TEST_F(ManifestCli, WritesAFileInOneStepAndTheSameBytesWhateverTheOptionsForm) {
    const auto a = run_tool({"-u", "https://cdn.example.org/c", "-o", "index.json", "-j", "1", "-q",
                             "--expires", "2037-01-31T12:00:00Z", "client"},
                            dir.path());
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(a.err, "");  // --quiet
    const auto b = run_tool(
        {"--url=https://cdn.example.org/c", "--jobs=3", "--expires=2037-01-31T12:00:00Z", "--", "client"},
        dir.path());
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(test::read_file(dir / "index.json"), b.out);
    EXPECT_FALSE(fs::exists(dir / "index.json.tmp"));
}

TEST_F(ManifestCli, ShowsAProgressBarOnATerminal) {
    // script(1) gives the tool a terminal for its standard error.
    test::TempDir out_dir;
    test::ChildProcess tool({"/usr/bin/script", "-q", "-e", "-c",
                             test::bin_path("lorv-manifest").string() + " -u http://x/ -o " +
                                 (out_dir / "m.json").string() + " client",
                             (out_dir / "typescript").string()},
                            dir.path());
    ASSERT_EQ(tool.wait(), 0);
    const auto screen = test::read_file(out_dir / "typescript");
    EXPECT_THAT(screen, testing::ContainsRegex("\r\\[#+\\] 100%  2/2 files"));
    EXPECT_TRUE(fs::exists(out_dir / "m.json"));
}

TEST_F(ManifestCli, BadCommandLinesExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"client"}, "--url is required"},
        {{"-u", "ftp://x/", "client"}, "absolute http:// or https:// address"},
        {{"-u", "127.0.0.1:8080/client/", "client"}, "absolute http:// or https:// address"},
        {{"-u", "client"}, "name the client folder"},
        {{"-u", "http://x/", "client", "other"}, "exactly one client folder"},
        {{"-u", "http://x/", "--jobs", "0", "client"}, "--jobs wants a number"},
        {{"-u", "http://x/", "--jobs", "2x", "client"}, "--jobs wants a number"},
        {{"-u", "http://x/", "--frobnicate", "client"}, "unknown option --frobnicate"},
        {{"-u", "http://x/", "client", "-x"}, "missing value after '-x'"},
        {{"--check"}, "missing value after '--check'"},
        {{"--check", "ftp://x/index.json"}, "--check wants the manifest's absolute http:// or https://"},
        {{"--check", "http://x/index.json", "client"}, "it takes no --url, --output, --exclude or FOLDER"},
        {{"--check", "http://x/index.json", "-u", "http://x/"}, "it takes no --url"},
        {{"--check", "http://x/index.json", "--executable", "runtime/*"}, "it takes no --url"},
        {{"-u", "http://x/", "--executable", "", "client"}, "--executable needs a non-empty pattern"},
        {{"--check", "http://x/index.json", "--jobs", "300"}, "--jobs wants a number"},
        {{"--json", "-u", "http://x/", "client"}, "--json goes with --check"},
        {{"--keygen", "k.pem", "-u", "http://x/", "client"}, "--keygen makes a key pair and nothing else"},
        {{"--keygen", ""}, "--keygen needs the file"},
        {{"-u", "http://x/", "--sign", "k.pem", "client"}, "--sign needs --output"},
        {{"-u", "http://x/", "--manifest-version", "-3", "client"},
         "--manifest-version wants a whole number"},
        {{"-u", "http://x/", "--expires", "2020-01-01T00:00:00Z", "client"},
         "--expires 2020-01-01T00:00:00Z is not in the future: launchers with the store's key would refuse"},
        {{"-u", "http://x/", "--mirror", "cdn2.example.org", "client"}, "--mirror wants an absolute http://"},
        {{"--switch", "r2"}, "need the store: --store STORE"},
        {{"--store", "s", "--switch", "2"}, "--switch wants a release as the store names it (r1, r2, ...)"},
        {{"--store", "s", "--switch", "r2", "--sign", "k.pem"}, "--switch takes no --sign"},
        {{"--store", "s", "--prune", "2", "-u", "http://x/"}, "--prune takes no -u"},
        {{"--store", "s", "--prune", "all"}, "--prune wants how many"},
        {{"--store", "s", "--rollback", "r1", "--mirror", "http://y/"}, "--rollback takes no --mirror"},
        {{"--store", "s", "--switch", "r2", "--prune", "1"}, "--store wants one thing to do"},
        {{"--store", "s", "-u", "http://x/", "-o", "i.json", "client"}, "it takes no --output or --previous"},
        {{"--store", "s", "client"}, "--url is required"},
        {{"--check", "http://x/index.json", "--store", "s"}, "it takes no --url"},
        {{"-u", "http://x/", "--expires", "tomorrow", "client"}, "--expires wants a UTC time"},
        {{"-u", "http://x/", "--expires", "2027-02-30T00:00:00Z", "client"}, "--expires wants a UTC time"},
        {{"-u", "http://x/", "--expires", "0d", "client"}, "--expires wants a UTC time"},
        {{"--check", "http://x/index.json", "--key", "c2hvcnQ="}, "--key wants a public key"},
        {{"--key", "c2hvcnQ=", "-u", "http://x/", "client"}, "--key goes with --check"},
        {{"--check", "http://x/index.json", "--sign", "k.pem"}, "it signs nothing"},
        {{"-u", "http://x/", "--delta-from", "missing", "client"}, "--delta-from missing: no such folder"},
        {{"-u", "http://x/", "--delta-from", "client/data/a.pak", "client"},
         "--delta-from client/data/a.pak: not a folder"},
        {{"-u", "http://x/", "--delta-from", "", "client"},
         "--delta-from needs the folder of an earlier release"},
        {{"--check", "http://x/index.json", "--delta-from", "client"}, "it takes no --url"},
        {{"--store", "s", "--switch", "r2", "--delta-from", "client"}, "--switch takes no --delta-from"},
    };
    for (const auto& c : cases) {
        const auto o = run_tool(c.args, dir.path());
        EXPECT_EQ(o.code, 2) << c.says;
        EXPECT_THAT(o.err, HasSubstr(c.says));
        EXPECT_THAT(o.err, HasSubstr("Try 'lorv-manifest --help'."));
        EXPECT_EQ(o.out, "");
    }
    const auto help = run_tool({"--help"}, dir.path());
    EXPECT_EQ(help.code, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: lorv-manifest --url URL [options] FOLDER"));
    EXPECT_THAT(help.out, HasSubstr("Blanks and non-ASCII letters are fine"));
    EXPECT_THAT(help.out, HasSubstr("-V, --version"));
    EXPECT_THAT(help.out, HasSubstr("3 when the\nmanifest or the store could not be reached at all"));
}

TEST_F(ManifestCli, VersionIsTheProjectsWhateverElseIsAsked) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"-V", "-u", "x", "y"}}) {
        const auto o = run_tool(args, dir.path());
        EXPECT_EQ(o.code, 0) << args[0];
        EXPECT_EQ(o.out, "lorv-manifest 2.1.0\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(ManifestCli, FoldersThatCannotBePublishedExitWithOneAndWriteNothing) {
    test::write_file(client / "data/bad#name.pak", "x");
    auto o = run_tool({"-u", "http://x/", "-o", "index.json", "client"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("data/bad#name.pak: holds \"#\""));
    EXPECT_FALSE(fs::exists(dir / "index.json"));

    o = run_tool({"-u", "http://x/", "missing"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("no such folder: missing"));
}

TEST_F(ManifestCli, AnOutputInsideTheListedFolderMustBeLeftOut) {
    const auto args = [](std::vector<std::string> extra) {
        std::vector<std::string> a{"-u", "http://x/", "-o", "client/updater/index.json", "-x", "*.pak"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back("client");
        return a;
    };
    fs::create_directories(client / "updater");
    auto o = run_tool(args({}), dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("is inside the folder being listed"));
    EXPECT_THAT(o.err, HasSubstr("--exclude 'updater/index.json'"));
    EXPECT_FALSE(fs::exists(client / "updater/index.json"));

    o = run_tool(args({"-x", "updater/"}), dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    // A second run lists the folder with the manifest in it, left out as asked.
    o = run_tool(args({"-x", "updater/index.json"}), dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(nlohmann::json::parse(test::read_file(client / "updater/index.json"))["files"].size(), 1u);
}

// Served as it is, a folder gets the block map of each large file changed since the earlier
// release beside it, named in the manifest; the next run leaves those maps out of the listing,
// and a map beside a file that gets none is removed, so nothing stale is served under its name.
TEST_F(ManifestCli, DeltaFromWritesTheMapsOfChangedLargeFilesBesideThem) {
    const auto old_pak = test::random_bytes(4 << 20, 1);
    auto new_pak = old_pak;
    new_pak.replace(8192, 4096, test::random_bytes(4096, 2));
    const auto old = dir / "old";
    fs::copy(client, old, fs::copy_options::recursive);
    test::write_file(old / "data/world.pak", old_pak);
    test::write_file(client / "data/world.pak", new_pak);
    test::write_file(client / "data/new.txt", "n");
    test::write_file(client / "data/a.pak.lorvblocks", "left by an earlier run");
    const auto map_file = client / "data/world.pak.lorvblocks";
    const std::vector<std::string> args{"-u",           "http://x/", "-o",    "index.json",
                                        "--delta-from", "old",       "client"};
    const auto files = [&] { return nlohmann::json::parse(test::read_file(dir / "index.json"))["files"]; };

    auto o = run_tool(args, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    // The map, 12308 bytes, and the block rewritten, against the whole file; the new file whole.
    EXPECT_THAT(o.err, HasSubstr("lorv-manifest: 1 block map written into client (1 stale removed); a player "
                                 "on old fetches 16.0 KB with them, 4.0 MB without\n"));
    const auto map = test::read_file(map_file);
    const auto listed = files();
    EXPECT_EQ(listed, nlohmann::json::parse(fmt::format(
                          R"([["data/a.pak", "1af6d6f2f682f76f80e606aeaaee1680", 100000],
                              ["data/new.txt", "7b8b965ad4bca0e41ab51de7b31363a1", 1],
                              ["data/world.pak", "{}", {}, {{"blocks": {{"size": {}, "md5": "{}"}}}}],
                              ["runtime/LorvClient.exe", "ac6ad5d9b99757c3a878f2d275ace198", 2]])",
                          Md5::hex_of(new_pak), new_pak.size(), map.size(), Md5::hex_of(map))));
    EXPECT_FALSE(fs::exists(client / "data/a.pak.lorvblocks"));

    // Again: its own map is no client file, and is written anew with the same bytes.
    o = run_tool(args, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(files(), listed);
    EXPECT_EQ(test::read_file(map_file), map);
    // Without --delta-from nothing is written beside the files, nor removed.
    o = run_tool({"-u", "http://x/", "-o", "index.json", "client"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(files()[2][3].is_object());
    EXPECT_EQ(test::read_file(map_file), map);
    EXPECT_THAT(o.err, testing::Not(HasSubstr("block map")));

    // A map without its file is no map of this release; nor is anything written for a folder
    // to compare with that is not there.
    const auto written = test::read_file(dir / "index.json");
    fs::remove(client / "data/world.pak");
    o = run_tool(args, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("data/world.pak.lorvblocks: ends in .lorvblocks, the name of a file's block "
                                 "map, and no file data/world.pak is listed beside it"));
    o = run_tool({"-u", "http://x/", "-o", "index.json", "--delta-from", "gone", "client"}, dir.path());
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(test::read_file(dir / "index.json"), written);
}

// The store's key pair: the private key readable by its owner only, never written over an
// existing file; the public key alone on standard output.
TEST_F(ManifestCli, KeygenWritesAPrivateKeyOnlyItsOwnerReads) {
    auto o = run_tool({"--keygen", "store.pem"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.out, testing::MatchesRegex("[A-Za-z0-9+/]{43}=\n"));
    EXPECT_THAT(o.err, HasSubstr("keep it off the web server"));
    const auto pem = test::read_file(dir / "store.pem");
    EXPECT_THAT(pem, testing::StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(fs::status(dir / "store.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    o = run_tool({"--keygen", "store.pem"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("never writes over a key file"));
    EXPECT_EQ(test::read_file(dir / "store.pem"), pem);
    fs::create_symlink(dir / "elsewhere.pem", dir / "link.pem");
    EXPECT_EQ(run_tool({"--keygen", "link.pem"}, dir.path()).code, 1);
    EXPECT_FALSE(fs::exists(dir / "elsewhere.pem"));

    // A signature by it, of the manifest's exact bytes, beside the manifest.
    o = run_tool({"-q", "-u", "http://x/", "-o", "index.json", "--sign", "store.pem", "client"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(test::read_file(dir / "index.json.sig"), testing::MatchesRegex("[A-Za-z0-9+/]{86}==\n"));
    // Written again unsigned: the old signature would be served beside a manifest it does not fit.
    o = run_tool({"-u", "http://x/", "-o", "index.json", "client"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(fs::exists(dir / "index.json.sig"));
    EXPECT_THAT(o.err, HasSubstr("removed index.json.sig, the signature of the manifest replaced"));
    o = run_tool({"-q", "-u", "http://x/", "-o", "index.json", "--sign", "store.pem", "client"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    o = run_tool({"-q", "-u", "http://x/", "-o", "other.json", "--sign", "index.json", "client"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("not a private key"));
    EXPECT_FALSE(fs::exists(dir / "other.json"));
    // A manifest that cannot be written says why.
    o = run_tool({"-q", "-u", "http://x/", "-o", "missing/index.json", "client"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("cannot write missing/index.json.tmp: No such file or directory"));
}

// Each manifest goes one version above the one it replaces: the one --previous names, else the
// output file as it stands, else the live index.json beside it. A --previous that names no file
// is a mistake unless --manifest-version says the version, and that must go above the previous.
TEST_F(ManifestCli, VersionsGoUpFromTheManifestReplaced) {
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-u", "http://x/"});
        args.push_back("client");
        return run_tool(args, dir.path());
    };
    const auto version_after = [&](std::vector<std::string> args) {
        const auto o = run(args);
        EXPECT_EQ(o.code, 0) << o.err;
        const auto output = std::find(args.begin(), args.end(), "-o");
        const auto written =
            nlohmann::json::parse(output == args.end() ? o.out : test::read_file(dir / output[1]));
        return std::pair{written["version"].get<int>(), o.err};
    };
    fs::create_directories(dir / "updater");
    EXPECT_THAT(version_after({"-o", "updater/index.json"}),
                testing::Pair(1, HasSubstr("(no previous manifest)")));
    EXPECT_THAT(version_after({"-o", "updater/index.json"}),
                testing::Pair(2, HasSubstr("(one above updater/index.json)")));
    EXPECT_EQ(version_after({"--previous", "updater/index.json"}).first, 3);
    EXPECT_EQ(version_after({"-o", "updater/next.json"}).first, 3);  // the live index.json beside it
    EXPECT_EQ(version_after({"--previous", "missing.json", "--manifest-version", "7"}).first, 7);
    EXPECT_EQ(version_after({"-o", "updater/index.json", "--manifest-version", "40"}).first, 40);
    EXPECT_EQ(version_after({"-o", "updater/index.json"}).first, 41);

    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--previous", "missing.json"},
         "--previous missing.json: no such file, so the new version is unknown"},
        {{"-o", "updater/index.json", "--manifest-version", "41"},
         "--manifest-version 41 is not above version 41"},
        {{"--previous", "updater/index.json", "--manifest-version", "3"},
         "--manifest-version 3 is not above"},
        {{"--previous", "broken.json"}, "broken.json is not a manifest"},
    };
    test::write_file(dir / "broken.json", "{");
    const auto live = test::read_file(dir / "updater/index.json");
    for (const auto& c : refused) {
        const auto o = run(c.args);
        EXPECT_EQ(o.code, 1) << c.says;
        EXPECT_THAT(o.err, HasSubstr(c.says));
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(test::read_file(dir / "updater/index.json"), live);
}

// Signed with two keys (a change of keys): two signatures inside, each by its key, and the .sig
// of launchers released before over the final file; "removed" from the manifest replaced, and
// the mirrors as given.
TEST_F(ManifestCli, SignsWithEveryKeyListsRemovedFilesAndMirrors) {
    const auto keygen = [&](const char* name) {
        const auto o = run_tool({"--keygen", name}, dir.path());
        EXPECT_EQ(o.code, 0) << o.err;
        return *base64_decode(o.out.substr(0, 44));
    };
    const auto old_key = keygen("old.pem"), new_key = keygen("new.pem");
    test::write_file(client / "data/b.pak", "b");
    ASSERT_EQ(run_tool({"-q", "-u", "http://x/", "-o", "index.json", "client"}, dir.path()).code, 0);
    fs::remove(client / "data/b.pak");
    const auto o = run_tool({"-u", "http://x/", "-o", "index.json", "--sign", "old.pem", "--sign", "new.pem",
                             "--mirror", "http://y/c/", "client"},
                            dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.err, HasSubstr(fmt::format(
                           "1 removed, written to index.json, signed by {}, {} (and index.json.sig)",
                           base64_encode(old_key), base64_encode(new_key))));
    const auto text = test::read_file(dir / "index.json");
    const auto inside = read_inline_signatures(text);
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->signatures.size(), 2u);
    EXPECT_TRUE(StoreKeys({old_key}).verify(inside->message, inside->signatures[0]));
    EXPECT_TRUE(StoreKeys({new_key}).verify(inside->message, inside->signatures[1]));
    EXPECT_TRUE(
        StoreKeys({old_key}).verify(text, *read_signature_file(test::read_file(dir / "index.json.sig"))));
    const auto manifest = nlohmann::json::parse(text);
    EXPECT_EQ(manifest["removed"],
              nlohmann::json::parse(R"([["data/b.pak", "92eb5ffee6ae2fec3ad71c777531578f"]])"));
    EXPECT_EQ(manifest["mirrors"], nlohmann::json::parse(R"(["http://y/c/"])"));
}

// The store's commands as an operator types them: publish prints the commands that check and
// switch the new release, and each step says what it did.
TEST_F(ManifestCli, PublishesSwitchesRollsBackAndPrunesAStore) {
    ASSERT_EQ(run_tool({"--keygen", "k.pem"}, dir.path()).code, 0);
    const auto tool = [&](const std::vector<std::string>& args) {
        auto o = run_tool(args, dir.path());
        EXPECT_EQ(o.code, 0) << o.err;
        return o;
    };
    auto o =
        tool({"--store", "my store", "--url", "https://cdn.example.org/lorv/", "--sign", "k.pem", "client"});
    EXPECT_THAT(o.out,
                testing::MatchesRegex("Check release 1 as the players' launchers will meet it, then make it "
                                      "live:\n  lorv-manifest --check "
                                      "https://cdn.example.org/lorv/updater/r1.json --key [A-Za-z0-9+/=]+\n"
                                      "  lorv-manifest --store 'my store' --switch r1\n"));
    EXPECT_THAT(o.err, HasSubstr("release 1 published: 2 files, 97.7 KB in "));
    EXPECT_THAT(o.err, HasSubstr("(0 hard-linked, 2 copied) into my store/client/r1; 0 removed;"));
    EXPECT_THAT(o.err, HasSubstr("; no release is live yet\n"));
    EXPECT_THAT(tool({"--store", "my store", "--switch", "r1"}).err, HasSubstr("release 1 is live: "));
    test::write_file(client / "runtime/LorvClient.exe", "MZ 2");
    o = tool({"--store", "my store", "-u", "https://cdn.example.org/lorv", "--sign", "k.pem", "client"});
    EXPECT_THAT(o.err, HasSubstr("(1 hard-linked from release 1, 1 copied)"));
    EXPECT_THAT(o.err,
                HasSubstr("0 block maps written; a player on release 1 (the live one) fetches 4.0 B with "
                          "them, 4.0 B without\n"));
    tool({"--store", "my store", "--switch", "r2"});
    EXPECT_THAT(tool({"--store", "my store", "--rollback", "r1", "--sign", "k.pem"}).err,
                HasSubstr("release 3 = release 1's files (2 hard-linked, 0 copied), 0 removed, good until "));
    EXPECT_THAT(tool({"--store", "my store", "--prune", "1"}).err,
                HasSubstr("removed releases 1, 2 (folders and manifests); releases kept: 3"));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--store", "my store", "--switch", "r3"}, "release 3 is not above the live release 3"},
        {{"--store", "my store", "--rollback", "r3"}, "release 3 is signed, and its files go live at once"},
    };
    for (const auto& c : refused) {
        o = run_tool(c.args, dir.path());
        EXPECT_EQ(o.code, 1) << c.says;
        EXPECT_THAT(o.err, HasSubstr(c.says));
    }
    // Another lorv-manifest at work on the store: this one stops before it writes anything.
    const ReleaseStore busy(dir / "my store");
    o = run_tool({"--store", "my store", "-u", "https://cdn.example.org/lorv", "client"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("another lorv-manifest is working on the store my store"));
    EXPECT_FALSE(fs::exists(dir / "my store/updater/r4.json"));
}

TEST(ProgressBar, LineShowsBarPercentCountsBytesAndSpeed) {
    ProgressBar bar(stderr, 10, 2048);
    EXPECT_EQ(bar.line(5, 1024, 2.0, 120),
              "[###############---------------]  50%  5/10 files  1.0 KB / 2.0 KB  512.0 B/s");
    EXPECT_EQ(bar.line(0, 0, 0.0, 120),
              "[------------------------------]   0%  0/10 files  0.0 B / 2.0 KB  0.0 B/s");
    ProgressBar empty_files(stderr, 4, 0);
    EXPECT_EQ(empty_files.line(1, 0, 1.0, 120).substr(0, 37), "[#######-----------------------]  25%");
}

// The line never reaches the terminal's last column: the bar narrows first, then the speed, the
// bytes and the files are left out; on the narrowest terminals only the percentage stays.
TEST(ProgressBar, LineFitsEveryTerminalWidth) {
    ProgressBar bar(stderr, 290, 184800000);
    const struct {
        int columns;
        const char* line;
    } cases[] = {
        {100, "[#############-----------------]  45%  131/290 files  79.3 MB / 176.2 MB  7.9 MB/s"},
        {80, "[############---------------]  45%  131/290 files  79.3 MB / 176.2 MB  7.9 MB/s"},
        {60, "[#######----------]  45%  131/290 files  79.3 MB / 176.2 MB"},
        {40, "[#######----------]  45%  131/290 files"},
        {18, "[####------]  45%"},
        {15, " 45%"},
        {3, " 4"},
    };
    for (const auto& c : cases) {
        const auto line = bar.line(131, 83200000, 10.0, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns));
    }
    EXPECT_EQ(ProgressBar::fitted("waiting for the server: attempt 3, next in 4 s", 20),
              "waiting for the ser");
}

}  // namespace
}  // namespace lorv::tools
