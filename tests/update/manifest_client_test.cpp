#include "update/manifest_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/text.h"
#include "frame/config.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"
#include "update/signed_manifest.h"

namespace lorv {
namespace {

class ManifestClientTest : public ::testing::Test {
protected:
    test::ScopedConfig config;

    // Each call replaces the server, so hits() counts the requests of the latest fetch alone. The
    // server is kept in the fixture so that it can still be asked after the fetch has thrown.
    Manifest fetch_from(const test::Reply& reply) {
        server = std::make_unique<test::TestServer>();
        server->script("/updater/index.json", {reply});
        server->start();
        Config::set("MANIFEST_URL", server->url("/updater/index.json"));
        SessionOptions options;
        options.user_agent = "LorvOnline/2.1.0";
        // The waiting function does nothing, so repeated attempts follow at once.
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
    // The key "url" has to be present, but its value may be null.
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
        // Caught apart from ManifestError to tell the two kinds of failure from each other.
        FAIL() << "not a network failure";
    } catch (const ManifestError&) {
    }
}

TEST_F(ManifestClientTest, HttpFailuresAreNetworkErrors) {
    const struct {
        test::Reply reply;
        // Requests in all, the first included: a 503 is tried again five times (1 + 5 = 6), while
        // a 404 or a page that is not JSON ends after one.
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

// A store behind a cache that ignores no-cache: an address without the fresh query answers the
// copy the cache holds (the store's own bytes where it holds none), one with it answers the
// store's bytes. Every request is kept as its target ("/index.json?lorv-fresh=...") and the
// Cache-Control it carried.
class CachedStore {
public:
    CachedStore() {
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            asked_.push_back({req.target, req.get_header_value("Cache-Control")});
            const auto& from = req.has_param(std::string(ManifestClient::FRESH_QUERY)) ? store_ : cache_;
            auto found = from.find(req.path);
            if (found == from.end()) found = store_.find(req.path);
            if (found == store_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
        server_.start();
    }

    // The store's bytes at `path`; nothing: the store has no such file.
    void publish(const std::string& path, std::optional<std::string> bytes) {
        std::lock_guard lock(mutex_);
        if (bytes)
            store_[path] = std::move(*bytes);
        else
            store_.erase(path);
    }
    // What the cache answers for `path`, until forgotten.
    void cache(const std::string& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        cache_[path] = std::move(bytes);
    }
    void forget() {
        std::lock_guard lock(mutex_);
        cache_.clear();
        asked_.clear();
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    // The targets asked for, in order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> targets;
        for (const auto& a : asked_) targets.push_back(a.first);
        return targets;
    }
    // Whether every request asked caches not to answer from a copy.
    bool all_no_cache() const {
        std::lock_guard lock(mutex_);
        for (const auto& a : asked_)
            if (a.second != "no-cache") return false;
        return !asked_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> store_, cache_;
    std::vector<std::pair<std::string, std::string>> asked_;
    // Last, so it stops before what its handler touches goes.
    test::TestServer server_;
};

const UtcSeconds NOW = *parse_utc_text("2027-01-10T12:00:00Z");
const std::string FRESH = "lorv-fresh=" + std::to_string(NOW.time_since_epoch().count());

// Release `version`'s manifest: its text as lorv-manifest writes it, with a signature inside by
// each of `keys` (none: unsigned inside).
std::string release(std::uint64_t version, const std::vector<SigningKey>& keys = {},
                    const std::string& expires = "2027-02-01T00:00:00Z") {
    const auto text =
        nlohmann::json{
            {"url", "https://cdn.example/client/r" + std::to_string(version) + "/"},
            {"version", version},
            {"expires", expires},
            {"files", nlohmann::json::array({nlohmann::json::array({"a.bin", Md5::hex_of("abc"), 3})})}}
            .dump(2);
    return keys.empty() ? text + "\n" : sign_inline(text, keys);
}

std::string detached(const SigningKey& key, const std::string& text) {
    return signature_file_text(key.sign(text));
}

StoreKeys trusting(const std::vector<const SigningKey*>& keys) {
    std::vector<std::string> raw;
    for (const auto* key : keys) raw.push_back(key->public_key());
    return StoreKeys(raw);
}

// A launcher's install: the keys it trusts and the version it accepted, kept in its folder.
struct Install {
    StoreKeys keys;
    test::TempDir folder;
    std::string manifest_url;

    // The manifest as this install's launcher takes it now; throws as ManifestClient::fetch.
    Manifest fetch(std::string* source_url = nullptr) const {
        ManifestSource source;
        source.url = manifest_url;
        source.max_bytes = 1 << 20;
        source.keys = keys;
        ManifestClient client(test::no_wait_session(), source, AcceptedVersion(folder.path()),
                              [] { return NOW; });
        auto manifest = client.fetch();
        if (source_url) *source_url = client.source_url();
        return manifest;
    }
    std::uint64_t accepted() const { return AcceptedVersion(folder.path()).read(); }
    void accept(std::uint64_t version) const { AcceptedVersion(folder.path()).record(version); }
    // The refusal's text; empty when the manifest was taken.
    std::string refusal() const {
        try {
            fetch();
            return {};
        } catch (const ManifestRefused& e) {
            return e.what();
        }
    }
};

class SignedManifestClientTest : public ::testing::Test {
protected:
    Install install(const std::vector<const SigningKey*>& keys,
                    const std::string& path = "/updater/index.json") {
        return {trusting(keys), {}, store.url(path)};
    }

    const SigningKey key = SigningKey::generate(), other = SigningKey::generate();
    CachedStore store;
    test::LogCapture captured;
};

// With signatures inside, the launcher reads what was signed and never asks for "{url}.sig"; a
// launcher without keys reads the whole document, the list of signatures one more member.
TEST_F(SignedManifestClientTest, AManifestSignedInsideIsReadAsSigned) {
    const auto text = release(3, {key});
    store.publish("/updater/index.json", text);
    const auto keyed = install({&key});
    const auto manifest = keyed.fetch();
    EXPECT_EQ(manifest.members, Manifest::parse(read_inline_signatures(text)->message).members);
    EXPECT_FALSE(manifest.members.contains("signatures"));
    EXPECT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(keyed.accepted(), 3u);
    EXPECT_EQ(store.asked(), std::vector<std::string>{"/updater/index.json"});
    EXPECT_TRUE(store.all_no_cache());
    EXPECT_TRUE(captured.has(LogLevel::Info, "Manifest assinado: versao 3, valido ate 2027-02-01T00:00:00Z"));

    store.forget();
    const auto unkeyed = install({});
    EXPECT_TRUE(unkeyed.fetch().members.contains("signatures"));
    EXPECT_EQ(store.asked(), std::vector<std::string>{"/updater/index.json"});
    EXPECT_TRUE(store.all_no_cache());
    EXPECT_EQ(unkeyed.accepted(), 0u);
}

// Any one signature by a trusted key accepts, whatever else the list holds; a manifest changed
// after signing, or with members added after its signatures, is refused, after one request past
// the caches, with a text that says the signatures were inside.
TEST_F(SignedManifestClientTest, SignaturesInsideAcceptedWhenAnyOneVerifies) {
    const auto url = store.url("/updater/index.json");
    const auto none_verifies = [&](int listed) {
        return "Assinatura do manifest invalida: nenhuma das " + std::to_string(listed) +
               " assinatura(s) dentro do manifest (" + url + ") confere com a chave da loja";
    };
    const auto unreadable = "Assinatura do manifest invalida: a lista 'signatures' dentro do manifest (" +
                            url + ") nao contem uma assinatura (base64 de 64 bytes)";
    auto tampered = release(4, {key});
    tampered.replace(tampered.find(Md5::hex_of("abc")), 32, Md5::hex_of("abd"));
    // A member after the list makes it no list of signatures: nothing outside the signed text is
    // ever read as part of it.
    auto appended = release(4, {key});
    appended.insert(appended.rfind('}'), ",\n  \"url\": \"https://evil.example/\"");
    auto empty_list = release(4);
    empty_list.insert(empty_list.rfind('\n', empty_list.size() - 3), std::string(SIGNATURES_MARK) + "[]");
    const struct {
        const char* name;
        std::string served;
        std::vector<const SigningKey*> trusted;
        std::string refusal;  // empty: accepted
    } rows[] = {
        {"by an unknown key, then by the trusted one", release(4, {other, key}), {&key}, ""},
        {"by the trusted one, then by an unknown key", release(4, {key, other}), {&key}, ""},
        {"two keys trusted, the second signed", release(4, {other}), {&key, &other}, ""},
        {"by an unknown key only", release(4, {other}), {&key}, none_verifies(1)},
        {"changed after signing", tampered, {&key}, none_verifies(1)},
        {"a member after the signatures", appended, {&key}, unreadable},
        {"an empty list", empty_list, {&key}, unreadable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store.forget();
        store.publish("/updater/index.json", row.served);
        const auto launcher = install(row.trusted);
        EXPECT_EQ(launcher.refusal(), row.refusal);
        EXPECT_EQ(launcher.accepted(), row.refusal.empty() ? 4u : 0u);
        const std::vector<std::string> once{"/updater/index.json"},
            twice{"/updater/index.json", "/updater/index.json?" + FRESH};
        EXPECT_EQ(store.asked(), row.refusal.empty() ? once : twice);  // never the .sig
    }
}

// A store published before signatures moved inside: the manifest and "{url}.sig", both asked
// for with no-cache.
TEST_F(SignedManifestClientTest, TheDetachedSignatureStillWorks) {
    const auto text = release(2);
    store.publish("/updater/index.json", text);
    store.publish("/updater/index.json.sig", detached(key, text));
    const auto launcher = install({&key});
    EXPECT_EQ(launcher.refusal(), "");
    EXPECT_EQ(launcher.accepted(), 2u);
    EXPECT_EQ(store.asked(), (std::vector<std::string>{"/updater/index.json", "/updater/index.json.sig"}));
    EXPECT_TRUE(store.all_no_cache());

    // No signature file: a missing file is no cache's old copy, asked for once.
    store.forget();
    store.publish("/updater/index.json.sig", std::nullopt);
    EXPECT_EQ(install({&key}).refusal(), "Manifest sem assinatura: " + store.url("/updater/index.json.sig") +
                                             " nao encontrado (HTTP 404)");
    EXPECT_EQ(store.asked(), (std::vector<std::string>{"/updater/index.json", "/updater/index.json.sig"}));
}

// A cache that ignored no-cache answers with an old copy; the request past it gets the store's,
// and a refusal stands only when that one is refused too. Refusals no old copy explains are not
// asked again.
TEST_F(SignedManifestClientTest, AStaleCacheIsAnsweredByOneRequestPastIt) {
    const auto v1 = release(1), v2 = release(2);
    const auto sig_v1 = detached(key, v1), sig_v2 = detached(key, v2);
    const std::string index = "/updater/index.json", sig = "/updater/index.json.sig";
    const auto invalid =
        "Assinatura do manifest invalida: nao confere com a chave da loja (" + store.url(sig) + ")";
    const auto older = "Manifest mais antigo que o ja aceito: versao 1, ja aceita a versao 2";
    struct Copy {
        std::string path, bytes;
    };
    const struct {
        const char* name;
        std::vector<Copy> cached, stored;
        std::uint64_t accepted_before;
        std::string refusal;  // empty: version 2 taken
        std::vector<std::string> asked;
        std::string manifest_path = "/updater/index.json";
    } rows[] = {
        {"the old manifest beside the new signature",
         {{index, v1}},
         {{index, v2}, {sig, sig_v2}},
         0,
         "",
         {index, sig, index + "?" + FRESH, sig + "?" + FRESH}},
        {"the old signature beside the new manifest",
         {{sig, sig_v1}},
         {{index, v2}, {sig, sig_v2}},
         0,
         "",
         {index, sig, index + "?" + FRESH, sig + "?" + FRESH}},
        {"an old pair, older than the one accepted",
         {{index, v1}, {sig, sig_v1}},
         {{index, v2}, {sig, sig_v2}},
         2,
         "",
         {index, sig, index + "?" + FRESH, sig + "?" + FRESH}},
        {"an old manifest signed inside, older than the one accepted",
         {{index, release(1, {key})}},
         {{index, release(2, {key})}},
         2,
         "",
         {index, index + "?" + FRESH}},
        {"an address with a query of its own",
         {{index, release(1, {key})}},
         {{index, release(2, {key})}},
         2,
         "",
         {index + "?channel=beta", index + "?channel=beta&" + FRESH},
         index + "?channel=beta"},
        {"the store itself serves a pair that does not fit",
         {},
         {{index, v2}, {sig, sig_v1}},
         0,
         invalid,
         {index, sig, index + "?" + FRESH, sig + "?" + FRESH}},
        {"the store itself serves the old manifest",
         {},
         {{index, release(1, {key})}},
         2,
         older,
         {index, index + "?" + FRESH}},
        {"expired: no cache's doing",
         {},
         {{index, release(2, {key}, "2027-01-10T11:59:59Z")}},
         0,
         "Manifest expirado em 2027-01-10T11:59:59Z (confira a data e a hora do computador)",
         {index}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store.forget();
        store.publish(index, std::nullopt);
        store.publish(sig, std::nullopt);
        for (const auto& c : row.stored) store.publish(c.path, c.bytes);
        for (const auto& c : row.cached) store.cache(c.path, c.bytes);
        const auto launcher = install({&key}, row.manifest_path);
        if (row.accepted_before) launcher.accept(row.accepted_before);
        test::LogCapture log;

        std::string refusal, source_url;
        try {
            EXPECT_EQ(launcher.fetch(&source_url).members["version"], 2);
        } catch (const ManifestRefused& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, row.refusal);
        EXPECT_EQ(store.asked(), row.asked);
        EXPECT_TRUE(store.all_no_cache());
        EXPECT_EQ(launcher.accepted(), row.refusal.empty() ? 2u : row.accepted_before);
        // The manifest's address is where it was found: past the caches, when it was asked again.
        const auto asked_again_at =
            std::find_if(row.asked.begin(), row.asked.end(),
                         [&](const std::string& t) { return t.find(FRESH) != std::string::npos; });
        if (row.refusal.empty()) {
            EXPECT_EQ(source_url,
                      store.url(asked_again_at == row.asked.end() ? row.asked[0] : *asked_again_at));
        }

        bool asked_again = false;
        for (const auto& m : log.messages())
            if (m.starts_with("Manifest recusado, talvez copia antiga de um cache (")) {
                asked_again = true;
                EXPECT_TRUE(m.ends_with("). Pedindo de novo: " + store.url(row.manifest_path) +
                                        (row.manifest_path.find('?') == std::string::npos ? "?" : "&") +
                                        FRESH))
                    << m;
            }
        EXPECT_EQ(asked_again, asked_again_at != row.asked.end());
    }
}

// The query goes where a server sees it: after the address's own query, before a fragment (which
// never leaves the launcher).
TEST(ManifestFreshUrl, AddsTheQueryWhereAServerSeesIt) {
    const auto now = *parse_utc_text("2027-01-10T12:00:00Z");
    const std::string fresh = "lorv-fresh=" + std::to_string(now.time_since_epoch().count());
    const struct {
        std::string url, expected;
    } rows[] = {
        {"https://cdn.example/updater/index.json", "https://cdn.example/updater/index.json?" + fresh},
        {"https://cdn.example/index.json?channel=beta",
         "https://cdn.example/index.json?channel=beta&" + fresh},
        {"https://cdn.example/index.json#top", "https://cdn.example/index.json?" + fresh + "#top"},
        {"https://cdn.example/index.json.sig", "https://cdn.example/index.json.sig?" + fresh},
    };
    for (const auto& row : rows) EXPECT_EQ(ManifestClient::fresh_url(row.url, now), row.expected) << row.url;
}

// A version more than MAX_VERSION_STEP above the one accepted is refused, and nothing is
// recorded; with none accepted yet, any version is the first.
TEST_F(SignedManifestClientTest, AVersionFarAboveTheAcceptedOneIsRefused) {
    const struct {
        std::uint64_t accepted, served;
        std::string refusal;
    } rows[] = {
        {5, 1005, ""},
        {5, 1006,
         "Manifest com versao alta demais: versao 1006, ja aceita a versao 5 (no maximo 1000 acima: versao "
         "1005)"},
        {0, 50000, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.served);
        store.forget();
        store.publish("/updater/index.json", release(row.served, {key}));
        const auto launcher = install({&key});
        if (row.accepted) launcher.accept(row.accepted);
        EXPECT_EQ(launcher.refusal(), row.refusal);
        EXPECT_EQ(launcher.accepted(), row.refusal.empty() ? row.served : row.accepted);
        EXPECT_EQ(store.asked(), std::vector<std::string>{"/updater/index.json"});  // no cache's doing
    }
}

// A change of keys, release by release: signed by the old key alone, then by both for as long as
// launchers that know only the old one may exist, then by the new key alone. Each install meets
// every release; one that knows only the old key takes all of them until the old key is dropped,
// and one that took a release shipping a launcher with both keys goes on past that.
TEST_F(SignedManifestClientTest, AKeyRotationStrandsNoInstallThatRanDuringIt) {
    const auto& old_key = key;
    const auto& new_key = other;
    const std::string r1 = release(1, {old_key}), r2 = release(2, {old_key, new_key}),
                      r3 = release(3, {old_key, new_key}), r4 = release(4, {new_key});
    const auto refused = "Assinatura do manifest invalida: nenhuma das 1 assinatura(s) dentro do manifest (" +
                         store.url("/updater/index.json") + ") confere com a chave da loja";
    // What each install's launcher does with each release: the version it holds then, or the
    // refusal.
    const struct {
        const char* name;
        std::vector<const SigningKey*> keys;
        std::vector<std::string> outcomes;  // for r1, r2, r3, r4
    } installs[] = {
        {"old key only, never updated past it", {&old_key}, {"1", "2", "3", refused}},
        {"both keys", {&old_key, &new_key}, {"1", "2", "3", "4"}},
        {"new key only", {&new_key}, {refused, "2", "3", "4"}},
    };
    for (const auto& i : installs) {
        SCOPED_TRACE(i.name);
        const auto launcher = install(i.keys);
        std::size_t n = 0;
        for (const auto* text : {&r1, &r2, &r3, &r4}) {
            store.publish("/updater/index.json", *text);
            const auto refusal = launcher.refusal();
            EXPECT_EQ(refusal.empty() ? std::to_string(launcher.accepted()) : refusal, i.outcomes[n++]);
        }
    }

    // The install that knew only the old key and took r2, whose launcher trusts both: it goes on
    // to r4. One that skipped the whole transition is refused r4 forever, which is why the
    // release notes say to sign with both keys for as long as such installs may exist.
    Install updated = install({&old_key});
    store.publish("/updater/index.json", r2);
    EXPECT_EQ(updated.refusal(), "");
    updated.keys = trusting({&old_key, &new_key});  // the launcher r2 shipped
    store.publish("/updater/index.json", r4);
    EXPECT_EQ(updated.refusal(), "");
    EXPECT_EQ(updated.accepted(), 4u);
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
