// The store check over TLS, against the nginx of the update tests (HTTPS with a CA made at test
// time): what a launcher refuses of a manifest fetched over https, the check refuses too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "test_server.h"
#include "tool_runner.h"
#include "tools/manifest/store_check.h"
#include "update/md5.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

std::string nginx_port() {
    std::ifstream in(fs::path(LORV_NGINX_STATE) / "port");
    std::string port;
    in >> port;
    return port;
}

// A manifest over https that names its files over plain http: launchers refuse it (unless
// ALLOW_HTTP_DOWNGRADE), and so does the check, before any file is fetched.
TEST(StoreCheckTls, AnHttpsManifestNamingAnHttpStoreWouldNotInstall) {
    const auto port = nginx_port();
    ASSERT_FALSE(port.empty()) << "nginx fixture not running";
    const auto folder = fs::path(LORV_NGINX_STATE) / "root" / "check_downgrade";
    fs::create_directories(folder);
    const auto manifest = nlohmann::json{
        {"url", "http://127.0.0.1:" + port + "/check_downgrade/"},
        {"files", nlohmann::json::array({nlohmann::json::array({"a.bin", Md5::hex_of("a")})})}};
    test::write_file(folder / "index.json", manifest.dump());
    const auto url = "https://127.0.0.1:" + port + "/check_downgrade/index.json";

    CheckProgress progress;
    const auto report = StoreCheck(test::no_wait_session((fs::path(LORV_NGINX_STATE) / "ca.pem").string()), 2)
                            .run(url, progress);
    ASSERT_EQ(report.findings.size(), 1u) << report_text(report);
    EXPECT_EQ(report.findings[0].kind, Finding::Kind::InvalidManifest);
    EXPECT_THAT(report_text(report),
                HasSubstr("invalid manifest: fetched over https, it names its files over plain http"));
    EXPECT_FALSE(report.would_install());
    EXPECT_EQ(report.fetched, 0u);
    fs::remove_all(folder);
}

fs::path test_ca() { return fs::path(LORV_NGINX_STATE) / "ca.pem"; }

// A release served over https by the nginx of the test CA, one file in it; its manifest's address.
std::string https_release(const std::string& name) {
    const auto port = nginx_port();
    const auto folder = fs::path(LORV_NGINX_STATE) / "root" / name;
    fs::create_directories(folder / "client");
    test::write_file(folder / "client" / "a.bin", "a");
    const auto manifest = nlohmann::json{
        {"url", "https://127.0.0.1:" + port + "/" + name + "/client/"},
        {"version", 1},
        {"expires", "2999-01-01T00:00:00Z"},
        {"files", nlohmann::json::array({nlohmann::json::array({"a.bin", Md5::hex_of("a"), 1})})}};
    test::write_file(folder / "index.json", manifest.dump());
    return "https://127.0.0.1:" + port + "/" + name + "/index.json";
}

// A staging store with its own CA: trusted with --cacert, refused at once without it (the
// certificate will not verify any better in 30 s), as the launcher's retries would not tell.
TEST(StoreCheckTls, CacertTrustsAPrivateCaAndACertificateFailureIsReportedAtOnce) {
    ASSERT_FALSE(nginx_port().empty()) << "nginx fixture not running";
    const auto url = https_release("check_cacert");
    const test::TempDir work;

    auto o = test::run_tool({"-q", "--check", url, "--cacert", test_ca().string()}, work.path());
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr("1 file, 1.0 B, 0 failures, 0 warnings"));

    o = test::run_tool({"-q", "--check", url, "--json"}, work.path());
    EXPECT_EQ(o.code, 3) << o.out << o.err;
    const auto report = nlohmann::json::parse(o.out);
    ASSERT_EQ(report["findings"].size(), 1u) << o.out;
    EXPECT_EQ(report["findings"][0]["kind"], "certificate");
    EXPECT_EQ(report["findings"][0]["url"], url);
    EXPECT_THAT(report["findings"][0]["message"].get<std::string>(),
                testing::StartsWith("certificate not trusted: " + url + ": "));
    EXPECT_THAT(report["findings"][0]["message"].get<std::string>(), HasSubstr("--cacert FILE"));

    // Attempts counted: the tool's policy tries a certificate once, the launcher's as often as
    // any failed connection.
    EXPECT_FALSE(RetryWatch().policy().retries_certificate_failures());
    for (const bool tool : {true, false}) {
        std::atomic<int> waits = 0;
        SessionOptions options;
        options.retry = RetryPolicy([&](RetryPolicy::Seconds) { ++waits; });
        if (tool) options.retry.without_certificate_retries();
        CheckProgress progress;
        const auto checked = StoreCheck(std::make_shared<HttpSession>(options), 2).run(url, progress);
        ASSERT_EQ(checked.findings.size(), 1u) << report_text(checked);
        EXPECT_EQ(checked.findings[0].kind, tool ? Finding::Kind::Certificate : Finding::Kind::Unreachable);
        EXPECT_EQ(waits, tool ? 0 : RetryPolicy::TOTAL_RETRIES);
    }

    o = test::run_tool({"--check", url, "--cacert", (work / "none.pem").string()}, work.path());
    EXPECT_EQ(o.code, 2);
    EXPECT_THAT(o.err, HasSubstr("--cacert " + (work / "none.pem").string() + ": No such file or directory"));
    fs::remove_all(fs::path(LORV_NGINX_STATE) / "root" / "check_cacert");
}

// The launcher's CA_BUNDLE: the roots its session trusts; a file that is not there fails the
// request at once, in the player's words.
TEST(StoreCheckTls, TheLaunchersCaBundleSetting) {
    ASSERT_FALSE(nginx_port().empty()) << "nginx fixture not running";
    Request request;
    request.url = https_release("check_ca_bundle");
    {
        test::ScopedConfig config{{{"CA_BUNDLE", test_ca().string()}}};
        EXPECT_EQ(make_session()->get(request).status, 200);
    }
    test::ScopedConfig config{{{"CA_BUNDLE", "/nonexistent/ca.pem"}}};
    try {
        make_session()->get(request);
        ADD_FAILURE() << "no certificate is trusted";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Certificate);
        EXPECT_THAT(e.what(), HasSubstr("Arquivo de certificados /nonexistent/ca.pem ilegivel"));
    }
    fs::remove_all(fs::path(LORV_NGINX_STATE) / "root" / "check_ca_bundle");
}

}  // namespace
}  // namespace lorv::tools
