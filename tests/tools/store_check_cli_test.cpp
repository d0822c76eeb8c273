// lorv-manifest --check against a store served by nginx on 127.0.0.1 (gzip on for text, as
// many servers have it), run as an operator would run it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/test_support.h"
#include "tool_runner.h"
#include "update/md5.h"
#include "update/signed_manifest.h"
#include "update/store_signature.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

// The port is read from a file in the nginx fixture's folder. When the file is missing or empty
// the result is an empty string, which SetUp turns into a failure.
std::string nginx_port() {
    std::ifstream in(fs::path(LORV_TOOLS_NGINX) / "port");
    std::string port;
    in >> port;
    return port;
}

// A line break at the end of the text adds no empty last line, so the tests can compare the size
// of the result with the number of report lines they expect.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// (path, kind) of every finding of a --json report, in its order.
std::vector<std::pair<std::string, std::string>> kinds(const nlohmann::json& report) {
    // at() throws when a key is absent, so a report without "findings" breaks the test instead of
    // passing for one that found nothing.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : report.at("findings")) out.emplace_back(f.at("path"), f.at("kind"));
    return out;
}

// The tool's report holds none of the launcher's Portuguese words.
void expect_english(const std::string& report) {
    // The \b on both sides limits the match to whole words: "de" is not found inside "under", nor
    // "em" inside "them". The match is case-sensitive, so the words stand as the launcher writes
    // them.
    static const std::regex portuguese(
        R"(\b(em|de|nao|arquivos?|invalid[oa]|Tentativas|esgotadas|Falha|Erro|recusado|Assinatura|expirado|recebido)\b)");
    EXPECT_FALSE(std::regex_search(report, portuguese)) << report;
}

// A default-constructed iterator is the end of every listing, so a fresh one equals it only when
// the folder has no entries. A folder that does not exist throws.
bool is_empty_folder(const fs::path& dir) { return fs::directory_iterator(dir) == fs::directory_iterator(); }

// The manifest as an earlier lorv-manifest wrote it: entries without their sizes, which the
// launcher then probes.
void strip_sizes(const fs::path& manifest_file) {
    // An entry is a list [path, digest, size, ...], so index 2 is the size. The file is written
    // anew by dump(), which changes its bytes: this suits the unsigned manifest it is used on, and
    // a signed one would no longer verify.
    auto manifest = nlohmann::json::parse(test::read_file(manifest_file));
    for (auto& entry : manifest["files"]) entry.erase(2);
    test::write_file(manifest_file, manifest.dump());
}

// A folder under the served root, one per test, so tests may run side by side.
class StoreCheckCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without a server there is
        // one clear message instead of many failed requests. The folder is cleared because a run
        // that was cut short never reaches TearDown.
        port = nginx_port();
        ASSERT_FALSE(port.empty()) << "nginx fixture not running";
        fs::remove_all(site);
    }
    void TearDown() override { fs::remove_all(site); }

    // Address of a file under this test's folder: rel is relative to site and has no leading
    // slash. It works because the name of site's last folder is also the first part of the path
    // nginx serves.
    std::string url(const std::string& rel) const {
        return fmt::format("http://127.0.0.1:{}/{}/{}", port, site.filename().string(), rel);
    }
    // Runs the tool in the empty working folder with -q put first, which keeps the progress bar
    // out of the output. It returns the outcome unjudged, as many tests expect an exit code other
    // than 0.
    test::ToolOutcome check(std::vector<std::string> args) const {
        args.insert(args.begin(), "-q");
        return test::run_tool(args, work.path());
    }

    // Filled in by SetUp; url() gives no usable address before that.
    std::string port;
    // Named after the running test, which gtest already knows when it constructs the fixture. Test
    // names within a fixture are unique, so each test clears and deletes only its own folder.
    fs::path site =
        fs::path(LORV_TOOLS_NGINX) / "root" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    test::TempDir work;  // the operator's working folder: stays empty
};

