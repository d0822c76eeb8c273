#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "frame/config.h"
#include "support/recording_sink.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/downloader.h"
#include "update/integrity_checker.h"
#include "update/manifest_client.h"
#include "update/manifest_state.h"
#include "update/md5.h"
#include "update/path_rules.h"
#include "update/signed_manifest.h"
#include "update/store_signature.h"
#include "update/update_run.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The nginx that the CTest fixture started (tests/update/nginx_server.sh).
struct Nginx {
    fs::path state = LORV_NGINX_STATE;
    // Read from the state folder, so it has to be declared after state: members are initialised in
    // the order of their declaration. If the file is missing the port stays empty, which SetUp()
    // reports.
    std::string port = [this] {
        std::ifstream in(state / "port");
        std::string p;
        in >> p;
        return p;
    }();
    std::string ca() const { return (state / "ca.pem").string(); }
    // The path has to start with a slash, as it follows the port directly.
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + port + path; }
    fs::path root() const { return state / "root"; }

    // The caching edge (--edge): copies kept 10 minutes, whatever a request's Cache-Control says,
    // of the folder origin() behind it.
    std::string edge_port = [this] {
        std::ifstream in(state / "edge_port");
        std::string p;
        in >> p;
        return p;
    }();
    std::string edge_url(const std::string& path) const { return "https://127.0.0.1:" + edge_port + path; }
    fs::path origin() const { return state / "origin"; }
};

class NginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(nginx.port.empty()) << "nginx fixture not running";
        // Named after the running test, so tests do not see each other's files. Whatever an
        // earlier run left there is cleared first.
        store = nginx.root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(store);
        fs::create_directories(store);
    }
    // The store lies under the server's root, not in a temporary folder, so nothing else here
    // removes it.
    void TearDown() override { fs::remove_all(store); }

    // Puts a file into the store and returns its manifest entry.
    json publish(const std::string& path, const std::string& bytes) {
        auto target = store / path;
        fs::create_directories(target.parent_path());
        test::write_file(target, bytes);
        return json::array({path, Md5::hex_of(bytes)});
    }

    // Ends in a slash, so a file name can be appended as it is.
    std::string store_url() const { return nginx.url("/" + store.filename().string() + "/"); }

    Nginx nginx;
    fs::path store;
    test::ScopedConfig config;
    test::TempDir install;
    // Makes install the working folder, where the checker looks for files and the downloader
    // writes them.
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
    auto manifest = ManifestClient(session).fetch();
    EXPECT_TRUE(captured.has(LogLevel::Info, "Manifest OK: 5 arquivo(s)"));

    const InstallPlan plan(refs_of(manifest.files), install.path());
    const auto outdated = IntegrityChecker::check(plan, IntegrityChecker::Settings::from_config());
    ASSERT_EQ(outdated.size(), 5u);

    Downloader downloader(session, manifest.members["url"].get<std::string>());
    std::atomic<int> progress{0};
    const auto result = downloader.download_all(plan, outdated, [&] {
        downloader.stats();
        ++progress;
    });
    EXPECT_EQ(result.ok, 5u);
    EXPECT_EQ(result.total, 5u);
    EXPECT_GT(progress.load(), 100);
    EXPECT_EQ(test::read_file(install / "data/maps/a.map"), test::read_file(store / "data/maps/a.map"));
    EXPECT_EQ(test::read_file(install / "docs/readme.txt"), test::read_file(store / "docs/readme.txt"));
    EXPECT_EQ(downloader.stats().ratio, 1.0);

    EXPECT_TRUE(IntegrityChecker::check_all(manifest.files).empty());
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
    // The header still names the coding although the chunks arrive decoded: 500000 bytes are
    // received, not the compressed size.
    EXPECT_EQ(coding, "gzip");
    EXPECT_EQ(received, text.size());

    Downloader downloader(session, store_url());
    EXPECT_EQ(downloader.download_all({{"big.txt", entry[1].get<std::string>()}}).ok, 1u);
    EXPECT_EQ(downloader.bytes_done(), text.size());
    // The total stays below the 500000 decoded bytes because the text travels compressed. Done
    // divided by total would therefore exceed 1, and the ratio has to stop at 1.0.
    EXPECT_LT(downloader.bytes_total(), text.size());
    EXPECT_EQ(downloader.stats().ratio, 1.0);
}

