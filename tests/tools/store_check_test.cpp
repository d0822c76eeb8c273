// The store check against scripted servers: what the network does to a file, sorted into the
// launcher's reasons, without sleeping through the retry waits.
#include "tools/manifest/store_check.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"

namespace lorv::tools {
namespace {

using Kind = Finding::Kind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// A manifest as lorv-manifest writes it: a version, and an expiry a month away.
std::string manifest_text(const std::string& store, const nlohmann::json& files, std::uint64_t version = 1) {
    const auto expires =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30);
    return nlohmann::json{
        {"url", store}, {"version", version}, {"expires", utc_text(expires)}, {"files", files}}
        .dump();
}

std::vector<std::pair<std::string, Kind>> kinds(const CheckReport& report) {
    std::vector<std::pair<std::string, Kind>> out;
    for (const auto& f : report.findings) out.emplace_back(f.path, f.kind);
    return out;
}

TEST(StoreCheck, AnUnreachableServerIsOneFailureAfterTheLaunchersRetries) {
    std::mutex mutex;
    std::vector<double> waits;
    SessionOptions options;
    options.retry = RetryPolicy([&](RetryPolicy::Seconds s) {
        std::lock_guard lock(mutex);
        waits.push_back(s.count());
    });
    const auto url = fmt::format("http://127.0.0.1:{}/updater/index.json", test::closed_port());
    CheckProgress progress;
    const auto report = StoreCheck(std::make_shared<HttpSession>(options), 5).run(url, progress);

    EXPECT_EQ(waits, (std::vector<double>{0, 2, 4, 8, 16}));  // the launcher's schedule, not slept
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
    EXPECT_EQ(json["store"], nullptr);
    EXPECT_EQ(json["unreachable"], true);
    EXPECT_EQ(json["findings"][0]["kind"], "unreachable");
    EXPECT_EQ(json["findings"][0]["url"], url);
    EXPECT_EQ(json["findings"][0]["status"], nullptr);
}

// A manifest whose store answers nothing at all, for any file: as unreachable as a manifest
// that cannot be fetched (exit status 3), unlike a store that answers with errors (1).
TEST(StoreCheck, AStoreThatNeverAnswersIsUnreachableOneThatAnswersErrorsIsNot) {
    const struct {
        bool store_up;
        int exit_status;
        const char* verdict;
    } cases[] = {{false, 3, "the store could not be reached"}, {true, 1, "3 files would not install"}};
    for (const auto& c : cases) {
        test::TestServer server;
        server.script("/files/a.bin", {{404, "no"}});
        server.script("/files/b.bin", {{404, "no"}});
        const auto store = c.store_up ? server.url("/files/")
                                      : fmt::format("http://127.0.0.1:{}/files/", test::closed_port());
        const auto files = nlohmann::json::array({nlohmann::json::array({"a.bin", std::string(32, 'a')}),
                                                  nlohmann::json::array({"b.bin", std::string(32, 'b')}),
                                                  nlohmann::json::array({"../c.bin", std::string(32, 'c')})});
        server.script("/index.json", {{200, manifest_text(store, files)}});
        server.start();
        CheckProgress progress;
        const auto report = StoreCheck(test::no_wait_session(), 2).run(server.url("/index.json"), progress);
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
    test::ScopedConfig config{{{"MAX_MANIFEST_BYTES", 1024 * 1024}}};
    test::TestServer server;
    auto files = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i)  // 56 bytes each
        files.push_back(nlohmann::json::array({fmt::format("data/file{:06}.bin", i), std::string(32, 'a')}));
    const auto manifest = manifest_text(server.url("/files/"), files);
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
    for (const auto& hit : server.hits()) EXPECT_EQ(hit.path, "/index.json") << "nothing of the store";
}

TEST(StoreCheck, SortsWhatTheStoreDoesIntoTheLaunchersReasons) {
    const auto body = test::pattern(40000, 1);
    const auto digest = Md5::hex_of(body);
    test::TestServer server;
    const auto file = [&](const std::string& name, httplib::Server::Handler handler) {
        server.server().Get("/files/" + name, std::move(handler));
    };
    file("ok.bin", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    server.script("/files/busy.bin", {{503, "busy"}});
    server.script("/files/gone.bin", {{404, "no such file"}});
    file("dropped.bin", [body](const httplib::Request&, httplib::Response& res) {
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
    file("probe-lies.bin", [body](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method == "HEAD" ? body.substr(0, 100) : body, "application/octet-stream");
    });
    nlohmann::json files = nlohmann::json::array();
    for (const auto& name :
         {"ok.bin", "busy.bin", "gone.bin", "dropped.bin", "probe-fails.bin", "probe-lies.bin"})
        files.push_back({name, digest});
    server.script("/index.json", {{200, manifest_text(server.url("/files"), files)}});
    server.start();

    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session(), 3).run(server.url("/index.json"), progress);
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
    EXPECT_EQ(report.failures(), 3u);
    EXPECT_EQ(report.warnings(), 2u);
    EXPECT_EQ(report.files, 6u);
    EXPECT_EQ(report.store_url, server.url("/files"));
    // Every file downloaded was counted; the error pages were not.
    EXPECT_EQ(report.bytes, 3 * body.size() + body.size() / 2);
    EXPECT_EQ(progress.files, 6u);
    EXPECT_EQ(progress.files_total, 6u);
    EXPECT_EQ(progress.probed, 6u);
    EXPECT_EQ(progress.phase, CheckProgress::Phase::Downloading);
    EXPECT_EQ(progress.bytes, report.bytes);
    EXPECT_FALSE(report.unreachable()) << "most of the store answered";
    EXPECT_EQ(check_exit_status(report), 1);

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
    server.server().Get(R"(/files/(.*))", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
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

}  // namespace
}  // namespace lorv::tools