// The order matters: the manifest is written from the good files and the store damaged afterwards,
// so the manifest lists digests that the served bytes no longer have. Putting the good bytes back
// must then be enough to pass, with the same manifest.
TEST_F(StoreCheckCli, NamesExactlyTheFilesThatWouldNotInstallThenPassesTheMendedStore) {
    const std::map<std::string, std::string> client{
        {"runtime/LorvClient.exe", test::random_bytes(50000, 1)},
        {"Texturas Novas/árvore 01.dds", test::random_bytes(70000, 2)},
        {"data/stale.pak", test::random_bytes(30000, 3)},
        {"data/gone.pak", test::random_bytes(20000, 4)},
        // Served compressed: the size probe gets no length.
        {"data/readme.txt", std::string(20000, 'x') + "\n"},
    };
    // The folder that is published is also the one nginx serves, so a change made here after
    // publishing plays the part of a bad upload.
    const auto store = site / "client";
    for (const auto& [path, bytes] : client) test::write_file(store / path, bytes);
    const auto published = test::run_tool(
        {"-q", "-u", url("client/"), "-o", (site / "index.json").string(), store.string()}, work.path());
    ASSERT_EQ(published.code, 0) << published.err;
    // Without this the sizes would come from the manifest, nothing would be probed, and the
    // compressed readme.txt would give no warning.
    strip_sizes(site / "index.json");

    // The upload went wrong: one file has other bytes, one is missing.
    const auto wrong = test::random_bytes(30000, 99);
    test::write_file(store / "data/stale.pak", wrong);
    // stale.pak keeps its length of 30000 bytes and only its content differs, so the digest alone
    // can give it away; gone.pak is answered with a 404.
    fs::remove(store / "data/gone.pak");

    const auto compressed =
        "data/readme.txt: warning: no Content-Length on the size probe (does the server compress?): "
        "players' progress and time left will be wrong";
    auto o = check({"--check", url("index.json")});
    EXPECT_EQ(o.code, 1) << o.err;
    // Files that would not install are findings, not errors of the tool: they go to standard
    // output and leave standard error empty.
    EXPECT_EQ(o.err, "");
    auto report = lines(o.out);
    // Two failures, one warning and the closing summary. Fatal, because the lines below index into
    // the report.
    ASSERT_EQ(report.size(), 4u) << o.out;
    EXPECT_EQ(report[0], "data/gone.pak: error status: HTTP 404 at " + url("client/data/gone.pak"));
    EXPECT_EQ(report[1], compressed);
    EXPECT_EQ(report[2], fmt::format("data/stale.pak: digest differs: manifest {}, served {}",
                                     Md5::hex_of(client.at("data/stale.pak")), Md5::hex_of(wrong)));
    // A pattern, as the time taken differs from run to run. The warning is counted apart and is
    // not among the files that would not install.
    EXPECT_THAT(report[3],
                MatchesRegex("lorv-manifest: 5 files, [0-9.]+ KB, 2 failures, 1 warning, [0-9.]+ s: "
                             "2 files would not install"));

    // The same store with two jobs and as JSON: the findings must come in the same order,
    // whichever transfer ends first.
    o = check({"--check", url("index.json"), "--json", "--jobs", "2"});
    EXPECT_EQ(o.code, 1) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_THAT(kinds(json), ElementsAre(std::pair{"data/gone.pak", "http_status"},
                                         std::pair{"data/readme.txt", "no_content_length"},
                                         std::pair{"data/stale.pak", "digest_differs"}));
    // The indexes follow the order checked just above: 0 is gone.pak, 1 readme.txt, 2 stale.pak.
    EXPECT_EQ(json["findings"][2]["served_digest"], Md5::hex_of(wrong));
    EXPECT_EQ(json["findings"][2]["expected_digest"], Md5::hex_of(client.at("data/stale.pak")));
    EXPECT_EQ(json["findings"][2]["url"], url("client/data/stale.pak"));
    EXPECT_EQ(json["findings"][0]["status"], 404);
    EXPECT_EQ(json["findings"][1]["severity"], "warning");
    EXPECT_EQ(json["store"], url("client/"));
    EXPECT_EQ(json["files"], 5);
    EXPECT_EQ(json["failures"], 2);
    EXPECT_EQ(json["warnings"], 1);
    EXPECT_EQ(json["would_install"], false);

    // Mended: the warning alone leaves the exit status at 0.
    test::write_file(store / "data/stale.pak", client.at("data/stale.pak"));
    test::write_file(store / "data/gone.pak", client.at("data/gone.pak"));
    o = check({"--check", url("index.json")});
    EXPECT_EQ(o.code, 0) << o.out;
    report = lines(o.out);
    ASSERT_EQ(report.size(), 2u) << o.out;
    EXPECT_EQ(report[0], compressed);
    EXPECT_THAT(report[1],
                MatchesRegex("lorv-manifest: 5 files, [0-9.]+ KB, 0 failures, 1 warning, [0-9.]+ s: "
                             "every file would install"));
    // None of the runs, publishing included, left a file in the folder they were started from:
    // what the check fetches is not kept there.
    EXPECT_TRUE(is_empty_folder(work.path()));
}

