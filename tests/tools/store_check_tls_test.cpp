// The store check over TLS, against the nginx of the update tests (HTTPS with a CA made at test
// time): what a launcher refuses of a manifest fetched over https, the check refuses too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "test_server.h"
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

}  // namespace
}  // namespace lorv::tools
