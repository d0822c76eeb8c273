#include <gtest/gtest.h>

#include <fstream>

#include "app/config.h"
#include "support/recording_sink.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/downloader.h"
#include "update/integrity_checker.h"
#include "update/manifest_client.h"
#include "update/md5.h"
#include "update/update_run.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The nginx that the CTest fixture started (tests/update/nginx_server.sh).
struct Nginx {
    fs::path state = LORV_NGINX_STATE;
    std::string port = [this] {
        std::ifstream in(state / "port");
        std::string p;
        in >> p;
        return p;
    }();
    std::string ca() const { return (state / "ca.pem").string(); }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + port + path; }
    fs::path root() const { return state / "root"; }
};

class NginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(nginx.port.empty()) << "nginx fixture not running";
        store = nginx.root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(store);
        fs::create_directories(store);
    }
    void TearDown() override { fs::remove_all(store); }

    // Puts a file into the store and returns its manifest entry.
    json publish(const std::string& path, const std::string& bytes) {
        auto target = store / path;
        fs::create_directories(target.parent_path());
        test::write_file(target, bytes);
        return json::array({path, Md5::hex_of(bytes)});
    }

    std::string store_url() const { return nginx.url("/" + store.filename().string() + "/"); }

    Nginx nginx;
    fs::path store;
    test::ScopedConfig config;
    test::TempDir install;
    test::ScopedCwd cwd{install.path()};
    test::LogCapture captured;
};

TEST_F(NginxTest, FetchCheckDownloadAndCheckAgainOverHttps) {
    json files = json::array();
    files.push_back(publish("client.bin", test::random_bytes(3 * 1024 * 1024 + 5, 1)));
    files.push_back(publish("data/maps/a.map", test::random_bytes(70000, 2)));
    files.push_back(publish("data/empty.dat", ""));
    files.push_back(publish("docs/readme.txt", std::string(300000, 'r') + "the end"));  // sent gzipped
    files.push_back(publish("data/maps/with space.map", test::random_bytes(1234, 3)));
    files[1][0] = "data\\maps\\a.map";
    test::write_file(store / "index.json", json{{"url", store_url() + "//"}, {"files", files}}.dump());
    Config::set("MANIFEST_URL", store_url() + "index.json");

    auto session = test::no_wait_session(nginx.ca());
    const auto manifest = ManifestClient(session).fetch();
    EXPECT_TRUE(captured.has(LogLevel::Info, "Manifest OK: 5 arquivo(s)"));

    const auto outdated = IntegrityChecker::check_all(manifest["files"]);
    ASSERT_EQ(outdated.size(), 5u);

    Downloader downloader(session, manifest["url"].get<std::string>());
    std::atomic<int> progress{0};
    const auto result = downloader.download_all(outdated, [&] {
        downloader.stats();
        ++progress;
    });
    EXPECT_EQ(result.ok, 5u);
    EXPECT_EQ(result.total, 5u);
    EXPECT_GT(progress.load(), 100);
    EXPECT_EQ(test::read_file(install / "data/maps/a.map"), test::read_file(store / "data/maps/a.map"));
    EXPECT_EQ(test::read_file(install / "docs/readme.txt"), test::read_file(store / "docs/readme.txt"));
    EXPECT_EQ(downloader.stats().ratio, 1.0);

    EXPECT_TRUE(IntegrityChecker::check_all(manifest["files"]).empty());
    EXPECT_TRUE(captured.has(LogLevel::Info, "Integridade: 0 de 5 desatualizado(s)"));
}

TEST_F(NginxTest, TextIsSentGzippedAndCountedDecoded) {
    const std::string text(500000, 't');
    const auto entry = publish("big.txt", text);
    auto session = test::no_wait_session(nginx.ca());

    std::optional<std::string> coding;
    std::size_t received = 0;
    session->get_stream(
        {store_url() + "big.txt", 15, true, {}}, 32768,
        [&](const Response& head) { coding = head.header("Content-Encoding"); },
        [&](std::string_view chunk) { received += chunk.size(); });
    EXPECT_EQ(coding, "gzip");
    EXPECT_EQ(received, text.size());

    Downloader downloader(session, store_url());
    EXPECT_EQ(downloader.download_all({{"big.txt", entry[1].get<std::string>()}}).ok, 1u);
    EXPECT_EQ(downloader.bytes_done(), text.size());
    EXPECT_LT(downloader.bytes_total(), text.size());
    EXPECT_EQ(downloader.stats().ratio, 1.0);
}

