// The store check against scripted servers: what the network does to a file, sorted into the
// launcher's reasons, without sleeping through the retry waits.
#include "tools/manifest/store_check.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/text.h"
#include "support/block_maps.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/block_map.h"
#include "update/md5.h"

namespace lorv::tools {
namespace {

// A block map of `file`, in blocks of 1 KiB.
std::string map_of(const std::string& file) { return test::block_map_of(file, 1024); }

using Kind = Finding::Kind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// A manifest as lorv-manifest writes it: a version, and an expiry a month away.
std::string manifest_text(const std::string& store, const nlohmann::json& files, std::uint64_t version = 1) {
    // Thirty days keeps these manifests clear of the expiry findings that other tests would
    // otherwise have to list: JudgesExpiryWithoutTheKey shows a warning at 3.5 days left and none
    // at 8. The clock is floored to whole seconds because the expiry is written as text and read
    // back.
    const auto expires =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30);
    // Each inner pair starts with a string, so the JSON library reads the braced list as an object
    // with four keys, not as an array of arrays. `files` is passed through as it is, so a caller
    // decides whether an entry carries a size or options.
    return nlohmann::json{
        {"url", store}, {"version", version}, {"expires", utc_text(expires)}, {"files", files}}
        .dump();
}

// Words of the launcher's own texts, which never belong in the tool's English ones.
void expect_english(const CheckReport& report) {
    // The regex is built once and shared by the calls. The \b on both sides makes the short words
    // match as whole words, so "de" is caught and "decoded" is not. It is case-sensitive, and it
    // runs over the whole message, addresses included, so a path segment such as "/de/" in a
    // test's address would trip it.
    static const std::regex portuguese(
        R"(\b(em|de|nao|arquivos?|invalid[oa]|Tentativas|esgotadas|Falha|Erro|recusado|Assinatura|expirado|recebido|Manifest\b [a-z]+o)\b)");
    for (const auto& f : report.findings)
        EXPECT_FALSE(std::regex_search(f.message(), portuguese)) << f.path << ": " << f.message();
}

// Flattens a report to path and kind, in the report's own order. Callers compare with ElementsAre,
// so they fix the order and the exact number of findings too: a surplus warning fails them just as
// a missing failure does.
std::vector<std::pair<std::string, Kind>> kinds(const CheckReport& report) {
    std::vector<std::pair<std::string, Kind>> out;
    for (const auto& f : report.findings) out.emplace_back(f.path, f.kind);
    return out;
}

// The session gets a retry policy whose wait function records the seconds instead of sleeping, and
// the manifest's address points at a port where nothing listens. One run then shows the retry
// schedule, the single finding, the text, the JSON and the exit status.
TEST(StoreCheck, AnUnreachableServerIsOneFailureAfterTheLaunchersRetries) {
    std::mutex mutex;
    std::vector<double> waits;
    SessionOptions options;
    // The callback stands in for the sleep, so the 30 seconds of waits in the schedule cost no
    // time. It writes to a vector owned by this test, and the lock keeps that right whichever
    // thread the retries run on.
    options.retry = RetryPolicy([&](RetryPolicy::Seconds s) {
        std::lock_guard lock(mutex);
        waits.push_back(s.count());
    });
    const auto url = fmt::format("http://127.0.0.1:{}/updater/index.json", test::closed_port());
    CheckProgress progress;
    const auto report = StoreCheck(std::make_shared<HttpSession>(options), 5).run(url, progress);

    // The values are whole numbers of seconds, which doubles hold exactly, so comparing them with
    // == is sound. A changed schedule in the launcher's policy shows up here.
    EXPECT_EQ(waits, (std::vector<double>{0, 2, 4, 8, 16}));  // the launcher's schedule, not slept
    // A finding about the manifest itself has the manifest's address as its path. That is why the
    // text below holds the address twice: first as the finding's path, then inside its message.
    EXPECT_THAT(kinds(report), ElementsAre(std::pair{url, Kind::Unreachable}));
    EXPECT_FALSE(report.would_install());
    const auto text = report_text(report);
    EXPECT_THAT(text, StartsWith(url + ": unreachable: " + url + ": "));
    EXPECT_THAT(text, HasSubstr("Couldn't connect to server, retries used up"));
    EXPECT_THAT(text, HasSubstr("lorv-manifest: 0 files, 0.0 B, 1 failure, 0 warnings, "));
    EXPECT_THAT(text, HasSubstr("the manifest could not be reached"));
    EXPECT_TRUE(report.unreachable());
    EXPECT_EQ(check_exit_status(report), 3);
    const auto json = nlohmann::json::parse(report_json(report));
    // The store's address is read from the manifest, which did not arrive, so there is none to
    // report. The finding's status is null for a like reason: no HTTP reply came, so there is no
    // code to give.
    EXPECT_EQ(json["store"], nullptr);
    EXPECT_EQ(json["unreachable"], true);
    EXPECT_EQ(json["findings"][0]["kind"], "unreachable");
    EXPECT_EQ(json["findings"][0]["url"], url);
    EXPECT_EQ(json["findings"][0]["status"], nullptr);
    expect_english(report);
}

// A manifest whose store answers nothing at all, for any file: as unreachable as a manifest
// that cannot be fetched (exit status 3), unlike a store that answers with errors (1).
TEST(StoreCheck, AStoreThatNeverAnswersIsUnreachableOneThatAnswersErrorsIsNot) {
    // Both rows use the same three entries and differ in the store's address alone. With the store
    // down the two fetches meet a closed port and the exit status is 3. With it up they get 404
    // and the status is 1.
    const struct {
        bool store_up;
        int exit_status;
        const char* verdict;
    } cases[] = {{false, 3, "the store could not be reached"}, {true, 1, "3 files would not install"}};
    for (const auto& c : cases) {
        test::TestServer server;
        server.script("/files/a.bin", {{404, "no"}});
        server.script("/files/b.bin", {{404, "no"}});
        // The manifest comes from the running server in both cases, and just the store's address
        // inside it changes. The failure therefore lies with the store and not with the manifest,
        // which is what separates this from the unreachable manifest above.
        const auto store = c.store_up ? server.url("/files/")
                                      : fmt::format("http://127.0.0.1:{}/files/", test::closed_port());
        // json::array keeps the outer list an array. A plain braced list of pairs that each start
        // with a string would turn into an object keyed by file name. The third entry climbs out
        // of the install folder with "..", so it fails on its path alone.
        const auto files = nlohmann::json::array({nlohmann::json::array({"a.bin", std::string(32, 'a')}),
                                                  nlohmann::json::array({"b.bin", std::string(32, 'b')}),
                                                  nlohmann::json::array({"../c.bin", std::string(32, 'c')})});
        server.script("/index.json", {{200, manifest_text(store, files)}});
        server.start();
        CheckProgress progress;
        const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/index.json"), progress);
        // Two of the three entries are asked for, whether or not the store replies: `fetched`
        // counts attempts, not successes. The third still counts as a failure, which gives "3
        // files would not install" when the store is up.
        EXPECT_EQ(report.fetched, 2u);
        EXPECT_EQ(check_exit_status(report), c.exit_status) << report_text(report);
        EXPECT_THAT(report_text(report), HasSubstr(c.verdict));
        const auto json = nlohmann::json::parse(report_json(report));
        EXPECT_EQ(json["findings"][2]["url"], nullptr) << "an unsafe path is never fetched";
        EXPECT_EQ(json["findings"][0]["url"], store + "a.bin") << "the address fetched";
        EXPECT_EQ(json["findings"][0]["status"], c.store_up ? nlohmann::json(404) : nlohmann::json());
    }
}

// Windows takes names of up to 255 characters, the ".part" included, and paths as long as the
// launcher's extended-length paths allow: a longer one would fail on every player's machine.
TEST(StoreCheck, ANameTooLongForWindowsFailsWithoutAFetch) {
    test::TestServer server;
    // The two names sit on either side of the limit once ".part" adds its 5 characters: 250 + 5 =
    // 255 still fits, while 251 + 5 = 256 is one too many. Both are plain file names, so the
    // name's length is tested and not its folder's.
    const std::string fits(250, 'a');
    const std::string too_long(251, 'b');
    server.script("/files/" + fits, {{200, "x"}});
    const auto files = nlohmann::json::array({nlohmann::json::array({fits, Md5::hex_of("x")}),
                                              nlohmann::json::array({too_long, Md5::hex_of("y")})});
    server.script("/index.json", {{200, manifest_text(server.url("/files/"), files)}});
    server.start();
    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/index.json"), progress);
    EXPECT_EQ(report.fetched, 1u);
    // Contains leaves room for other findings in the report, but the JSON check at the end reads
    // index 0, so this finding has to come first.
    EXPECT_THAT(kinds(report), testing::Contains(std::pair{too_long, Kind::PathTooLong}));
    EXPECT_THAT(
        report_text(report),
        HasSubstr(too_long + ": too long for Windows: \"" + too_long +
                  "\" is 256 characters long with its \".part\", more than the 255 of a name on Windows"));
    EXPECT_EQ(nlohmann::json::parse(report_json(report))["findings"][0]["kind"], "path_too_long");
}

// The check takes the manifest as the launcher's own client does: one past MAX_MANIFEST_BYTES,
// which every launcher refuses, fails the check too, and nothing of the store is fetched.
TEST(StoreCheck, AManifestPastTheLaunchersLimitWouldNotInstall) {
    // Lowering the limit to 1 MiB, which is 1048576 bytes, lets a manifest of moderate size go
    // past it. The same number appears in the message expected below, so the two must change
    // together.
    test::ScopedConfig config{{{"MAX_MANIFEST_BYTES", 1024 * 1024}}};
    test::TestServer server;
    auto files = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i)  // 56 bytes each
        files.push_back(nlohmann::json::array({fmt::format("data/file{:06}.bin", i), std::string(32, 'a')}));
    const auto manifest = manifest_text(server.url("/files/"), files);
    // Guards the premise: if the entries were made shorter or fewer, the manifest could slip under
    // the limit and the test would no longer exercise the refusal. It is an ASSERT because the
    // rest means nothing without it.
    ASSERT_GT(manifest.size(), 1024u * 1024);
    server.script("/index.json", {{200, manifest}});
    server.start();
    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/index.json"), progress);
    EXPECT_THAT(kinds(report), ElementsAre(std::pair{server.url("/index.json"), Kind::InvalidManifest}));
    EXPECT_THAT(
        report_text(report),
        HasSubstr(
            "invalid manifest: larger than the launchers' limit of 1048576 bytes (MAX_MANIFEST_BYTES)"));
    EXPECT_FALSE(report.would_install());
    // The files' entries are well formed and their store is this same server, so a check that went
    // on after the refusal would leave hits under /files/ here.
    for (const auto& hit : server.hits()) EXPECT_EQ(hit.path, "/index.json") << "nothing of the store";
}