// With sizes in the manifest nothing is probed (so a compressing server costs no warning), and
// every size served is measured against the listed one: more bytes fail the file, as the
// launcher stops there; fewer only spoil players' progress.
TEST_F(StoreCheckCli, MeasuresServedSizesAgainstListedOnes) {
    const auto store = site / "client";
    test::write_file(store / "data/grown.pak", test::random_bytes(30000, 1));
    test::write_file(store / "data/shrunk.pak", test::random_bytes(30000, 2));
    test::write_file(store / "data/readme.txt", std::string(20000, 'x') + "\n");  // served compressed
    // Here the sizes stay in the manifest, unlike in the test above, so the compressed readme.txt
    // passes without a warning.
    ASSERT_EQ(
        test::run_tool({"-q", "-u", url("client/"), "-o", (site / "index.json").string(), store.string()},
                       work.path())
            .code,
        0);
    auto o = check({"--check", url("index.json")});
    EXPECT_EQ(o.code, 0) << o.out;
    // 30000 + 30000 + 20001 bytes make 80001, and divided by 1024 that is 78.1 KB. The total
    // therefore counts readme.txt unpacked, not as it travelled.
    EXPECT_THAT(o.out, HasSubstr("3 files, 78.1 KB, 0 failures, 0 warnings"));

    // One byte too many is already enough for a finding. The manifest is not written again, so it
    // still lists 30000 bytes for both files.
    const auto grown = test::random_bytes(30001, 1), shrunk = test::random_bytes(29000, 2);
    test::write_file(store / "data/grown.pak", grown);
    test::write_file(store / "data/shrunk.pak", shrunk);
    o = check({"--check", url("index.json"), "--json"});
    EXPECT_EQ(o.code, 1) << o.out;
    const auto report = nlohmann::json::parse(o.out);
    // Each file gets two findings, the digest first and then the size, so the size is reported
    // beside the digest and not in place of it.
    EXPECT_THAT(kinds(report), ElementsAre(std::pair{"data/grown.pak", "digest_differs"},
                                           std::pair{"data/grown.pak", "larger_than_listed"},
                                           std::pair{"data/shrunk.pak", "digest_differs"},
                                           std::pair{"data/shrunk.pak", "smaller_than_listed"}))
        << o.out;
    EXPECT_EQ(
        report["findings"][1]["message"],
        "larger than its listed size (the manifest lists 30000 bytes, the store serves 30001): the launcher "
        "stops there and fails the file");
    // Only the size finding is a warning; shrunk.pak gets a finding for its digest as well.
    EXPECT_EQ(report["findings"][3]["severity"], "warning");
    EXPECT_TRUE(is_empty_folder(work.path()));
}