TEST_F(NginxTest, RedirectedFileStillArrives) {
    const auto data = test::random_bytes(10000, 9);
    publish("r.bin", data);
    auto session = test::no_wait_session(nginx.ca());
    const auto url = nginx.url("/moved/" + store.filename().string() + "/r.bin");
    EXPECT_EQ(session->get({url, 15, true, {}}).body, data);
    Downloader downloader(session, nginx.url("/moved/" + store.filename().string()));
    EXPECT_EQ(downloader.download_all({{"r.bin", Md5::hex_of(data)}}).ok, 1u);
    EXPECT_EQ(downloader.bytes_total(), data.size());  // the HEAD probe followed the redirect
}

TEST_F(NginxTest, ServerCertificateIsVerified) {
    publish("x.bin", "x");
    auto trusting_system_roots = test::no_wait_session();
    try {
        trusting_system_roots->get({store_url() + "x.bin", 15, true, {}});
        FAIL() << "an unknown CA was accepted";
    } catch (const NetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::no_wait_session(nginx.ca())->get({store_url() + "x.bin", 15, true, {}}).body, "x");
}

// What was asked for over https never arrives over plain http: a redirect there is refused
// before the plain server is asked anything, unless the operator's setting allows it.
TEST_F(NginxTest, ARedirectFromHttpsToHttpIsRefusedUnlessAllowed) {
    test::TestServer plain;
    plain.script("/m", {test::Reply(200, "over plain http")});
    plain.start();
    const auto url = nginx.url("/to-http/" + std::to_string(plain.port()) + "/m");
    try {
        test::no_wait_session(nginx.ca())->get({url, 15, true, {}});
        FAIL() << "followed to plain http";
    } catch (const NetworkError& e) {
        EXPECT_EQ(std::string(e.what()), "Redirecionamento de https para http recusado: " + url + " -> " +
                                             plain.url("/m") + " (ALLOW_HTTP_DOWNGRADE)");
    }
    EXPECT_EQ(plain.count("/m"), 0u);

    Config::set("ALLOW_HTTP_DOWNGRADE", true);
    SessionOptions options;
    options.ca_file = nginx.ca();
    options.allow_http_downgrade = Config::ALLOW_HTTP_DOWNGRADE();
    EXPECT_EQ(HttpSession(std::move(options)).get({url, 15, true, {}}).body, "over plain http");
}

// A manifest that came over https and names a store over plain http stops the run with the
// reason, before any file is asked for; the operator's setting lets it through.
TEST_F(NginxTest, AnHttpsManifestNamingAnHttpStoreStopsTheRunUnlessAllowed) {
    test::TestServer plain;
    plain.script("/files/a.bin", {test::Reply(200, "A")});
    plain.start();
    test::write_file(store / "index.json",
                     json{{"url", plain.url("/files/")},
                          {"files", json::array({json::array({"a.bin", Md5::hex_of("A")})})}}
                         .dump());
    Config::set("MANIFEST_URL", store_url() + "index.json");
    Config::set("RUNTIME_DIR", (install / "no-client").string());

    auto refused = std::make_shared<test::RecordingSink>();
    UpdateRun(test::no_wait_session(nginx.ca()), refused).run();
    EXPECT_TRUE(refused->has("status Erro: Manifest recebido por https aponta arquivos em http: \"" +
                             plain.url("/files/") + "\" (permitido so com ALLOW_HTTP_DOWNGRADE) failure"))
        << testing::PrintToString(refused->phases());
    EXPECT_TRUE(plain.hits().empty());
    EXPECT_FALSE(fs::exists(install / "a.bin"));

    Config::set("ALLOW_HTTP_DOWNGRADE", true);
    auto allowed = std::make_shared<test::RecordingSink>();
    UpdateRun(test::no_wait_session(nginx.ca()), allowed).run();
    EXPECT_TRUE(allowed->has("status Atualizacao concluida! success"))
        << testing::PrintToString(allowed->phases());
    EXPECT_EQ(test::read_file(install / "a.bin"), "A");
}

}  // namespace
}  // namespace lorv
