// A broken store and a full disk while files stream: the file fails, the old file stays as it
// was, only its ".part" is left, the other downloads go on, and the next run completes.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "frame/config.h"
#include "frame/log.h"
#include "news/news_client.h"
#include "support/recording_sink.h"
#include "support/small_file_system.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/downloader.h"
#include "update/md5.h"
#include "update/update_run.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr std::size_t FILE_SIZE = 300'000;

// Whether the log took a line that begins with `prefix` and holds `part`.
bool logged(const test::LogCapture& log, const std::string& prefix, const std::string& part = {}) {
    const auto messages = log.messages();
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.starts_with(prefix) && m.find(part) != std::string::npos;
    });
}

class StoreFaults : public ::testing::Test {
protected:
    // Serves the manifest of `names` (each file's digest from `content`) and every file whole.
    void serve_manifest(const std::vector<std::string>& names) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& name : names) files.push_back({name, Md5::hex_of(content(name))});
        server.script("/index.json", {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
        Config::set("MANIFEST_URL", server.url("/index.json"));
    }
    void serve_whole_files() {
        server.server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(content(req.matches[1]), "application/octet-stream");
        });
    }
    static std::string content(const std::string& name) {
        return test::pattern(FILE_SIZE, static_cast<unsigned>(std::hash<std::string>{}(name)));
    }

    std::shared_ptr<test::RecordingSink> run() {
        auto sink = std::make_shared<test::RecordingSink>();
        UpdateRun(test::no_wait_session(), sink).run();
        return sink;
    }

    test::TempDir dir;
    test::ScopedConfig config{{{"RUNTIME_DIR", (dir / "no-client").string()}}};
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture log;
    std::atomic<bool> broken{false};  // before the server: its handlers read it until it stops
    test::TestServer server;
};

// The connection ends halfway through a body: one announced by its length, one sent in chunks,
// one compressed. Each file fails; the next run, against a sound store, installs them all.
TEST_F(StoreFaults, DroppedConnectionsFailTheFileAndTheNextRunCompletes) {
    const std::vector<std::string> names = {"sized.bin", "chunked.bin", "gzip.bin", "sound.bin"};
    serve_manifest(names);
    broken = true;
    server.server().Get("/files/sized.bin", [&, body = content("sized.bin")](const httplib::Request&,
                                                                             httplib::Response& res) {
        if (!broken) return res.set_content(body, "application/octet-stream");
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write(body.data(), body.size() / 2);
                                     return true;
                                 });
    });
    server.server().Get("/files/chunked.bin",
                        [&, body = content("chunked.bin")](const httplib::Request&, httplib::Response& res) {
                            if (!broken) return res.set_content(body, "application/octet-stream");
                            res.set_chunked_content_provider(
                                "application/octet-stream",
                                [body, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                    if (sent >= body.size() / 2) return false;
                                    sink.write(body.data() + sent, 16384);
                                    sent += 16384;
                                    return true;
                                });
                        });
    const std::string zipped = test::gzip(content("gzip.bin"));
    server.server().Get("/files/gzip.bin", [&, zipped](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        const std::size_t sent = broken ? zipped.size() / 2 : zipped.size();
        res.set_content_provider(zipped.size(), "application/octet-stream",
                                 [zipped, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write(zipped.data(), sent);
                                     return sent == zipped.size();
                                 });
    });
    serve_whole_files();
    server.start();
    for (const auto& name : names) test::write_file(dir / name, "old " + name);

    auto first = run();
    EXPECT_TRUE(first->has("status Erro: 3 arquivo(s) falharam.\nTente novamente. failure"))
        << testing::PrintToString(first->phases());
    EXPECT_FALSE(first->has("play"));
    EXPECT_EQ(test::read_file(dir / "sound.bin"), content("sound.bin"));
    for (const auto& name : {"sized.bin", "chunked.bin", "gzip.bin"}) {
        EXPECT_EQ(test::read_file(dir / name), std::string("old ") + name);
        ASSERT_TRUE(fs::exists(dir / (std::string(name) + ".part"))) << name;
        const auto part = test::read_file(dir / (std::string(name) + ".part"));
        EXPECT_LT(part.size(), FILE_SIZE) << name;
        EXPECT_EQ(part, content(name).substr(0, part.size())) << name;
        EXPECT_TRUE(logged(log, "Falha em " + std::string(name) + ": ")) << name;
    }

    broken = false;
    auto second = run();
    EXPECT_TRUE(second->has("status Atualizacao concluida! success"))
        << testing::PrintToString(second->phases());
    EXPECT_TRUE(second->has("play"));
    for (const auto& name : names) {
        EXPECT_EQ(test::read_file(dir / name), content(name)) << name;
        EXPECT_FALSE(fs::exists(dir / (name + ".part"))) << name;
    }
}