// One manifest lists six files with the same digest, and each is served in its own way. Three end
// as failures, two as warnings and one without a finding. The counts, the progress, the text and
// the JSON are then read from that single run.
TEST(StoreCheck, SortsWhatTheStoreDoesIntoTheLaunchersReasons) {
    const auto body = test::pattern(40000, 1);
    const auto digest = Md5::hex_of(body);
    test::TestServer server;
    // The HTTP library sends HEAD requests to the handlers registered with Get, so one handler
    // sees both the size probe and the download and can answer them differently by looking at
    // req.method. The two "probe" files below rely on this.
    const auto file = [&](const std::string& name, httplib::Server::Handler handler) {
        server.server().Get("/files/" + name, std::move(handler));
    };
    file("ok.bin", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    // 503 and 404 are sorted apart: a 503 is retried until the retries run out and then counts as
    // unreachable, while a 404 is a definite answer and is reported as an error status at once.
    server.script("/files/busy.bin", {{503, "busy"}});
    server.script("/files/gone.bin", {{404, "no such file"}});
    file("dropped.bin", [body](const httplib::Request&, httplib::Response& res) {
        // The reply announces 40000 bytes. The first call, at offset 0, writes 20000 of them. The
        // next call arrives with offset 20000 and returns false, which ends the reply short, so
        // the client sees a broken transfer and not a smaller file.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // the connection drops halfway
                                     sink.write(body.data(), body.size() / 2);
                                     return true;
                                 });
    });
    file("probe-fails.bin", [body](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") {
            res.status = 500;
            return;
        }
        res.set_content(body, "application/octet-stream");
    });
    // The probe is told 100 bytes and the download brings all 40000 with the right digest. The
    // file installs, so the disagreement is a warning about the players' progress display and not
    // a failure.
    file("probe-lies.bin", [body](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method == "HEAD" ? body.substr(0, 100) : body, "application/octet-stream");
    });
    nlohmann::json files = nlohmann::json::array();
    // The entries have no size, which is what makes the check probe each file with a HEAD first.
    // With a size listed, the "probe" files would not show their faults:
    // ChangedSinceFetchesOnlyNewAndChangedFiles sees GET requests alone for its sized entries.
    for (const auto& name :
         {"ok.bin", "busy.bin", "gone.bin", "dropped.bin", "probe-fails.bin", "probe-lies.bin"})
        files.push_back({name, digest});
    // The store's address has no slash at its end here, unlike in the other tests. The files are
    // still fetched below /files/, so the check joins the two itself, while report.store_url keeps
    // the address as the manifest wrote it.
    server.script("/index.json", {{200, manifest_text(server.url("/files"), files)}});
    server.start();

    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 3).run(server.url("/index.json"), progress);
    // The findings follow the manifest's order, whatever order the downloads ended in. The
    // index-based checks below depend on that: 0 is busy.bin, 1 is gone.bin and 4 is
    // probe-lies.bin.
    EXPECT_THAT(kinds(report),
                ElementsAre(std::pair{"busy.bin", Kind::Unreachable}, std::pair{"gone.bin", Kind::HttpStatus},
                            std::pair{"dropped.bin", Kind::TransferFailed},
                            std::pair{"probe-fails.bin", Kind::SizeProbeFailed},
                            std::pair{"probe-lies.bin", Kind::SizeMismatch}));
    EXPECT_EQ(report.findings[0].message(),
              "unreachable: " + server.url("/files/busy.bin") + ": HTTP 503, retries used up");
    EXPECT_EQ(report.findings[1].message(), "error status: HTTP 404 at " + server.url("/files/gone.bin"));
    EXPECT_EQ(report.findings[4].message(),
              "the size probe says 100 bytes, the download brought 40000: players' progress and time left "
              "will be wrong");
    // The failures are busy.bin, gone.bin and dropped.bin. The two probe findings are warnings,
    // since those files arrive whole and with the right digest.
    EXPECT_EQ(report.failures(), 3u);
    EXPECT_EQ(report.warnings(), 2u);
    EXPECT_EQ(report.files, 6u);
    EXPECT_EQ(report.store_url, server.url("/files"));
    // Every file downloaded was counted; the error pages were not.
    EXPECT_EQ(report.bytes, 3 * body.size() + body.size() / 2);
    // The progress counts files dealt with, not files that passed, so it reaches 6 of 6 despite
    // the failures. Otherwise a progress display would stop short of its total whenever a file
    // failed.
    EXPECT_EQ(progress.files, 6u);
    EXPECT_EQ(progress.files_total, 6u);
    EXPECT_EQ(progress.probed, 6u);
    EXPECT_EQ(progress.phase, CheckProgress::Phase::Downloading);
    EXPECT_EQ(progress.bytes, report.bytes);
    EXPECT_FALSE(report.unreachable()) << "most of the store answered";
    EXPECT_EQ(check_exit_status(report), 1);
    expect_english(report);

    // For programs, each finding's facts stand in fields of their own.
    const auto json = nlohmann::json::parse(report_json(report));
    const auto& gone = json["findings"][1];
    EXPECT_EQ(gone["path"], "gone.bin");
    EXPECT_EQ(gone["kind"], "http_status");
    EXPECT_EQ(gone["status"], 404);
    EXPECT_EQ(gone["url"], server.url("/files/gone.bin"));
    EXPECT_EQ(gone["expected_digest"], nullptr);
    EXPECT_EQ(json["findings"][0]["status"], nullptr) << "503 until the retries ran out: no answer";
    EXPECT_EQ(json["findings"][4]["url"], server.url("/files/probe-lies.bin"));
}

