#include "update/manifest_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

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

// The stores of a manifest: "url", then each mirror that keeps url's rules, in order. A mirror
// that breaks them is left out with a warning naming it, never the manifest refused: the files
// still come from the others.
TEST(StoreUrls, MirrorsKeepingTheRulesOfUrlFollowItTheOthersAreLeftOutWithAWarning) {
    using json = nlohmann::json;
    const std::string url = "https://cdn.example/lorv/client/r5/";
    const std::string over_https = "https://site.example/updater/index.json";
    json many = json::array();
    std::vector<std::string> first_sixteen{url};
    for (int i = 0; i < 18; ++i) {
        many.push_back(fmt::format("https://m{}.example/", i));
        if (i < 16) first_sixteen.push_back(many.back());
    }
    const std::string not_http = "Espelho ignorado (sem http:// ou https://): ";
    const std::string downgrade =
        "Espelho ignorado (manifest recebido por https aponta arquivos em http, permitido so com "
        "ALLOW_HTTP_DOWNGRADE): ";
    const std::string repeated = "Espelho ignorado (repete um endereco ja listado): ";
    const struct {
        std::string name;
        std::optional<json> mirrors;  // unset: no member
        std::string manifest_url;
        bool allow_downgrade;
        std::vector<std::string> stores;
        std::vector<std::string> warnings;
    } cases[] = {
        {"no member", std::nullopt, over_https, false, {url}, {}},
        {"null", nullptr, over_https, false, {url}, {}},
        {"empty", json::array(), over_https, false, {url}, {}},
        {"one mirror written without its list",
         "https://cdn2.example/r5/",
         over_https,
         false,
         {url},
         {"Manifest com 'mirrors' invalido (nao e uma lista), ignorado: \"https://cdn2.example/r5/\""}},
        {"good and bad, in order",
         json::array({"https://cdn2.example/r5/", 5, "ftp://cdn3.example/", "cdn4.example/r5/",
                      "http://cdn5.example/", "https://cdn2.example/r5//",
                      "https://cdn.example/lorv/client/r5", "HTTPS://CDN6.example/"}),
         over_https,
         false,
         {url, "https://cdn2.example/r5/", "HTTPS://CDN6.example/"},
         {not_http + "5", not_http + "\"ftp://cdn3.example/\"", not_http + "\"cdn4.example/r5/\"",
          downgrade + "\"http://cdn5.example/\"", repeated + "\"https://cdn2.example/r5//\"",
          repeated + "\"https://cdn.example/lorv/client/r5\""}},
        {"plain http allowed",
         json::array({"http://cdn5.example/"}),
         over_https,
         true,
         {url, "http://cdn5.example/"},
         {}},
        {"plain http after a plain http manifest",
         json::array({"http://cdn5.example/"}),
         "http://site.example/updater/index.json",
         false,
         {url, "http://cdn5.example/"},
         {}},
        {"more than the most",
         many,
         over_https,
         false,
         first_sixteen,
         {"Manifest lista mais de 16 espelhos: os demais sao ignorados, a partir de "
          "\"https://m16.example/\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedConfig config{{{"ALLOW_HTTP_DOWNGRADE", c.allow_downgrade}}};
        test::LogCapture captured;
        json members{{"url", url}, {"version", 5}};
        if (c.mirrors) members["mirrors"] = *c.mirrors;
        EXPECT_EQ(ManifestClient::store_urls(members, c.manifest_url), c.stores);
        std::vector<std::string> warnings;
        for (const auto& r : captured.records()) {
            EXPECT_EQ(r.level, LogLevel::Warning) << r.message;
            warnings.push_back(r.message);
        }
        EXPECT_EQ(warnings, c.warnings);
    }
    // The address of "url" is held to its rules as before, mirrors or none.
    test::ScopedConfig config;
    EXPECT_THROW(ManifestClient::store_urls(
                     json{{"url", "ftp://cdn.example/"}, {"mirrors", json::array({url})}}, over_https),
                 ManifestError);
}

}  // namespace
}  // namespace lorv