// One file stalls longer than the time-out in the middle of its body: it fails after about
// the time-out, while the other workers bring in every other file.
TEST_F(StoreFaults, StalledFileTimesOutWhileTheOthersComplete) {
    Config::set("HTTP_TIMEOUT", 1);
    std::vector<std::string> names = {"stalled.bin"};
    for (int i = 0; i < 12; ++i) names.push_back("f" + std::to_string(i) + ".bin");
    serve_manifest(names);
    server.server().Get("/files/stalled.bin", [&, body = content("stalled.bin")](const httplib::Request&,
                                                                                 httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0 && !server.pause(30s)) return false;
                                     sink.write(body.data(), body.size() / 3);
                                     return true;
                                 });
    });
    serve_whole_files();
    server.start();
    test::write_file(dir / "stalled.bin", "old");

    const auto started = std::chrono::steady_clock::now();
    auto sink = run();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(sink->has("status Erro: 1 arquivo(s) falharam.\nTente novamente. failure"))
        << testing::PrintToString(sink->phases());
    EXPECT_LT(took, 15s) << "the stall was not cut by the time-out";
    EXPECT_EQ(test::read_file(dir / "stalled.bin"), "old");
    EXPECT_EQ(fs::file_size(dir / "stalled.bin.part"), FILE_SIZE / 3);
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_EQ(test::read_file(dir / names[i]), content(names[i]));
    EXPECT_TRUE(logged(log, "Falha em stalled.bin: ", "nenhum dado recebido em 1 s"))
        << testing::PrintToString(log.messages());
}

// ---- a full disk ----

using test::SmallFileSystem;

class FullDisk : public ::testing::Test {
protected:
    test::ScopedConfig config;
    test::TempDir dir;
    test::LogCapture log;
    test::TestServer server;
};

// The install folder on a 256 KiB file system: a 1 MB file fills it halfway through. The file
// fails with the system's own reason, the old file stays, the log file on the same full disk
// loses records without failing anyone, and the news fetch still gives its list.
TEST_F(FullDisk, SmallFileSystemFillsWhileAFileStreams) {
    const auto install = dir / "install";
    SmallFileSystem small(install);
    if (!small.error().empty()) GTEST_SKIP() << "mounting a tmpfs needs root here: " << small.error();
    test::ScopedCwd cwd(install);

    const std::string big = test::pattern(1'000'000, 3);
    server.script("/files/big.bin", {test::Reply(200, big)});
    server.script("/news", {test::Reply(200, R"({"news": [{"title": "Ainda aqui"}]})")});
    server.start();
    test::write_file(install / "big.bin", "old");
    auto file_log = std::make_shared<RotatingFileOutput>(install / "LorvOnline.log");
    lorv::log().add_output(file_log);

    Downloader downloader(test::no_wait_session(), server.url("/files/"));
    const auto result = downloader.download_all({{"big.bin", Md5::hex_of(big)}});
    EXPECT_EQ(result.ok, 0u);
    EXPECT_EQ(test::read_file(install / "big.bin"), "old");
    ASSERT_TRUE(fs::exists(install / "big.bin.part"));
    EXPECT_LT(fs::file_size(install / "big.bin.part"), big.size());
    EXPECT_TRUE(logged(log, "Falha em big.bin: ", std::strerror(ENOSPC)))
        << testing::PrintToString(log.messages());
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].kind, platform::FailureKind::NoSpace);
    EXPECT_EQ(failure_status(result), "Erro: 1 arquivo(s) falharam.\nEspaco insuficiente em disco.");

    // The disk is full now: the cache cannot be written, and that costs the fetch nothing.
    Config::set("NEWS_URL", server.url("/news"));
    const auto items = NewsClient(test::no_wait_session()).fetch();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Ainda aqui");
    EXPECT_TRUE(log.has(LogLevel::Info, "News OK: 1 item(ns) de " + server.url("/news")));
    lorv::log().remove_output(file_log.get());
}