// A program's mark passes; options the launcher cannot read are a warning, since it then
// installs a program as data, which on Linux does not run.
TEST(StoreCheck, EntryOptionsTheLauncherReadsPassThoseItIgnoresWarn) {
    const auto body = test::pattern(1000, 2);
    const auto digest = Md5::hex_of(body);
    test::TestServer server;
    // One route serves the same 1000 bytes for every path below /files/, so digest and size hold
    // for all four entries and the options are the only thing left to find fault with.
    server.server().Get(R"(/files/(.*))", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    // An entry is read by position: path, digest, size, options. The helper's null holds the place
    // of a size it does not list, so that the options stay fourth. "yes" is a string where a
    // boolean is expected, which is what makes the third entry's options unreadable.
    const auto files = nlohmann::json::array({
        {"runtime/client.exe", digest, body.size(), {{"executable", true}}},
        {"runtime/helper", digest, nullptr, {{"executable", true}}},
        {"runtime/odd.exe", digest, body.size(), {{"executable", "yes"}}},
        {"data/plain.bin", digest, body.size()},
    });
    server.script("/index.json", {{200, manifest_text(server.url("/files/"), files)}});
    server.start();

    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/index.json"), progress);
    EXPECT_THAT(kinds(report), ElementsAre(std::pair{"runtime/odd.exe", Kind::IgnoredOptions}));
    EXPECT_EQ(
        report.findings.at(0).message(),
        R"(options the launcher ignores ({"executable":"yes"}): it installs the file as data, not as a )"
        R"(program (write {"executable": true}))");
    EXPECT_EQ(nlohmann::json::parse(report_json(report))["findings"][0]["kind"], "ignored_options");
    EXPECT_EQ(check_exit_status(report), 0);
}

// Takes fractions and negative values: 0.5 gives 43200 seconds from now and -1 gives a moment
// 86400 seconds ago. Both parts are whole seconds, so the result survives being written as text.
UtcSeconds in_days(double days) {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(days * 86400));
}

