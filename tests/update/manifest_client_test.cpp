#include "update/manifest_client.h"

#include <gtest/gtest.h>

#include "frame/config.h"
#include "support/test_support.h"
#include "test_server.h"

namespace lorv {
namespace {

class ManifestClientTest : public ::testing::Test {
protected:
    test::ScopedConfig config;

    Manifest fetch_from(const test::Reply& reply) {
        server = std::make_unique<test::TestServer>();
        server->script("/updater/index.json", {reply});
        server->start();
        Config::set("MANIFEST_URL", server->url("/updater/index.json"));
        SessionOptions options;
        options.user_agent = "LorvOnline/2.1.0";
        options.retry = RetryPolicy([](RetryPolicy::Seconds) {});
        ManifestClient client(std::make_shared<HttpSession>(std::move(options)));
        return client.fetch();
    }

    std::size_t hits() const { return server->count("/updater/index.json"); }

    std::unique_ptr<test::TestServer> server;
    test::LogCapture captured;
};

TEST_F(ManifestClientTest, ReturnsTheWholeObjectAndLogsTwoLines) {
    const auto manifest = fetch_from(
        {200,
         R"({"url": "https://cdn.example/files/", "files": [["a.txt", "00"], ["b\\c.bin", null]], "extra": 1})"});
    EXPECT_EQ(manifest.members["url"], "https://cdn.example/files/");
    EXPECT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.members["extra"], 1);
    const auto url = Config::MANIFEST_URL();
    EXPECT_EQ(captured.messages(),
              (std::vector<std::string>{"Buscando manifest: " + url, "Manifest OK: 2 arquivo(s)"}));
}

TEST_F(ManifestClientTest, EmptyListAndNullUrlAreValid) {
    const auto manifest = fetch_from({200, R"({"url": null, "files": []})"});
    EXPECT_TRUE(manifest.members["url"].is_null());
    EXPECT_TRUE(captured.has(LogLevel::Info, "Manifest OK: 0 arquivo(s)"));
}

TEST_F(ManifestClientTest, MissingKeysOrNotAnObject) {
    for (const char* body : {R"({"files": []})", R"({"url": "x"})", "[]", "42", "\"text\"", "null"}) {
        try {
            fetch_from({200, body});
            FAIL() << body;
        } catch (const ManifestError& e) {
            EXPECT_STREQ(e.what(), "Manifest invalido (faltam campos 'url' ou 'files')") << body;
        }
    }
    for (const auto& m : captured.messages()) EXPECT_FALSE(m.starts_with("Manifest OK")) << m;
}

TEST_F(ManifestClientTest, FilesNotAListIsAGeneralFailure) {
    try {
        fetch_from({200, R"({"url": "x", "files": {"a": 1}})"});
        FAIL();
    } catch (const NetworkError&) {
        FAIL() << "not a network failure";
    } catch (const ManifestError&) {
    }
}

TEST_F(ManifestClientTest, HttpFailuresAreNetworkErrors) {
    const struct {
        test::Reply reply;
        std::size_t attempts;
    } cases[] = {
        {{404, "missing"}, 1},
        {{503, "busy"}, 6},
        {{200, "<html>maintenance</html>"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(fetch_from(c.reply), NetworkError) << c.reply.status;
        EXPECT_EQ(hits(), c.attempts) << c.reply.status;
    }
}

}  // namespace
}  // namespace lorv
