// Lists far longer than a real server sends: a manifest of 100 000 entries through the whole
// run, and a feed of 5 000 items through normalisation and the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/config.h"
#include "news/news_client.h"
#include "support/recording_sink.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"
#include "update/update_run.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

TEST(ScaleManifest, HundredThousandEntriesRunToTheEnd) {
    constexpr std::size_t ENTRIES = 100'000, PRESENT = 1'000, OUTDATED = 5;
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::ScopedConfig config{{{"RUNTIME_DIR", (dir / "no-client").string()}}};
    test::LogCapture log;
    test::TestServer server;

    // Present and current files, files listed without a digest that are not there (current
    // too), and a few missing files to download, spread through the list.
    nlohmann::json files = nlohmann::json::array();
    std::map<std::string, std::string> store;
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        const auto path = "data/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".dat";
        if (i % (ENTRIES / OUTDATED) == ENTRIES / OUTDATED / 2) {
            store[path] = "new " + path;
            files.push_back({path, Md5::hex_of(store[path])});
        } else if (i % (ENTRIES / PRESENT) == 0) {
            test::write_file(dir / path, path);
            files.push_back({path, Md5::hex_of(path)});
        } else {
            files.push_back({path, nullptr});
        }
    }
    server.script("/index.json", {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
    server.serve_files("/files/", store);
    server.start();
    Config::set("MANIFEST_URL", server.url("/index.json"));

    auto sink = std::make_shared<test::RecordingSink>();
    UpdateRun(test::no_wait_session(), sink).run();

    EXPECT_TRUE(sink->has("status Atualizacao concluida! success")) << testing::PrintToString(sink->phases());
    EXPECT_TRUE(sink->has("play"));
    EXPECT_TRUE(log.has(LogLevel::Info, "Manifest OK: 100000 arquivo(s)"));
    EXPECT_TRUE(log.has(LogLevel::Info, "Integridade: 5 de 100000 desatualizado(s)"));
    EXPECT_GE(sink->counted("info"), ENTRIES);  // one "MD5: done/total" per entry, then the downloads'
    EXPECT_EQ(sink->counted("progress out of range"), 0u);
    for (const auto& [path, content] : store) EXPECT_EQ(test::read_file(dir / path), content);
}

TEST(ScaleFeed, FiveThousandItemsAreNormalisedCachedAndReadBack) {
    constexpr std::size_t ITEMS = 5'000;
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::ScopedConfig config;
    test::LogCapture log;
    test::TestServer server;

    // Every alias of every field in turn, long bodies, and some elements that are not items.
    const char* titles[] = {"title", "titulo", "subject", "name", "heading"};
    const char* bodies[] = {"body", "content", "conteudo", "description", "texto", "message"};
    const char* dates[] = {"date", "data", "created_at", "published_at", "datetime"};
    const char* types[] = {"type", "tipo", "category", "categoria", "kind"};
    const char* type_words[] = {"Update", " EVENTO ", "aviso", "patchnote", "promo", "ATUALIZA\u00c7\u00c3O"};
    nlohmann::json list = nlohmann::json::array();
    std::vector<NewsItem> expected;
    for (std::size_t i = 0; i < ITEMS; ++i) {
        const auto n = std::to_string(i);
        const std::string body(200 + i % 300, static_cast<char>('a' + i % 26));
        list.push_back({{titles[i % 5], "Item " + n},
                        {bodies[i % 6], body},
                        {dates[i % 5], "2026-11-30T08:15:" + n},
                        {types[i % 5], type_words[i % 6]},
                        {"img", i % 7 ? "" : "http://127.0.0.1:9/" + n + ".png"}});
        const char* type = i % 6 == 0 || i % 6 == 3 || i % 6 == 5 ? "patch" : i % 6 == 1 ? "event" : "news";
        expected.push_back(
            {"Item " + n, body, "2026-11-30", type, i % 7 ? "" : "http://127.0.0.1:9/" + n + ".png"});
        if (i % 1000 == 0) list.push_back("not an item");
    }
    server.script("/news", {test::Reply(200, nlohmann::json{{"items", list}}.dump())});
    server.start();
    Config::set("NEWS_URL", server.url("/news"));

    // The first MAX_ITEMS elements are used (one of them no item); the rest are read and dropped.
    const auto items = NewsClient(test::no_wait_session()).fetch();
    expected.resize(NewsClient::MAX_ITEMS - 1);
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(log.has(LogLevel::Info, "News OK: 199 item(ns) de " + server.url("/news")));
    EXPECT_TRUE(log.has(LogLevel::Warning, "News: 5005 itens recebidos, usados os primeiros 200"));
    EXPECT_EQ(NewsClient::read_cache("news_cache.json"), expected);
}

}  // namespace
}  // namespace lorv