// The summary counts files: one file with two failures is one file that would not install, and
// a file with a warning beside it is no second one.
TEST(StoreCheck, CountsFilesNotFindings) {
    // The served text is 25 bytes against the 12 listed, so wrong.bin fails twice, by digest and
    // by size. Equal lengths would leave one finding and nothing to tell failures from failing
    // files.
    const std::string listed = "listed bytes";
    const std::string served = "other bytes, more of them";
    test::TestServer server;
    server.script("/files/wrong.bin", {{200, served}});
    // The handler holds references to the strings above, which are declared before the server and
    // so are destroyed after it. Moving them below the server would leave a running handler with
    // dangling references.
    server.server().Get("/files/unsized.bin", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") return;  // a size probe that says 0 bytes: a warning
        res.set_content(listed, "application/octet-stream");
    });
    const auto files = nlohmann::json::array(
        {{"wrong.bin", Md5::hex_of(listed), listed.size()}, {"unsized.bin", Md5::hex_of(listed)}});
    server.script("/index.json", {{200, manifest_text(server.url("/files/"), files)}});
    server.start();
    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/index.json"), progress);
    ASSERT_THAT(kinds(report), ElementsAre(std::pair{"wrong.bin", Kind::DigestDiffers},
                                           std::pair{"wrong.bin", Kind::LargerThanListed},
                                           std::pair{"unsized.bin", Kind::SizeMismatch}))
        << report_text(report);
    // The two failures belong to the one file wrong.bin, so files_failing is 1. The summary line
    // gives both counts: the number of findings first, then the number of files that would not
    // install.
    EXPECT_EQ(report.failures(), 2u);
    EXPECT_EQ(report.files_failing(), 1u);
    EXPECT_EQ(report.files_warned(), 1u);
    EXPECT_THAT(report_text(report), HasSubstr("2 failures, 1 warning, "));
    EXPECT_THAT(report_text(report), HasSubstr(": 1 file would not install\n"));
    const auto json = nlohmann::json::parse(report_json(report));
    EXPECT_EQ(json["files_failing"], 1);
    EXPECT_EQ(json["files_warned"], 1);
    EXPECT_EQ(json["failures"], 2);
    expect_english(report);
}

// Launchers with the store's key refuse an expired manifest, or one without a version or an
// expiry: the check says so without the key too, and warns a week ahead.
TEST(StoreCheck, JudgesExpiryWithoutTheKey) {
    // The rows cover both sides of each limit: already past, inside the last week, inside the last
    // day, no expiry at all, and beyond the week. The {} in `says` is filled with the expiry that
    // the row's manifest carries.
    const struct {
        std::optional<double> days;  // nullopt: no "version" and no "expires"
        std::vector<Kind> kinds;
        int exit_status;
        std::string says;
    } cases[] = {
        {-1,
         {Kind::Expired},
         1,
         ": expired on {}: launchers with the store's key refuse it; publish a new manifest"},
        {3.5,
         {Kind::ExpiresSoon},
         0,
         ": warning: expires in 3 days, on {}: publish a new manifest before then"},
        {0.5, {Kind::ExpiresSoon}, 0, ": warning: expires in less than a day, on {}"},
        {std::nullopt,
         {Kind::Unversioned},
         0,
         ": warning: launchers with the store's key would refuse it: it has no \"version\" (a whole number) "
         "and "
         "no \"expires\" (a UTC time)"},
        {8, {}, 0, ""},
    };
    for (const auto& c : cases) {
        const auto body = test::pattern(100, 1);
        test::TestServer server;
        server.script("/files/a.bin", {{200, body}});
        const auto files = nlohmann::json::array({{"a.bin", Md5::hex_of(body), body.size()}});
        const auto expires = c.days ? in_days(*c.days) : UtcSeconds{};
        // Built by hand because manifest_text puts in a version and an expiry every time, and the
        // row with no days must have neither key.
        nlohmann::json manifest{{"url", server.url("/files/")}, {"files", files}};
        if (c.days) {
            manifest["version"] = 3;
            manifest["expires"] = utc_text(expires);
        }
        server.script("/updater/index.json", {{200, manifest.dump()}});
        server.start();
        const auto url = server.url("/updater/index.json");
        CheckProgress progress;
        const auto report = StoreCheck(test::no_wait_session(), 2).run(url, progress);
        std::vector<Kind> found;
        for (const auto& f : report.findings) found.push_back(f.kind);
        EXPECT_EQ(found, c.kinds) << report_text(report);
        EXPECT_EQ(check_exit_status(report), c.exit_status);
        EXPECT_EQ(report.fetched, 1u) << "the files are checked all the same";
        if (!c.says.empty()) {
            // StartsWith also fixes the order: a finding about the manifest comes first in the
            // text. The format string is known only at run time, hence fmt::runtime, and the row
            // without an expiry has no {} in its text, so the argument passed for it goes unused.
            EXPECT_THAT(report_text(report),
                        StartsWith(url + fmt::format(fmt::runtime(c.says), utc_text(expires))));
        }
        const auto json = nlohmann::json::parse(report_json(report));
        // What is missing from the manifest is null in the JSON. UtcSeconds{} above is a mere
        // placeholder for that row and must not turn up here as a date.
        EXPECT_EQ(json["manifest"]["expires"], c.days ? nlohmann::json(utc_text(expires)) : nlohmann::json());
        EXPECT_EQ(json["manifest"]["version"], c.days ? nlohmann::json(3) : nlohmann::json());
        if (c.exit_status == 1) {
            EXPECT_THAT(report_text(report), HasSubstr("launchers would refuse the manifest"));
        }
    }
}

