// The real program in an install folder that another account could write: links where it
// writes, FIFOs where it reads, settings out of their range, a client of another user, a
// session file left by a launcher that was killed. Nothing outside the install folder is
// touched, nothing holds the start up, and every run ends the program's way (exit code 0).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <random>

#include "base/text.h"
#include "launcher_screen.h"
#include "process_support.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"
#include "x_display.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// An install folder with the program, a local store and feed, and the program's own lock.
class HostileInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(test::bin_path("LorvOnline"), install / "LorvOnline");
        fs::copy_file(test::bin_path("lorv.ico"), install / "lorv.ico");
        test::install_fake_client(install / "runtime" / client);
        server.script("/news", {test::Reply(200, R"([{"title": "Noticia"}])")});
        server.start();
    }

    // The manifest of `names` from the store, with the given extra settings.
    void configure(const std::vector<std::string>& names,
                   nlohmann::json settings = nlohmann::json::object()) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& name : names) files.push_back({name, Md5::hex_of(store->at(name))});
        const auto manifest = std::to_string(manifests->size()) + ".json";
        manifests->put(manifest, test::manifest_text(store->url(), files));
        settings["MANIFEST_URL"] = manifests->url() + manifest;
        if (!settings.contains("NEWS_URL")) settings["NEWS_URL"] = server.url("/news");
        settings["LOCK_FILE"] = (temp / "lorv.lock").string();
        test::write_file(install / "updater_config.json", settings.dump());
    }

    std::unique_ptr<test::ChildProcess> start(std::vector<std::pair<std::string, std::string>> env = {}) {
        env.insert(env.begin(), {{"LORV_FAKE_CLIENT_REPORT", (temp / "client.json").string()},
                                 {"LORV_FAKE_CLIENT_STOP_FILE", (temp / "stop").string()}});
        if (std::none_of(env.begin(), env.end(), [](const auto& e) { return e.first == "DISPLAY"; }))
            env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{(install / "LorvOnline").string()}, install.path(), env);
    }

    // Waits for every text in the program's standard error (the log's console output).
    static bool said(const test::ChildProcess& p, const std::vector<std::string>& texts,
                     double seconds = 30) {
        return test::wait_until(
            [&] {
                const auto text = p.stderr_text();
                return std::all_of(texts.begin(), texts.end(),
                                   [&](const auto& t) { return text.find(t) != std::string::npos; });
            },
            seconds);
    }

    // Ends the program as the player would close it: exit code 0 and the closing line.
    static void close(test::ChildProcess& p) {
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.stderr_text();
        EXPECT_THAT(p.stderr_text(), HasSubstr("[INFO] Encerrado."));
    }

    // Clicks Play once the window shows it enabled.
    static void press_play(const test::XDisplay& display) {
        ASSERT_TRUE(test::press_play_when_enabled(display, shot()));
    }

    // The screen grab of the running test.
    static std::string shot() {
        return std::string(LORV_SCREENSHOT_DIR) + "/hostile_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    }

    ~HostileInstall() override { test::write_file(temp / "stop", ""); }

    test::TempDir install, outside, temp;
    // A name of its own: other tests end clients by name.
    std::string client = "LorvClient_" + std::to_string(std::random_device{}() % 1000000) + ".exe";
    test::TestServer server;
    std::shared_ptr<test::FileStore> store =
        server.serve_files("/files/", {{"data/x.bin", "x from the store"}, {"y.bin", "y from the store"}});
    // Made after the server starts, numbered in turn.
    std::shared_ptr<test::FileStore> manifests = server.serve_files("/manifests/");
};

// Links at every name the program writes: a folder link on a download's way, a link at a
// download's ".part", at the news cache, at the log and at the session file. Each write is
// refused with the link named, the targets stay byte for byte as they were, and nothing is
// made outside the install folder.
TEST_F(HostileInstall, LinksAtEveryWrittenNameAreNeverFollowed) {
    test::XDisplay display;
    fs::create_directories(outside / "data");
    for (const auto* name : {"victim.part", "victim.cache", "victim.log", "victim.session"})
        test::write_file(outside / name, std::string("keep me: ") + name);
    fs::create_directory_symlink(outside / "data", install / "data");
    fs::create_symlink(outside / "victim.part", install / "y.bin.part");
    fs::create_symlink(outside / "victim.cache", install / "news_cache.json");
    fs::create_symlink(outside / "victim.log", install / "LorvOnline.log");
    fs::create_symlink(outside / "victim.session", install / "runtime" / ".lorv_session");
    const auto before = test::listing(outside.path());

    // The downloads: both files fail, each saying why.
    configure({"data/x.bin", "y.bin"});
    auto first = start({{"DISPLAY", display.name()}});
    EXPECT_TRUE(
        said(*first, {"Falha em data/x.bin: nao foi possivel criar a pasta data: e um link, nao seguido: " +
                          (install / "data").string(),
                      "Falha em y.bin: nao foi possivel criar y.bin.part: e um link, nao seguido: " +
                          (install / "y.bin.part").string(),
                      "News OK: 1 item(ns)"}))
        << first->stderr_text();
    close(*first);

    // Play, with every file current: the session file is not written through its link, and the
    // client does not start.
    configure({});
    auto second = start({{"DISPLAY", display.name()}});
    ASSERT_TRUE(said(*second, {"Integridade: 0 de 0 desatualizado(s)"})) << second->stderr_text();
    press_play(display);
    EXPECT_TRUE(said(*second, {"Erro ao iniciar cliente: e um link, nao seguido: " +
                               (install / "runtime" / ".lorv_session").string()}))
        << second->stderr_text();
    close(*second);

    EXPECT_EQ(test::listing(outside.path()), before);
    for (const auto* name : {"data", "y.bin.part", "news_cache.json", "LorvOnline.log"})
        EXPECT_TRUE(fs::is_symlink(install / name)) << name;
    EXPECT_TRUE(fs::is_symlink(install / "runtime" / ".lorv_session"));
    EXPECT_FALSE(fs::exists(install / "y.bin"));
    EXPECT_FALSE(fs::exists(temp / "client.json")) << "the client started";
}