// The news cache on a full disk: the longer list cannot be written, and the old cache stays
// whole (the next start without a server still reads it), with no temporary file beside it and
// a warning; the fetched list is still given and logged. With room again it is rewritten.
TEST_F(FullDisk, TheNewsCacheStaysWholeWhileTheDiskIsFull) {
    const auto install = dir / "install";
    SmallFileSystem small(install);
    if (!small.error().empty()) GTEST_SKIP() << "mounting a tmpfs needs root here: " << small.error();
    test::ScopedCwd cwd(install);
    const std::vector<NewsItem> old_items{{"Antiga", "corpo", "2026-01-01", "news", ""}};
    test::write_file(install / "news_cache.json", NewsClient::cache_text(old_items));
    nlohmann::json feed = nlohmann::json::array();
    for (int i = 0; i < 80; ++i)
        feed.push_back({{"title", fmt::format("Noticia {}", i)}, {"body", std::string(200, 'b')}});
    server.script("/news", {test::Reply(200, feed.dump()), test::Reply(200, feed.dump())});
    server.start();
    Config::set("NEWS_URL", server.url("/news"));

    ASSERT_TRUE(small.fill("filler"));
    EXPECT_EQ(NewsClient(test::no_wait_session()).fetch().size(), 80u);
    EXPECT_EQ(test::read_file(install / "news_cache.json"), NewsClient::cache_text(old_items));
    EXPECT_EQ(NewsClient::read_cache("news_cache.json"), old_items);
    EXPECT_FALSE(fs::exists(install / "news_cache.json.part"));
    EXPECT_TRUE(logged(log, "Cache de noticias nao gravado: ", std::strerror(ENOSPC)))
        << testing::PrintToString(log.messages());
    EXPECT_TRUE(log.has(LogLevel::Info, "News OK: 80 item(ns) de " + server.url("/news")));

    fs::remove(install / "filler");
    const auto items = NewsClient(test::no_wait_session()).fetch();
    EXPECT_EQ(test::read_file(install / "news_cache.json"), NewsClient::cache_text(items));
    EXPECT_FALSE(fs::exists(install / "news_cache.json.part"));
}

// Listed sizes are held against the free space before anything is requested; the ".part" an
// earlier run left is written over, so its room counts as free.
TEST_F(FullDisk, ListedSizesMustFitBesideWhatIsThere) {
    const auto install = dir / "install";
    SmallFileSystem small(install);
    if (!small.error().empty()) GTEST_SKIP() << "mounting a tmpfs needs root here: " << small.error();
    test::ScopedCwd cwd(install);
    const std::string fits = test::pattern(200 * 1024, 5);
    const std::string too_big = test::pattern(300 * 1024, 6);
    server.script("/files/fits.bin", {test::Reply(200, fits)});
    server.script("/files/too_big.bin", {test::Reply(200, too_big)});
    server.start();

    const struct {
        std::string name;
        const std::string& body;
        bool downloads;
    } cases[] = {{"fits.bin", fits, true}, {"too_big.bin", too_big, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 160 KiB of the 256 taken by a ".part" left behind: 200 KiB fit only in its room.
        test::write_file(install / (c.name + ".part"), std::string(160 * 1024, 'p'));
        const auto hits_before = server.hits().size();
        Downloader downloader(test::no_wait_session(), server.url("/files/"));
        const ManifestEntries entries{{c.name, Md5::hex_of(c.body), c.body.size()}};
        if (c.downloads) {
            EXPECT_EQ(downloader.download_all(entries).ok, 1u);
            EXPECT_EQ(test::read_file(install / c.name), c.body);
        } else {
            try {
                downloader.download_all(entries);
                ADD_FAILURE() << "no NoSpaceError";
            } catch (const NoSpaceError& e) {
                EXPECT_GT(e.missing(), 0u);
                EXPECT_LT(e.missing(), 300u * 1024 - 200 * 1024);
                EXPECT_THAT(e.what(), testing::StartsWith("Espaco insuficiente em disco: faltam "));
            }
            EXPECT_EQ(server.hits().size(), hits_before) << "nothing requested";
            EXPECT_EQ(fs::file_size(install / (c.name + ".part")), 160u * 1024) << "nothing written";
        }
        for (const auto& file : fs::directory_iterator(install)) fs::remove(file.path());
    }
}

// Without a file system to fill, the same failure from a file size limit (a link to /dev/full,
// which stood in here before, is refused as a link now): the file fails with the system's
// reason, and the old file stays.
TEST_F(FullDisk, WriteRefusedForLackOfRoom) {
    test::ScopedCwd cwd(dir.path());
    const std::string body = test::pattern(100'000, 4);
    server.script("/files/full.bin", {test::Reply(200, body)});
    server.start();
    test::write_file(dir / "full.bin", "old");

    // Files of this process may grow to 50 000 bytes while the download runs; a write beyond
    // fails with EFBIG instead of ending the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = 50'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Downloader downloader(test::no_wait_session(), server.url("/files/"));
    const auto ok = downloader.download_all({{"full.bin", Md5::hex_of(body)}}).ok;
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(test::read_file(dir / "full.bin"), "old");
    EXPECT_EQ(fs::file_size(dir / "full.bin.part"), 50'000u);
    EXPECT_TRUE(log.has(LogLevel::Error, "Falha em full.bin: falha ao gravar full.bin.part: " +
                                             std::string(std::strerror(EFBIG))))
        << testing::PrintToString(log.messages());
}

}  // namespace
}  // namespace lorv