// The report names the addresses as they were fetched: the manifest's after its redirect, a
// file's percent-encoded and after its own.
TEST(StoreCheck, TheJsonReportNamesTheManifestAndTheAddressesFetched) {
    test::TestServer server;
    // The manifest is asked for under /old/ and served from /updater/. An index.json stands under
    // /old/ alone, so the live version found later shows which of the two addresses the check
    // starts from.
    server.script("/old/r7.json", {{302, "", {{"Location", "/updater/r7.json"}}}});
    server.script("/files/a b.bin", {{302, "", {{"Location", "/moved/a%20b.bin"}}}});
    server.script("/moved/a%20b.bin", {{404, "gone"}});
    const auto files = nlohmann::json::array({{"a b.bin", std::string(32, 'a')}});
    server.script("/updater/r7.json", {{200, manifest_text(server.url("/files/"), files, 7)}});
    // Version 6 lies below the checked manifest's 7, so the comparison adds no finding, and the
    // one finding asserted below is the file's 404.
    server.script("/old/index.json", {{200, manifest_text(server.url("/files/"), files, 6)}});
    server.start();
    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/old/r7.json"), progress);
    const auto json = nlohmann::json::parse(report_json(report));
    EXPECT_EQ(json["manifest"]["url"], server.url("/old/r7.json"));
    EXPECT_EQ(json["manifest"]["fetched_url"], server.url("/updater/r7.json"));
    EXPECT_EQ(json["manifest"]["version"], 7);
    EXPECT_TRUE(parse_utc_text(json["manifest"]["expires"].get<std::string>()));
    EXPECT_EQ(json["live"], (nlohmann::json{{"url", server.url("/old/index.json")}, {"version", 6}}))
        << "beside the address given";
    ASSERT_EQ(json["findings"].size(), 1u) << json.dump(2);
    // The finding gives the address that answered 404, after the redirect and with the space as
    // %20, and not the one made from the store's address and the file name. Its message uses the
    // same address.
    EXPECT_EQ(json["findings"][0]["url"], server.url("/moved/a%20b.bin"));
    EXPECT_EQ(json["findings"][0]["status"], 404);
    EXPECT_EQ(json["findings"][0]["message"], "error status: HTTP 404 at " + server.url("/moved/a%20b.bin"));
}