// FIFOs where the program reads (and at the log, which it appends to): nothing waits for the
// other end. The start goes on at once, the news falls back, the listed file is hashed as
// unreadable and then installed in the FIFO's place, and the program closes at once.
TEST_F(HostileInstall, FifosAtEveryReadNameHoldNothingUp) {
    store->put("pipe.bin", "from the store");
    for (const auto* name : {"LorvOnline.log", "news_cache.json", "pipe.bin"})
        ASSERT_EQ(::mkfifo((install / name).c_str(), 0666), 0) << name;
    configure({"pipe.bin"}, {{"NEWS_URL", server.url("/no-news")}});  // 404 at once: the cache is read
    const auto started = std::chrono::steady_clock::now();
    auto program = start();
    EXPECT_TRUE(said(*program,
                     {"Rodando sem elevacao", "MD5 falhou em pipe.bin: nao e um arquivo comum",
                      "OK: pipe.bin", "News do servidor falhou"},
                     20))
        << program->stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    close(*program);
    EXPECT_EQ(test::read_file(install / "pipe.bin"), "from the store");
    EXPECT_EQ(fs::status(install / "LorvOnline.log").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(install / "news_cache.json").type(), fs::file_type::fifo);
}

// Settings out of their range: each ends the run with its name in the status and the log, the
// program stays up until it is closed, and closes the program's way (before, a million hash
// workers ended the process with "terminate called" and left the lock behind).
TEST_F(HostileInstall, SettingsOutOfRangeEndTheRunNotTheProgram) {
    const struct {
        const char* name;
        nlohmann::json value;
    } cases[] = {{"MAX_WORKERS_HASH", 1000000},
                 {"HTTP_TIMEOUT", 1e10},
                 {"DL_CHUNK", 0},
                 {"HASH_BUFFER", std::int64_t{1} << 62}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(install / "y.bin");
        configure({"y.bin"}, {{c.name, c.value}});
        auto program = start();
        EXPECT_TRUE(
            said(*program, {fmt::format("lorv::ConfigError: Configuracao {} invalida: esperado", c.name)}))
            << program->stderr_text();
        close(*program);
        EXPECT_FALSE(fs::exists(temp / "lorv.lock"));
        EXPECT_THAT(program->stderr_text(), testing::Not(HasSubstr("bad_alloc")));
    }
}

// A session file left behind by a launcher that was killed goes at the next start; the one
// Play writes is its owner's alone.
TEST_F(HostileInstall, AStaleSessionFileGoesAtStartAndANewOneIsTheOwnersAlone) {
    test::XDisplay display;
    const auto session = install / "runtime" / ".lorv_session";
    test::write_file(session, std::string(64, 'f'));
    ::chmod(session.c_str(), 0644);
    configure({});
    auto program = start({{"DISPLAY", display.name()}});
    ASSERT_TRUE(said(*program, {"Sessao anterior removida: " + session.string(), "Integridade: 0 de 0"}))
        << program->stderr_text();
    EXPECT_FALSE(fs::exists(session));

    press_play(display);
    const auto report = test::read_report(temp / "client.json", 15);
    ASSERT_FALSE(report.is_null()) << program->stderr_text();
    struct stat st {};
    ASSERT_EQ(::stat(session.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(report["session"], test::read_file(session));
    close(*program);
    EXPECT_FALSE(fs::exists(session));
}

// A launcher running as root ends its own user's clients only: another account's copy keeps
// running and is not counted.
TEST_F(HostileInstall, AnotherUsersClientKeepsRunning) {
    if (!test::is_root())
        GTEST_SKIP() << "needs root: the other user's client runs as nobody, started by root";
    test::install_fake_client(outside / client);
    for (const auto& folder : {outside.path(), temp.path()}) fs::permissions(folder, fs::perms::all);
    test::ChildProcess theirs(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (outside / client).string()},
        temp.path());
    test::ChildProcess mine({(outside / client).string()}, temp.path());
    for (const auto pid : {theirs.pid(), mine.pid()}) {
        ASSERT_TRUE(test::wait_until([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == client;
        }));
    }
    configure({});
    auto program = start();
    EXPECT_TRUE(said(*program, {"Integridade: 0 de 0"})) << program->stderr_text();
    close(*program);
    EXPECT_EQ(mine.wait(), -SIGKILL);
    EXPECT_TRUE(test::running(theirs.pid()));
    EXPECT_THAT(program->stderr_text(), HasSubstr("Encerrado(s) 1 processo(s) " + lower_ascii(client)));
}

}  // namespace
}  // namespace lorv