TEST_F(NginxTest, RedirectedFileStillArrives) {
    const auto data = test::random_bytes(10000, 9);
    publish("r.bin", data);
    auto session = test::no_wait_session(nginx.ca());
    const auto url = nginx.url("/moved/" + store.filename().string() + "/r.bin");
    EXPECT_EQ(session->get({url, 15, true, {}}).body, data);
    // This address has no slash at the end, so the downloader has to put one before the file name.
    Downloader downloader(session, nginx.url("/moved/" + store.filename().string()));
    EXPECT_EQ(downloader.download_all({{"r.bin", Md5::hex_of(data)}}).ok, 1u);
    EXPECT_EQ(downloader.bytes_total(), data.size());  // the HEAD probe followed the redirect
}

TEST_F(NginxTest, ServerCertificateIsVerified) {
    publish("x.bin", "x");
    // Made without the fixture's CA file, so the server's certificate has no known issuer.
    auto trusting_system_roots = test::no_wait_session();
    try {
        trusting_system_roots->get({store_url() + "x.bin", 15, true, {}});
        FAIL() << "an unknown CA was accepted";
    } catch (const NetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
    // The same request with the CA file succeeds, which shows that the refusal above was about the
    // certificate and not the file.
    EXPECT_EQ(test::no_wait_session(nginx.ca())->get({store_url() + "x.bin", 15, true, {}}).body, "x");
}

// What was asked for over https never arrives over plain http: a redirect there is refused
// before the plain server is asked anything, unless the operator's setting allows it.
TEST_F(NginxTest, ARedirectFromHttpsToHttpIsRefusedUnlessAllowed) {
    test::TestServer plain;
    plain.script("/m", {test::Reply(200, "over plain http")});
    plain.start();
    // The path carries the plain server's port, which nginx uses to build the address it redirects
    // to.
    const auto url = nginx.url("/to-http/" + std::to_string(plain.port()) + "/m");
    try {
        test::no_wait_session(nginx.ca())->get({url, 15, true, {}});
        FAIL() << "followed to plain http";
    } catch (const NetworkError& e) {
        EXPECT_EQ(std::string(e.what()), "Redirecionamento de https para http recusado: " + url + " -> " +
                                             plain.url("/m") + " (ALLOW_HTTP_DOWNGRADE)");
    }
    // The count is zero, so the refusal came before the plain server was contacted.
    EXPECT_EQ(plain.count("/m"), 0u);

    Config::set("ALLOW_HTTP_DOWNGRADE", true);
    SessionOptions options;
    options.ca_file = nginx.ca();
    // The session takes the permission from its options, so the setting has to be changed before
    // they are filled in.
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
    // A refusal does not leave run() as an exception; it reaches the sink as a status marked
    // failure.
    UpdateRun(test::no_wait_session(nginx.ca()), refused).run();
    EXPECT_TRUE(refused->has("status Erro: Manifest recebido por https aponta arquivos em http: \"" +
                             plain.url("/files/") + "\" (permitido so com ALLOW_HTTP_DOWNGRADE) failure"))
        << testing::PrintToString(refused->phases());
    // Not even a request for a file's size was made.
    EXPECT_TRUE(plain.hits().empty());
    EXPECT_FALSE(fs::exists(install / "a.bin"));

    Config::set("ALLOW_HTTP_DOWNGRADE", true);
    // A new sink, so that the phases of the refused run cannot satisfy the checks on this one.
    auto allowed = std::make_shared<test::RecordingSink>();
    UpdateRun(test::no_wait_session(nginx.ca()), allowed).run();
    EXPECT_TRUE(allowed->has("status Atualizacao concluida! success"))
        << testing::PrintToString(allowed->phases());
    EXPECT_EQ(test::read_file(install / "a.bin"), "A");
}

// A store that signs its manifest, served by nginx, with the client files on a server that counts
// every request. Each row publishes a manifest and its signature, then updates one install with
// the store's key and another without: with the key only a manifest that is signed by it, not
// older than the one the install accepted and not expired gets in, and a refused one asks for no
// file and changes nothing on disk; without a key every row behaves as an unsigned store does.
TEST_F(NginxTest, ASignedStoreIsTrustedOnlyAsSigned) {
    const auto key = SigningKey::generate(), other = SigningKey::generate();
    const auto bytes = test::random_bytes(10000, 4);
    test::TestServer files;
    files.script("/files/data/a.bin", {test::Reply(200, bytes)});
    files.start();
    const auto sig_url = store_url() + "index.json.sig";
    const auto manifest = [&](json version, const char* expires, const std::string& digest) {
        json m{{"url", files.url("/files/")},
               {"expires", expires},
               {"files", json::array({json::array({"data/a.bin", digest, bytes.size()})})}};
        if (!version.is_null()) m["version"] = version;
        return m.dump(1);
    };
    const auto good = manifest(5, "2026-07-01T00:00:00Z", Md5::hex_of(bytes));
    const auto now = *parse_utc_text("2026-06-01T12:00:00Z");
    const auto signed_by = [](const SigningKey& k, const std::string& text) {
        return signature_file_text(k.sign(text));
    };

    const std::string invalid =
        "Assinatura do manifest invalida: nao confere com a chave da loja (" + sig_url + ")";
    const struct {
        std::string name;
        std::string served;                    // the manifest's bytes
        std::optional<std::string> signature;  // the signature file; nullopt: none
        std::uint64_t accepted;                // the version the install accepted before; 0: none
        std::string refusal;                   // with the key; empty: the file is installed
        bool installs_without_key;
    } rows[] = {
        {"valid", good, signed_by(key, good), 0, "", true},
        {"signed inside, no signature file", sign_inline(good, {key}), std::nullopt, 0, "", true},
        {"signed inside by another key", sign_inline(good, {other}), std::nullopt, 0,
         "Assinatura do manifest invalida: nenhuma das 1 assinatura(s) dentro do manifest (" + store_url() +
             "index.json) confere com a chave da loja",
         true},
        {"the version already accepted", good, signed_by(key, good), 5, "", true},
        {"a digest changed after signing", manifest(5, "2026-07-01T00:00:00Z", Md5::hex_of("other bytes")),
         signed_by(key, good), 0, invalid, false},
        {"no signature", good, std::nullopt, 0,
         "Manifest sem assinatura: " + sig_url + " nao encontrado (HTTP 404)", true},
        {"signed by another key", good, signed_by(other, good), 0, invalid, true},
        {"a signature file of something else", good, "not a signature\n", 0,
         "Assinatura do manifest invalida: " + sig_url + " nao contem uma assinatura (base64 de 64 bytes)",
         true},
        {"older than the version accepted", good, signed_by(key, good), 6,
         "Manifest mais antigo que o ja aceito: versao 5, ja aceita a versao 6", true},
        {"expired", manifest(5, "2026-06-01T11:59:59Z", Md5::hex_of(bytes)),
         signed_by(key, manifest(5, "2026-06-01T11:59:59Z", Md5::hex_of(bytes))), 0,
         "Manifest expirado em 2026-06-01T11:59:59Z (confira a data e a hora do computador)", true},
        {"signed without a version", manifest(nullptr, "2026-07-01T00:00:00Z", Md5::hex_of(bytes)),
         signed_by(key, manifest(nullptr, "2026-07-01T00:00:00Z", Md5::hex_of(bytes))), 0,
         "Manifest assinado sem 'version' (numero inteiro): ausente", true},
    };
    Config::set("MANIFEST_URL", store_url() + "index.json");
    Config::set("RUNTIME_DIR", (install / "no-client").string());
    Config::set("ALLOW_HTTP_DOWNGRADE", true);  // the files come from a plain-http server
    const auto state_of = [](const fs::path& folder) {
        const auto file = folder / std::string(MANIFEST_STATE_FILE);
        return fs::exists(file) ? test::read_file(file) : "";
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::write_file(store / "index.json", row.served);
        fs::remove(store / "index.json.sig");
        if (row.signature) test::write_file(store / "index.json.sig", *row.signature);

        // With the store's key.
        Config::set("STORE_PUBLIC_KEY", base64_encode(key.public_key()));
        test::TempDir keyed;
        if (row.accepted > 0)
            test::write_file(keyed / std::string(MANIFEST_STATE_FILE),
                             json{{"version", row.accepted}}.dump() + "\n");
        test::write_file(keyed / "data/a.bin", "old");
        // The folder lock's file, which every launcher has made by the time its run starts.
        test::write_file(keyed / ".lorv_install.lock", "");
        const auto before = test::listing(keyed.path());
        const auto hits_before = files.hits().size();
        auto sink = std::make_shared<test::RecordingSink>();
        test::LogCapture log;
        {
            test::ScopedCwd cwd(keyed.path());
            UpdateRun(test::no_wait_session(nginx.ca()), sink, [now] { return now; }).run();
        }
        const auto phases = sink->phases();
        if (row.refusal.empty()) {
            EXPECT_TRUE(sink->has("status Atualizacao concluida! success")) << testing::PrintToString(phases);
            EXPECT_TRUE(sink->has("play"));
            EXPECT_TRUE(test::read_file(keyed / "data/a.bin") == bytes);
            const auto accepted = std::max<std::uint64_t>(5, row.accepted);
            EXPECT_EQ(state_of(keyed.path()), (json{{"version", accepted}}.dump() + "\n"));
            EXPECT_TRUE(
                log.has(LogLevel::Info, "Manifest assinado: versao 5, valido ate 2026-07-01T00:00:00Z"));
        } else {
            ASSERT_GE(phases.size(), 2u);
            EXPECT_EQ(phases[phases.size() - 2], "status Erro de conexao:\n" + row.refusal + " failure");
            EXPECT_EQ(phases.back(), "label ERROR failure");
            EXPECT_FALSE(sink->has("play"));
            EXPECT_TRUE(log.has(LogLevel::Error, "Manifest recusado: " + row.refusal))
                << testing::PrintToString(log.messages());
            EXPECT_EQ(files.hits().size(), hits_before) << "a file was asked for";
            EXPECT_EQ(test::listing(keyed.path()), before) << "the install changed";
        }

        // Without a key: as any store.
        Config::set("STORE_PUBLIC_KEY", "");
        test::TempDir unkeyed;
        auto plain = std::make_shared<test::RecordingSink>();
        {
            test::ScopedCwd cwd(unkeyed.path());
            UpdateRun(test::no_wait_session(nginx.ca()), plain, [now] { return now; }).run();
        }
        EXPECT_EQ(plain->has("status Atualizacao concluida! success"), row.installs_without_key)
            << testing::PrintToString(plain->phases());
        EXPECT_EQ(plain->has("status Erro: 1 arquivo(s) falharam.\nTente novamente. failure"),
                  !row.installs_without_key);
        EXPECT_EQ(state_of(unkeyed.path()), "");
    }
}

// A store behind a caching edge that ignores no-cache, its live manifest switched as operators
// do (each file replaced in one step) while launchers fetch through the edge. With signatures
// inside, no switch ever makes a launcher refuse: the edge's copy is a whole older release,
// taken as it is until the copy expires, or, by a launcher that already took a newer one, asked
// for once more past the edge. With the two-file form the edge pairs a manifest with another's
// signature, and that one request past it is what rescues the launcher.
TEST_F(NginxTest, BehindACachingEdgeASwitchNeverMakesALauncherRefuse) {
    ASSERT_FALSE(nginx.edge_port.empty()) << "nginx fixture started without --edge";
    const auto key = SigningKey::generate();
    const auto name = store.filename().string();
    fs::remove_all(nginx.origin() / name);
    const auto release = [&](int version, const std::string& store_address) {
        return json{{"url", store_address},
                    {"version", version},
                    {"expires", "2027-02-01T00:00:00Z"},
                    {"files", json::array({json::array({"a.bin", Md5::hex_of("A"), 1})})}}
            .dump(2);
    };
    const auto replace = [](const fs::path& file, const std::string& bytes) {
        test::write_file(file.string() + ".tmp", bytes);
        fs::rename(file.string() + ".tmp", file);
    };
    // lorv-manifest's way: signatures inside, and beside it for launchers released before.
    const auto inside = nginx.origin() / name / "inside";
    fs::create_directories(inside);
    const auto switch_inside = [&](int version) {
        const auto text = sign_inline(release(version, store_url()), {key});
        replace(inside / "index.json.sig", signature_file_text(key.sign(text)));
        replace(inside / "index.json", text);
    };
    // The form of stores published before signatures moved inside.
    const auto beside = nginx.origin() / name / "beside";
    fs::create_directories(beside);
    const auto switch_beside = [&](int version, const std::string& store_address) {
        const auto text = release(version, store_address) + "\n";
        replace(beside / "index.json", text);
        replace(beside / "index.json.sig", signature_file_text(key.sign(text)));
    };

    // Each question moves the clock on a second, so each request past the edge has an address of
    // its own, as those of launchers started at other times have.
    auto seconds = parse_utc_text("2027-01-10T12:00:00Z")->time_since_epoch().count();
    const auto clock = [&seconds] { return UtcSeconds(std::chrono::seconds(++seconds)); };
    struct Fetched {
        std::uint64_t version = 0;
        std::string source_url;
        std::string store_url;  // or why the store's address is refused
    };
    const auto fetch = [&](const std::string& folder, const test::TempDir& install, bool keyed) {
        ManifestSource source;
        source.url = nginx.edge_url("/" + name + "/" + folder + "/index.json");
        source.max_bytes = 1 << 20;
        if (keyed) source.keys = StoreKeys({key.public_key()});
        source.allow_http_downgrade = false;
        ManifestClient client(test::no_wait_session(nginx.ca()), source, AcceptedVersion(install.path()),
                              clock);
        const auto manifest = client.fetch();  // a refusal fails the test here
        Fetched got{manifest.members["version"].get<std::uint64_t>(), client.source_url(), {}};
        try {
            got.store_url = client.store_url(manifest);
        } catch (const ManifestError& e) {
            got.store_url = e.what();
        }
        return got;
    };
    // The launchers' lines saying they asked again, in order.
    const auto asked_again = [&] {
        std::vector<std::string> lines;
        for (const auto& m : captured.messages())
            if (m.starts_with("Manifest recusado, talvez copia antiga de um cache (")) lines.push_back(m);
        return lines;
    };

    // Signatures inside.
    const auto inside_url = nginx.edge_url("/" + name + "/inside/index.json");
    test::TempDir steady, ahead, unkeyed;
    switch_inside(1);
    EXPECT_EQ(fetch("inside", steady, true).version, 1u);
    switch_inside(2);
    EXPECT_EQ(fetch("inside", unkeyed, false).version, 1u) << "the edge keeps no copy";
    EXPECT_EQ(fetch("inside", steady, true).version, 1u);  // the edge's copy, a whole release: taken
    EXPECT_TRUE(asked_again().empty());
    AcceptedVersion(ahead.path()).record(2);  // it took release 2 through another edge
    const auto past_the_edge = fetch("inside", ahead, true);
    EXPECT_EQ(past_the_edge.version, 2u);
    EXPECT_EQ(asked_again(),
              std::vector<std::string>{
                  "Manifest recusado, talvez copia antiga de um cache (Manifest mais antigo que o ja "
                  "aceito: versao 1, ja aceita a versao 2). Pedindo de novo: " +
                  past_the_edge.source_url});
    EXPECT_TRUE(past_the_edge.source_url.starts_with(inside_url + "?lorv-fresh="))
        << past_the_edge.source_url;
    EXPECT_EQ(past_the_edge.store_url, store_url());
    switch_inside(3);
    EXPECT_EQ(fetch("inside", steady, true).version, 1u);
    EXPECT_EQ(fetch("inside", ahead, true).version, 3u);
    EXPECT_EQ(AcceptedVersion(ahead.path()).read(), 3u);
    EXPECT_EQ(asked_again().size(), 2u);  // each time the launcher ahead met release 1

    // The two-file form: the edge holds release 1's manifest (a launcher without keys asked for
    // it alone) when release 2 goes live, then release 2's signature beside it when release 3
    // does, whose manifest names a plain-http store.
    const auto beside_url = nginx.edge_url("/" + name + "/beside/index.json");
    const auto refused_pair =
        "Manifest recusado, talvez copia antiga de um cache (Assinatura do manifest "
        "invalida: nao confere com a chave da loja (" +
        beside_url + ".sig)). Pedindo de novo: ";
    test::TempDir old_form, old_form_unkeyed;
    switch_beside(1, store_url());
    EXPECT_EQ(fetch("beside", old_form_unkeyed, false).version, 1u);
    switch_beside(2, store_url());
    const auto rescued = fetch("beside", old_form, true);
    EXPECT_EQ(rescued.version, 2u);
    EXPECT_EQ(asked_again().back(), refused_pair + rescued.source_url);
    switch_beside(3, "http://127.0.0.1:9/plain/");
    const auto to_plain = fetch("beside", old_form, true);
    EXPECT_EQ(to_plain.version, 3u);
    EXPECT_EQ(asked_again().back(), refused_pair + to_plain.source_url);
    EXPECT_EQ(asked_again().size(), 4u);
    // The store's address is still judged against where the manifest was found: over https.
    EXPECT_EQ(to_plain.store_url,
              "Manifest recebido por https aponta arquivos em http: \"http://127.0.0.1:9/plain/\" (permitido "
              "so com "
              "ALLOW_HTTP_DOWNGRADE)");
    fs::remove_all(nginx.origin() / name);
}

}  // namespace
}  // namespace lorv