// A version launchers that took the live manifest would refuse fails; a live manifest that does
// not exist yet (the first release) leaves nothing to compare; the live manifest itself is
// compared with nothing.
TEST(StoreCheck, TheVersionMustBeAboveTheLiveManifests) {
    // The rows are below, equal, above and nothing to compare with. Equal fails as well, with
    // wording of its own, and its advice is the live version plus one: for 5 it says to publish as
    // 6.
    const struct {
        std::uint64_t version;
        std::optional<std::uint64_t> live;  // nullopt: 404
        std::string says;                   // empty: no finding
    } cases[] = {
        {4, 5, "version 4 is not above the live manifest's 5: launchers that took 5 refuse it"},
        {5, 5,
         "version 5 is the live manifest's own: launchers that took it see no new release, and --switch "
         "refuses it; publish it as 6"},
        {6, 5, ""},
        {1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto body = test::pattern(10, 1);
        test::TestServer server;
        server.script("/files/a.bin", {{200, body}});
        const auto files = nlohmann::json::array({{"a.bin", Md5::hex_of(body), body.size()}});
        server.script("/updater/r.json", {{200, manifest_text(server.url("/files/"), files, c.version)}});
        if (c.live)
            server.script("/updater/index.json",
                          {{200, manifest_text(server.url("/files/"), files, *c.live)}});
        else
            server.script("/updater/index.json", {{404, "not yet"}});
        server.start();
        CheckProgress progress;
        const auto report =
            StoreCheck(test::no_wait_session(), 2).run(server.url("/updater/r.json"), progress);
        // The address looked up is reported even when it answers 404. The missing version is what
        // says that no live manifest was found, so the two are checked separately.
        EXPECT_EQ(report.live_url, server.url("/updater/index.json"));
        EXPECT_EQ(report.live_version, c.live);
        if (c.says.empty()) {
            EXPECT_TRUE(report.findings.empty()) << report_text(report);
            EXPECT_EQ(check_exit_status(report), 0);
        } else {
            ASSERT_THAT(kinds(report),
                        ElementsAre(std::pair{server.url("/updater/r.json"), Kind::NotAboveLive}));
            EXPECT_EQ(report.findings[0].message(), c.says);
            EXPECT_EQ(check_exit_status(report), 1);
            EXPECT_EQ(nlohmann::json::parse(report_json(report))["findings"][0]["kind"],
                      "version_not_above_live");
        }
    }

    // The live manifest checked: nothing beside it is asked for. Another named with --live is.
    test::TestServer server;
    // An empty file list is enough here, since the runs are compared by the manifests they ask for
    // and by their versions.
    const auto files = nlohmann::json::array();
    server.script("/updater/index.json", {{200, manifest_text(server.url("/files/"), files, 3)}});
    server.script("/staging/live.json", {{200, manifest_text(server.url("/files/"), files, 3)}});
    server.start();
    CheckProgress progress;
    const auto own = StoreCheck(test::no_wait_session(), 2).run(server.url("/updater/index.json"), progress);
    EXPECT_EQ(own.live_url, "");
    // Has to be checked before the next run, which fetches the same address again. A count of 1
    // shows that the manifest was not fetched a second time as its own live one.
    EXPECT_EQ(server.count("/updater/index.json"), 1u);
    const auto named = StoreCheck(test::no_wait_session(), 2,
                                  CheckOptions{{}, server.url("/staging/live.json"), std::nullopt})
                           .run(server.url("/updater/index.json"), progress);
    // Both manifests are version 3, so comparing them must fail. That shows a live address named
    // in the options is used even for an index.json, which by itself is compared with nothing.
    EXPECT_THAT(kinds(named), ElementsAre(std::pair{server.url("/updater/index.json"), Kind::NotAboveLive}));
}

// The address is worked out from the text alone: the last path segment becomes index.json, a query
// is dropped, and a bare host gains a path. An address that already ends in index.json gives an
// empty string, meaning there is nothing to compare with.
TEST(StoreCheck, TheLiveManifestBesideTheChecked) {
    EXPECT_EQ(live_manifest_beside("https://cdn.example.org/lorv/updater/r5.json"),
              "https://cdn.example.org/lorv/updater/index.json");
    EXPECT_EQ(live_manifest_beside("https://cdn.example.org/r5.json?token=1"),
              "https://cdn.example.org/index.json");
    EXPECT_EQ(live_manifest_beside("https://cdn.example.org/lorv/updater/index.json"), "");
    EXPECT_EQ(live_manifest_beside("https://cdn.example.org"), "https://cdn.example.org/index.json");
}

// --changed-since: the files the previous manifest listed with the same path, digest and size
// are not asked for; a new file, another digest or another size is.
TEST(StoreCheck, ChangedSinceFetchesOnlyNewAndChangedFiles) {
    const auto same = test::pattern(1000, 1), changed = test::pattern(1000, 2),
               resized = test::pattern(900, 3), added = test::pattern(500, 4);
    test::TestServer server;
    for (const auto& [name, body] : std::map<std::string, std::string>{
             {"same.bin", same}, {"changed.bin", changed}, {"resized.bin", resized}, {"added.bin", added}})
        server.script("/files/" + name, {{200, body}});
    const auto files = nlohmann::json::array({{"same.bin", Md5::hex_of(same), same.size()},
                                              {"changed.bin", Md5::hex_of(changed), changed.size()},
                                              {"resized.bin", Md5::hex_of(resized), resized.size()},
                                              {"added.bin", Md5::hex_of(added), added.size()}});
    server.script("/updater/r2.json", {{200, manifest_text(server.url("/files/"), files, 2)}});
    // Against the new list, changed.bin differs in its digest alone and resized.bin in its size
    // alone (1000 against 900), so each reason to fetch is tested by itself. gone.bin is in the
    // old list only and must neither be fetched nor reported.
    const auto before = nlohmann::json::array({{"same.bin", Md5::hex_of(same), same.size()},
                                               {"changed.bin", Md5::hex_of(same), changed.size()},
                                               {"resized.bin", Md5::hex_of(resized), 1000},
                                               {"gone.bin", Md5::hex_of(same), 10}});
    server.script("/updater/r1.json", {{200, manifest_text(server.url("/files/"), before, 1)}});
    // With no live manifest there is no version finding, so the report can be expected to be
    // empty.
    server.script("/updater/index.json", {{404, ""}});
    server.start();

    const test::TempDir dir;
    test::write_file(dir / "r1.json", manifest_text(server.url("/files/"), before, 1));
    const auto session = test::no_wait_session();
    // The previous manifest is read once from a file and once from an address, and both must lead
    // to the same requests.
    for (const auto& previous : {(dir / "r1.json").string(), server.url("/updater/r1.json")}) {
        // Both rounds use one server, whose list of hits keeps growing, so each round looks only
        // at what was added after this point. Fetching the previous manifest by address adds a hit
        // too, and the /files/ filter drops it.
        const auto hits_before = server.hits().size();
        CheckProgress progress;
        const auto report =
            StoreCheck(session, 2, CheckOptions{{}, {}, read_previous_manifest(session, previous)})
                .run(server.url("/updater/r2.json"), progress);
        std::vector<std::string> asked;
        const auto hits = server.hits();
        for (auto it = hits.begin() + static_cast<std::ptrdiff_t>(hits_before); it != hits.end(); ++it)
            if (it->path.starts_with("/files/")) asked.push_back(it->method + " " + it->path);
        // Sorted so that the comparison does not hang on the order in which the downloads reached
        // the server. There is no HEAD among them because each entry lists its size.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<std::string>{"GET /files/added.bin", "GET /files/changed.bin",
                                                   "GET /files/resized.bin"}))
            << previous;
        EXPECT_EQ(report.unchanged, 1u);
        EXPECT_EQ(report.fetched, 3u);
        EXPECT_TRUE(report.findings.empty()) << report_text(report);
        EXPECT_THAT(
            report_text(report),
            HasSubstr("lorv-manifest: 4 files (1 unchanged since the previous manifest, not fetched), "));
        EXPECT_EQ(nlohmann::json::parse(report_json(report))["unchanged"], 1);
    }

    EXPECT_THAT([&] { read_previous_manifest(session, (dir / "none.json").string()); },
                testing::ThrowsMessage<std::runtime_error>(
                    HasSubstr("--changed-since: cannot read the previous manifest " +
                              (dir / "none.json").string() + ": No such file or directory")));
    // The text is 8 bytes long and stops where a value should begin, so the parser gives up at
    // byte 9, one past the end.
    test::write_file(dir / "bad.json", "{\"url\": ");
    EXPECT_THAT(
        [&] { read_previous_manifest(session, (dir / "bad.json").string()); },
        testing::ThrowsMessage<std::runtime_error>(HasSubstr(": not valid JSON (it breaks at byte 9)")));
    EXPECT_THAT([&] { read_previous_manifest(session, server.url("/updater/index.json")); },
                testing::ThrowsMessage<std::runtime_error>(
                    HasSubstr(": HTTP 404 at " + server.url("/updater/index.json"))));
}