// The store's key made once, the manifest signed with it, and the check verifying as the
// launchers with that key will: a signature by another key, a manifest changed after signing,
// no signature, or an expired manifest would not get past them.
TEST_F(StoreCheckCli, KeygenSignAndVerifyRoundTrip) {
    // The keys have a folder of their own: in the working folder they would spoil the last check
    // of this test, and under site nginx would serve the private key.
    const test::TempDir keys;
    const auto keygen = [&](const std::string& name) {
        const auto o = test::run_tool({"--keygen", (keys / name).string()}, work.path());
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out.size(), 45u) << o.out;  // base64 of 32 bytes and a line break
        // 32 bytes are 11 groups of up to three, each written as 4 characters: 44 in all, the last
        // being padding. Cutting there drops the line break, so the text can be passed to --key as
        // it is.
        return o.out.substr(0, 44);
    };
    const auto key = keygen("store.pem"), other = keygen("other.pem");
    ASSERT_NE(key, other);
    test::write_file(site / "client/a.bin", test::random_bytes(5000, 1));
    // The extra options go in before the folder, which stays the last argument. The ASSERT inside
    // ends only this lambda: the test itself goes on after a failed publish.
    const auto publish = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"-q",
                                      "-u",
                                      url("client/"),
                                      "-o",
                                      (site / "index.json").string(),
                                      "--sign",
                                      (keys / "store.pem").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((site / "client").string());
        const auto o = test::run_tool(args, work.path());
        ASSERT_EQ(o.code, 0) << o.err;
    };
    publish({});
    ASSERT_TRUE(fs::exists(site / "index.json.sig"));
    const auto signed_text = test::read_file(site / "index.json");
    // Returns the exit code and the kind of the first finding, or an empty string when there is
    // none. Both are compared together, so a right exit code for the wrong reason still fails.
    // Each report is also searched for Portuguese words.
    const auto kind_of = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"--check", url("index.json"), "--json"};
        all.insert(all.end(), args.begin(), args.end());
        const auto o = check(all);
        expect_english(o.out);
        const auto report = nlohmann::json::parse(o.out);
        return std::pair{o.code, report["findings"].empty()
                                     ? std::string()
                                     : report["findings"][0]["kind"].get<std::string>()};
    };
    // The signature is good for the key that made it and for no other, and with several keys one
    // that fits is enough, whatever its place in the list.
    EXPECT_EQ(kind_of({"--key", key}), (std::pair{0, std::string()}));
    EXPECT_EQ(kind_of({"--key", other}), (std::pair{1, std::string("signature_invalid")}));
    EXPECT_EQ(kind_of({"--key", other, "-k", key}), (std::pair{0, std::string()}));  // a key being replaced
    EXPECT_EQ(kind_of({}), (std::pair{0, std::string()}));  // without a key nothing is asked of the signature

    // The signed text changed: the signatures inside no longer verify (the .sig is not read then).
    test::write_file(site / "index.json", "{ " + signed_text.substr(1));
    // Only a blank after the opening brace was added, so the JSON still means the same: the
    // signature covers the bytes, not the values.
    EXPECT_EQ(kind_of({"--key", key}), (std::pair{1, std::string("signature_invalid")}));
    // Without signatures inside, the launcher looks for the .sig beside it.
    test::write_file(site / "index.json", read_inline_signatures(signed_text).value().message);
    // The message is the manifest with its signatures taken out. The .sig was made over the text
    // that had them, so if it stayed there would be a signature that does not fit instead of none.
    fs::remove(site / "index.json.sig");
    EXPECT_EQ(kind_of({"--key", key}), (std::pair{1, std::string("signature_missing")}));

    // lorv-manifest refuses to write an expired manifest, so the test writes one as a store frozen
    // on an old manifest serves it: signed by the key, and long past its expiry.
    {
        auto message = read_inline_signatures(signed_text).value().message;
        // The text searched for is 12 characters long, so adding 12 gives the place of the first
        // digit of the date. The old and new dates both take 20 characters, as in
        // 2020-01-01T00:00:00Z.
        const auto expires = message.find("\"expires\": \"") + 12;
        message.replace(expires, 20, "2020-01-01T00:00:00Z");
        // Signing comes after the date is changed, and with the same key the launchers have. In
        // the other order the signature would fail first and the expiry would not be what is
        // tested.
        const auto store_key = SigningKey::from_pem(test::read_file(keys / "store.pem"));
        const auto expired = sign_inline(message, {store_key});
        test::write_file(site / "index.json", expired);
        // Made over the text that already holds the inner signature, as the detached signature
        // covers the whole file as served.
        test::write_file(site / "index.json.sig", signature_file_text(store_key.sign(expired)));
    }
    // The kind is "expired" and not "signature_invalid", which shows that the signature was
    // accepted and the date alone is refused.
    EXPECT_EQ(kind_of({"--key", key}), (std::pair{1, std::string("expired")}));
    EXPECT_THAT(check({"--check", url("index.json"), "--key", key}).out,
                HasSubstr("expired on 2020-01-01T00:00:00Z: launchers with the store's key refuse it"));
    EXPECT_TRUE(is_empty_folder(work.path()));
}