// A release in a folder of its own serves even its unchanged files from a new address: each
// is asked for (HEAD, no bytes), so a file missing from the new folder is found.
TEST(StoreCheck, ChangedSinceAsksForUnchangedFilesThatMovedToANewReleaseFolder) {
    const auto a = test::pattern(1000, 1), b = test::pattern(700, 2);
    test::TestServer server;
    server.script("/r2/a.bin", {{200, a}});
    server.script("/r2/b.bin", {{404, "not here"}});
    const auto files =
        nlohmann::json::array({{"a.bin", Md5::hex_of(a), a.size()}, {"b.bin", Md5::hex_of(b), b.size()}});
    server.script("/updater/r2.json", {{200, manifest_text(server.url("/r2/"), files, 2)}});
    server.script("/updater/index.json", {{404, ""}});
    server.start();

    CheckProgress progress;
    // The same entries under another store address: /r1/ then, /r2/ now. Path, digest and size all
    // match, so the files count as unchanged, yet the addresses they will be fetched from have not
    // been seen before.
    const auto previous = Manifest::parse(manifest_text(server.url("/r1/"), files, 1));
    const auto report = StoreCheck(test::no_wait_session(), 2, CheckOptions{{}, {}, previous})
                            .run(server.url("/updater/r2.json"), progress);
    std::vector<std::string> asked;
    for (const auto& hit : server.hits())
        if (hit.path.starts_with("/r")) asked.push_back(hit.method + " " + hit.path);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"HEAD /r2/a.bin", "HEAD /r2/b.bin"}));
    // Both files count as unchanged, even the missing one: the number describes the manifests'
    // entries, while what the HEAD found is told by the finding.
    EXPECT_EQ(report.unchanged, 2u);
    ASSERT_EQ(report.findings.size(), 1u) << report_text(report);
    EXPECT_EQ(report.findings[0].path, "b.bin");
    EXPECT_EQ(report.findings[0].kind, Kind::HttpStatus);
    EXPECT_EQ(report.findings[0].status, 404);
    EXPECT_EQ(report.findings[0].url, server.url("/r2/b.bin"));
    EXPECT_EQ(check_exit_status(report), 1);
}

// Each mirror is asked for every file (HEAD): what one lacks installs from the store still, so it
// is a warning with the mirror's address, and a dead mirror is one for every file.
TEST(StoreCheck, WhatAMirrorLacksIsAWarningWithItsAddress) {
    const auto x = test::pattern(1000, 1), y = test::pattern(700, 2);
    test::TestServer server;
    for (const auto* store : {"/a/", "/b/"}) server.script(std::string(store) + "x.bin", {{200, x}});
    server.script("/a/y.bin", {{200, y}});
    server.script("/b/y.bin", {{404, "not here"}});
    // A delta asks the store the file comes from: a mirror without the map costs its players that.
    const auto x_map = map_of(x);
    server.script("/a/x.bin.lorvblocks", {{200, x_map}});
    server.script("/b/x.bin.lorvblocks", {{404, "not here"}});
    const nlohmann::json x_blocks = {{"blocks", {{"size", x_map.size()}, {"md5", Md5::hex_of(x_map)}}}};
    // manifest_text has no place for mirrors, so its text is parsed again and the key is added to
    // the object. The entry for x.bin names a block map and the one for y.bin does not.
    auto members = nlohmann::json::parse(
        manifest_text(server.url("/a/"), nlohmann::json::array({{"x.bin", Md5::hex_of(x), x.size(), x_blocks},
                                                                {"y.bin", Md5::hex_of(y), y.size()}})));
    // Nothing listens on this port, so each request to this mirror ends without a reply. The
    // findings give such a case status 0, whereas the other mirror's 404 is kept as it came.
    const auto dead = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/c/";
    members["mirrors"] = {server.url("/b/"), dead};
    server.script("/updater/index.json", {{200, members.dump()}});
    server.start();

    CheckProgress progress;
    const auto report =
        StoreCheck(test::no_wait_session(), 2).run(server.url("/updater/index.json"), progress);
    EXPECT_EQ(report.mirrors, (std::vector<std::string>{server.url("/b/"), dead}));
    std::vector<std::string> found;
    for (const auto& f : report.findings) {
        EXPECT_EQ(f.kind, Kind::MirrorLacks) << f.message();
        found.push_back(f.path + " " + f.url + " " + std::to_string(f.status));
    }
    // The order is by file, then by mirror in the manifest's order, then the file before its block
    // map. x.bin has no finding for the first mirror, which serves it but lacks its map. y.bin
    // lists no map, so none is looked for.
    EXPECT_EQ(found, (std::vector<std::string>{
                         "x.bin.lorvblocks " + server.url("/b/x.bin.lorvblocks") + " 404",
                         "x.bin " + dead + "x.bin 0", "x.bin.lorvblocks " + dead + "x.bin.lorvblocks 0",
                         "y.bin " + server.url("/b/y.bin") + " 404", "y.bin " + dead + "y.bin 0"}));
    EXPECT_THAT(report_text(report),
                HasSubstr("y.bin: warning: a mirror does not serve it, so a player whose store fails does "
                          "not get it there: error status: HTTP 404 at " +
                          server.url("/b/y.bin")));
    EXPECT_EQ(check_exit_status(report), 0);
    expect_english(report);
}

// A file's block map is fetched with it, as launchers fetch it: one missing or wrong is a warning
// about the map (launchers then fetch the file whole), never a failure of the file.
TEST(StoreCheck, AMissingOrWrongBlockMapIsAWarningAboutTheMap) {
    const auto body = test::pattern(20000, 1);
    const auto map = map_of(body);
    auto other = map;
    // Flipping one bit of the last byte keeps the length, so just the digest can tell this map
    // from the listed one.
    other.back() = static_cast<char>(other.back() ^ 1);
    // Listed with its own size and digest, so it passes both checks and is refused only when its
    // bytes are read as a block map.
    const std::string junk(200, 'j');
    // A well-formed map, listed correctly, of a file one byte shorter (19999 against 20000). It
    // gets past the digest and the format, and fails on the file size it describes.
    const auto shorter = map_of(body.substr(1));
    const struct {
        const char* name;
        std::optional<std::string> served;  // the map's bytes in the store
        std::string listed;                 // the bytes the entry names
    } cases[] = {
        {"ok.bin", map, map},
        {"missing.bin", std::nullopt, map},
        {"other.bin", other, map},
        {"junk.bin", junk, junk},
        {"shorter.bin", shorter, shorter},
        {"huge.bin", map, std::string(body.size() + 1, 'h')},
    };
    test::TestServer server;
    const auto store = server.serve_files("/files/");
    auto files = nlohmann::json::array();
    for (const auto& c : cases) {
        store->put(c.name, body);
        if (c.served) store->put(std::string(c.name) + ".lorvblocks", *c.served);
        files.push_back({c.name,
                         Md5::hex_of(body),
                         body.size(),
                         {{"blocks", {{"size", c.listed.size()}, {"md5", Md5::hex_of(c.listed)}}}}});
    }
    server.script("/updater/r2.json", {{200, manifest_text(server.url("/files/"), files, 2)}});
    server.script("/updater/index.json", {{404, ""}});
    server.start();

    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/updater/r2.json"), progress);
    EXPECT_THAT(kinds(report), ElementsAre(std::pair{"missing.bin.lorvblocks", Kind::BlockMapUnusable},
                                           std::pair{"other.bin.lorvblocks", Kind::BlockMapUnusable},
                                           std::pair{"junk.bin.lorvblocks", Kind::BlockMapUnusable},
                                           std::pair{"shorter.bin.lorvblocks", Kind::BlockMapUnusable},
                                           std::pair{"huge.bin.lorvblocks", Kind::BlockMapUnusable}))
        << report_text(report);
    const auto text = report_text(report);
    // The newline at the end pins the whole message: text added after the expected words would
    // fail the match.
    const auto warned = [&](const std::string& path, const std::string& what) {
        EXPECT_THAT(text,
                    HasSubstr(path + ": warning: block map unusable, so launchers fetch the file whole: " +
                              what + "\n"));
    };
    warned("missing.bin.lorvblocks",
           "error status: HTTP 404 at " + server.url("/files/missing.bin.lorvblocks"));
    warned("other.bin.lorvblocks",
           fmt::format("digest differs: manifest {}, served {}", Md5::hex_of(map), Md5::hex_of(other)));
    warned("junk.bin.lorvblocks", "its bytes are not a block map");
    warned("shorter.bin.lorvblocks", "it describes a file of another size");
    warned("huge.bin.lorvblocks",
           "the manifest lists 20001 bytes, more than launchers take (the file's size, "
           "at most 33554432)");
    EXPECT_EQ(server.count("/files/huge.bin.lorvblocks"), 0u) << "launchers never ask for it";
    EXPECT_EQ(server.count("/files/ok.bin.lorvblocks"), 1u);
    EXPECT_EQ(check_exit_status(report), 0);
    // The bodies arrive six times. Then come the maps of ok.bin and other.bin, which are equally
    // long, and the junk and the shorter map. Maps refused for their digest or content still
    // count, since they were downloaded; the missing and the huge one add nothing.
    EXPECT_EQ(report.bytes, 6 * body.size() + 2 * map.size() + junk.size() + shorter.size());
    EXPECT_EQ(progress.bytes, report.bytes);
    const auto json = nlohmann::json::parse(report_json(report));
    EXPECT_EQ(json["findings"][0]["kind"], "block_map_unusable");
    EXPECT_EQ(json["findings"][0]["severity"], "warning");
    EXPECT_EQ(json["findings"][0]["status"], 404);
    EXPECT_EQ(json["findings"][0]["url"], server.url("/files/missing.bin.lorvblocks"));
    EXPECT_EQ(json["findings"][1]["served_digest"], Md5::hex_of(other));
    expect_english(report);

    // Unchanged since a release served elsewhere, each file and its map are asked for (HEAD):
    // only what a HEAD can tell is found.
    const auto previous = Manifest::parse(manifest_text(server.url("/old/"), files, 1));
    const auto again = StoreCheck(test::no_wait_session(), 2, CheckOptions{{}, {}, previous})
                           .run(server.url("/updater/r2.json"), progress);
    // A HEAD shows that missing.bin's map is absent, and the manifest alone condemns huge.bin's.
    // The wrong, junk and shorter maps can be told only from their bytes, which this run does not
    // download, so they pass unnoticed here.
    EXPECT_THAT(kinds(again), ElementsAre(std::pair{"missing.bin.lorvblocks", Kind::BlockMapUnusable},
                                          std::pair{"huge.bin.lorvblocks", Kind::BlockMapUnusable}))
        << report_text(again);
    // Counts over the hits of both runs. The first run downloaded this map, so the single HEAD
    // belongs to the second, which asked for the map of an unchanged file once.
    std::size_t heads = 0;
    for (const auto& hit : server.hits())
        heads += hit.method == "HEAD" && hit.path == "/files/ok.bin.lorvblocks";
    EXPECT_EQ(heads, 1u);
}

}  // namespace
}  // namespace lorv::tools