TEST_F(StoreCheckCli, ShowsAProgressBarOnATerminalUnlessQuiet) {
    test::write_file(site / "client/a.bin", test::random_bytes(100000, 1));
    test::write_file(site / "client/b.bin", test::random_bytes(100000, 2));
    ASSERT_EQ(test::run_tool({"-q", "-u", url("client/"), "-o", (site / "index.json").string(),
                              (site / "client").string()},
                             work.path())
                  .code,
              0);
    // Does not go through check(), which would add -q and hide the bar. With -e script passes on
    // the exit code of the tool, so the 0 expected below is the tool's own. The options are pasted
    // into a shell command line and must need no quoting.
    const auto screen = [&](const std::string& options) {
        // script(1) gives the tool a terminal; its typescript goes outside the working folder.
        test::TempDir out;
        test::ChildProcess tool(
            {"/usr/bin/script", "-q", "-e", "-c",
             test::bin_path("lorv-manifest").string() + " " + options + " --check " + url("index.json"),
             (out / "typescript").string()},
            work.path());
        EXPECT_EQ(tool.wait(), 0);
        return test::read_file(out / "typescript");
    };
    auto text = screen("");
    // The carriage return takes the bar back to the start of its line to be drawn over; this is
    // its last state, with both files done.
    EXPECT_THAT(text, testing::ContainsRegex("\r\\[#+\\] 100%  2/2 files"));
    // Two files of 100000 bytes are 200000, which divided by 1024 gives 195.3 KB.
    EXPECT_THAT(text, HasSubstr("2 files, 195.3 KB, 0 failures, 0 warnings"));
    text = screen("-q");
    // -q takes away the bar only: the summary is still printed.
    EXPECT_THAT(text, testing::Not(HasSubstr("\r[")));
    EXPECT_THAT(text, HasSubstr("every file would install"));
    EXPECT_TRUE(is_empty_folder(work.path()));
}

// Entries judged by the launcher's rules before any request, and files reached through a
// redirect, as the launcher follows them.
TEST_F(StoreCheckCli, JudgesEveryEntryByTheLaunchersRules) {
    // The two contents differ in length, 1000 and 2000 bytes, so the byte total further down tells
    // which files were fetched.
    const auto a = test::random_bytes(1000, 1);
    const auto b = test::random_bytes(2000, 2);
    for (const auto& name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"})
        test::write_file(site / "client/data" / name, name[0] == 'b' ? b : a);
    std::string upper = Md5::hex_of(b);
    // toupper takes an int and is undefined for negative values, hence the unsigned char
    // parameter.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // nlohmann::json turns a braced list into an object when every element is a pair that starts
    // with a string. The outer list relies on that. "files" must stay a list, and does so because
    // of the 42 and the entry of three elements: take both away and it would become an object.
    const nlohmann::json manifest{
        {"url", fmt::format("http://127.0.0.1:{}/moved/{}/client", port, site.filename().string())},
        {"version", 1},
        {"expires", "2999-01-01T00:00:00Z"},
        {"files",
         {
             {"data/a.bin", Md5::hex_of(a)},
             {"DATA/A.BIN", Md5::hex_of(a)},       // the same file where players' installs live
             {"data/a.bin.part", Md5::hex_of(a)},  // the temporary file of data/a.bin
             {"data/b.bin", upper},
             {"../data/b.bin", Md5::hex_of(b)},
             {"/etc/passwd", Md5::hex_of(b)},
             {"C:data/b.bin", Md5::hex_of(b)},
             {"data/c.bin", ""},
             {"data/d.bin", nullptr},
             {"data/e.bin", Md5::hex_of(a), "further elements are ignored"},
             42,
             {"data/f.bin", 5},
         }}};
    test::write_file(site / "index.json", manifest.dump());

    const auto o = check({"--check", url("index.json"), "--json"});
    EXPECT_EQ(o.code, 1) << o.err;
    const auto report = nlohmann::json::parse(o.out);
    // Findings follow the order of the manifest's entries. Of the twelve entries a.bin and e.bin
    // have none. An entry without a usable path is named by its position counted from 0, so the
    // 42, the eleventh, is files[10].
    EXPECT_THAT(
        kinds(report),
        ElementsAre(std::pair{"DATA/A.BIN", "collision"}, std::pair{"data/a.bin.part", "collision"},
                    std::pair{"data/b.bin", "upper_case_digest"}, std::pair{"../data/b.bin", "unsafe_path"},
                    std::pair{"/etc/passwd", "unsafe_path"}, std::pair{"C:data/b.bin", "unsafe_path"},
                    std::pair{"data/c.bin", "no_digest"}, std::pair{"data/d.bin", "no_digest"},
                    std::pair{"files[10]", "malformed_entry"}, std::pair{"files[11]", "malformed_entry"}))
        << o.out;
    // Entries that were refused or malformed count as files too.
    EXPECT_EQ(report["files"], 12);
    // c.bin and d.bin are in the sum: an entry without a digest is still fetched, though there is
    // nothing to compare it with.
    EXPECT_EQ(report["bytes"], 4 * 1000 + 2000);  // a, b, c, d, e: the refused entries are not fetched
    const auto text = check({"--check", url("index.json")}).out;
    expect_english(text);
    EXPECT_THAT(text,
                HasSubstr("DATA/A.BIN: collides with another entry: the same file on Windows as data/a.bin, "
                          "listed before it"));
    EXPECT_THAT(text,
                HasSubstr("data/a.bin.part: collides with another entry: the temporary file of data/a.bin"));
    EXPECT_THAT(text, HasSubstr(fmt::format("data/b.bin: digest in upper case, which never verifies (the "
                                            "launcher compares digests exactly): manifest {}, served {}",
                                            upper, Md5::hex_of(b))));
    EXPECT_THAT(text, HasSubstr("files[10]: malformed entry, at which every update stops: not a list [path, "
                                "digest, ...]"));
    EXPECT_THAT(text, HasSubstr("data/d.bin: warning: null digest: a new install skips the file"));
    // Two collisions, one upper-case digest, three unsafe paths and two malformed entries make the
    // 8 failures; the two entries without a digest are the warnings.
    EXPECT_THAT(text, HasSubstr("8 failures, 2 warnings"));
    EXPECT_THAT(text, HasSubstr("every update would stop at a malformed entry"));
    EXPECT_TRUE(is_empty_folder(work.path()));
}

TEST_F(StoreCheckCli, AManifestTheLauncherCannotUseIsOneClearFailure) {
    // One row for each way the manifest itself can fail. There is no entry to blame, so the
    // finding is named by the address of the manifest, and the report is that one line and the
    // summary.
    const struct {
        const char* body;  // nullptr: no manifest at all
        std::string says;
    } cases[] = {
        {"<html>not json</html>",
         "invalid manifest: " + url("index.json") + ": not valid JSON (it breaks at byte 1)"},
        {R"({"files": []})", "invalid manifest: not a JSON object with \"url\" and \"files\""},
        {R"({"url": "http://x/", "files": {}})", "invalid manifest: its \"files\" is not a list"},
        {R"({"url": "ftp://x/", "files": [["a", ""]]})",
         "invalid manifest: its \"url\" is not an http:// or https:// address: \"ftp://x/\""},
        {nullptr, "error status: HTTP 404 at " + url("index.json")},
    };
    for (const auto& c : cases) {
        // Clears what the row before left behind; without it the last row, which writes nothing,
        // would be served the old manifest instead of a 404.
        fs::remove_all(site);
        if (c.body != nullptr) test::write_file(site / "index.json", c.body);
        const auto o = check({"--check", url("index.json")});
        EXPECT_EQ(o.code, 1) << c.says;
        expect_english(o.out);
        const auto report = lines(o.out);
        ASSERT_EQ(report.size(), 2u) << o.out;
        EXPECT_THAT(report[0], testing::StartsWith(url("index.json") + ": " + c.says));
        EXPECT_THAT(report[1], HasSubstr("1 failure, 0 warnings"));
        EXPECT_THAT(report[1], HasSubstr("no update would get past the manifest"));
    }
    // Nothing to fetch: the store's address is never read, as in the launcher.
    test::write_file(site / "index.json",
                     R"({"url": null, "files": [], "version": 1, "expires": "2999-01-01T00:00:00Z"})");
    const auto o = check({"--check", url("index.json")});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_THAT(o.out, HasSubstr("0 files, 0.0 B, 0 failures, 0 warnings"));
    EXPECT_TRUE(is_empty_folder(work.path()));
}

// The check's own options from the command line: a previous manifest leaves its unchanged files
// unfetched, the live manifest named with --live is compared with, and neither goes without
// --check.
TEST_F(StoreCheckCli, ChangedSinceAndLiveFromTheCommandLine) {
    test::write_file(site / "client/a.bin", test::random_bytes(3000, 1));
    test::write_file(site / "client/b.bin", test::random_bytes(3000, 2));
    // Publishes the client folder as it stands at the call, so two manifests differ only if the
    // folder changed in between. The target's folder is created first, as updater/ does not exist
    // yet.
    const auto publish = [&](const fs::path& file, const std::string& version) {
        fs::create_directories(file.parent_path());
        const auto o = test::run_tool({"-q", "-u", url("client/"), "--manifest-version", version, "-o",
                                       file.string(), (site / "client").string()},
                                      work.path());
        ASSERT_EQ(o.code, 0) << o.err;
    };
    const test::TempDir before;
    publish(before / "r3.json", "3");
    // Changed between the two manifests at the same length, so only its digest tells r4.json from
    // r3.json.
    test::write_file(site / "client/b.bin", test::random_bytes(3000, 3));
    publish(site / "updater/r4.json", "4");
    // The same version as r4.json, so the live manifest is already at 4 and publishing r4.json
    // would bring nothing newer.
    publish(site / "updater/index.json", "4");

    // No --live is given, yet the report has a live version: it comes from the index.json beside
    // r4.json. a.bin is unchanged since r3.json, so only the 3000 bytes of b.bin are fetched. The
    // one failure is the version, as 4 is not above 4.
    auto o = check(
        {"--check", url("updater/r4.json"), "--changed-since", (before / "r3.json").string(), "--json"});
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["unchanged"], 1);
    EXPECT_EQ(report["fetched"], 1);
    EXPECT_EQ(report["bytes"], 3000);
    EXPECT_EQ(report["live"]["version"], 4);
    EXPECT_THAT(kinds(report), ElementsAre(std::pair{url("updater/r4.json"), "version_not_above_live"}));

    test::write_file(site / "staging/index.json", R"({"url": "http://x/", "files": [], "version": 3})");
    // The manifest named with --live takes the place of the index.json beside r4.json: 4 is above
    // its 3, so the same manifest now passes.
    o = check({"--check", url("updater/r4.json"), "--live", url("staging/index.json")});
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr("2 files, "));

    for (const auto& option : {"--live", "--changed-since", "--cacert"}) {
        // The rest of the command line is a normal publish and "x" is just a value for the option.
        // The exit code is 2 for a wrong command line, against 1 for a check that fails.
        o = test::run_tool({option, "x", "-u", url("client/"), (site / "client").string()}, work.path());
        EXPECT_EQ(o.code, 2);
        EXPECT_THAT(o.err, HasSubstr(std::string(option) + " goes with --check"));
    }
    // A previous manifest that cannot be read stops the run with a message on standard error,
    // rather than being taken as one with no files in common.
    o = check({"--check", url("updater/r4.json"), "--changed-since", (before / "none.json").string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, HasSubstr("--changed-since: cannot read the previous manifest"));
    EXPECT_THAT(o.err, HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace lorv
