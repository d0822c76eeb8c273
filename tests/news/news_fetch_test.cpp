/*
 * Runs NewsClient::fetch against a scripted local server and checks the items returned, the cache
 * file and the log together. A test scripts its replies, starts the server and calls fetch_from,
 * which sets NEWS_URL and fetches with a new client over the fixture's shared session. A good
 * answer is normalised and written to news_cache.json; a bad one falls back to that file, and
 * without a usable file to a fixed item. The cache name is relative, so the fixture moves into a
 * temporary folder first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "frame/config.h"
#include "news/news_client.h"
#include "support/test_support.h"
#include "test_server.h"

namespace lorv {
namespace {

using testing::HasSubstr;

// Sets the content type apart from the constructor, which is given only the status and the body.
test::Reply reply(int status, std::string body, std::string content_type) {
    test::Reply r(status, std::move(body));
    r.content_type = std::move(content_type);
    return r;
}

// The feed against a scripted local server, in a working folder of its own.
class NewsFetchTest : public ::testing::Test {
protected:
    NewsFetchTest() : cwd(dir.path()) {
        SessionOptions options;
        options.user_agent = "LorvOnline/2.1.0";
        // Stands in for sleeping: each wait is noted in `waits` and returns at once, so retries
        // cost the tests no time.
        options.retry = RetryPolicy([this](RetryPolicy::Seconds s) { waits.push_back(s.count()); });
        session = std::make_shared<HttpSession>(std::move(options));
    }

    // The address goes through Config because fetch() takes no argument.
    std::vector<NewsItem> fetch_from(const std::string& url) {
        Config::set("NEWS_URL", url);
        return NewsClient(session).fetch();
    }
    // The first warning logged, or an empty string when there is none.
    std::string warning() const {
        for (const auto& r : log.records())
            if (r.level == LogLevel::Warning) return r.message;
        return "";
    }

    test::ScopedConfig config;
    // Must come before `cwd`, which is built from its path. Members are destroyed in reverse, so
    // the working folder is left before this one goes.
    test::TempDir dir;
    test::ScopedCwd cwd;
    test::LogCapture log;
    test::TestServer server;
    // Declared before `session`, whose retry policy writes here, so that it outlives the fixture's
    // hold on the session.
    std::vector<double> waits;
    std::shared_ptr<HttpSession> session;
};

TEST_F(NewsFetchTest, NormalisesTheServersListAndRewritesTheCache) {
    // "data" is an object and not a list, so "items" is used instead. Its string element is
    // dropped, "titulo" fills the title and the type "Update" becomes "patch"; fields that are
    // absent end up empty.
    server.script(
        "/api/updater/news",
        {reply(200, R"({"data": {"x": 1}, "items": [{"titulo": "Ol\u00e1", "tipo": "Update"}, "skip me"]})",
               "application/json")});
    server.start();
    const auto items = fetch_from(server.url("/api/updater/news"));
    const std::vector<NewsItem> expected{{"Ol\u00e1", "", "", "patch", ""}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(test::read_file(dir / "news_cache.json"), NewsClient::cache_text(expected));
    EXPECT_TRUE(log.has(LogLevel::Info, "News OK: 1 item(ns) de " + server.url("/api/updater/news")));
    const auto hits = server.hits();
    // Asserted, since the lines below index the first hit.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].headers.find("Accept")->second, "application/json");
    EXPECT_EQ(hits[0].headers.find("User-Agent")->second, "LorvOnline/2.1.0");
}

// A list without objects is still a valid answer: it logs success and replaces the cache, unlike
// the bad answers further down, which fall back.
TEST_F(NewsFetchTest, AListWithoutObjectsGivesNoItemsAndAnEmptyCache) {
    server.script("/n", {reply(200, R"(["a", "b"])", "application/json")});
    server.start();
    EXPECT_TRUE(fetch_from(server.url("/n")).empty());
    EXPECT_EQ(test::read_file(dir / "news_cache.json"), NewsClient::cache_text({}));
    EXPECT_TRUE(log.has(LogLevel::Info, "News OK: 0 item(ns) de " + server.url("/n")));
}

// The cache is rewritten whole or not at all: a write that fails (no room past a file size
// limit, a folder where its temporary file goes) leaves the old cache as it was and no
// temporary file of its own, and says so; the fetched list is still given and logged. A write
// that succeeds leaves no temporary file either.
TEST_F(NewsFetchTest, AFailedCacheWriteKeepsTheOldCache) {
    const std::vector<NewsItem> old_items{{"Antiga", "b", "2026-01-01", "event", ""}};
    nlohmann::json feed = nlohmann::json::array();
    // Twenty titles come to 130 characters by themselves, so the new cache cannot fit within the
    // 64 bytes allowed below.
    for (int i = 0; i < 20; ++i) feed.push_back({{"title", "Nova " + std::to_string(i)}});
    // This one reply has to serve every request of the loop, two for each case.
    server.script("/n", {reply(200, feed.dump(), "application/json")});
    server.start();
    const auto cache = dir / "news_cache.json";
    const auto temporary = dir / "news_cache.json.part";
    const struct {
        const char* what;
        std::function<void()> refuse;
        std::function<void()> allow;
        // Whether something is expected at the temporary name after the failure: true only where
        // the test itself put a folder there, which the client must not remove.
        bool temporary_stays;
    } cases[] = {
        {"a file size limit",
         [] {
             std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             // Lowers only the soft limit. The hard one stays as it was, so the process may raise
             // the soft limit back to it afterwards.
             limit.rlim_cur = 64;
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         [] {
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = limit.rlim_max;
             ::setrlimit(RLIMIT_FSIZE, &limit);
             std::signal(SIGXFSZ, SIG_DFL);
         },
         false},
        {"a folder at the temporary file's name", [&] { std::filesystem::create_directory(temporary); },
         [&] { std::filesystem::remove(temporary); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before refuse(), because the size limit holds for the whole process, this helper
        // included.
        test::write_file(cache, NewsClient::cache_text(old_items));
        // A capture for each case, so the records can be counted from zero.
        test::LogCapture one;
        c.refuse();
        const auto items = fetch_from(server.url("/n"));
        // Both results are taken before allow(), which removes the planted folder. The checks wait
        // until after it, so that their own output is not subject to the size limit.
        const auto old_left = test::read_file(cache);
        const auto temporary_left = std::filesystem::exists(temporary);
        c.allow();
        EXPECT_EQ(items.size(), 20u);
        EXPECT_EQ(old_left, NewsClient::cache_text(old_items));
        EXPECT_EQ(temporary_left, c.temporary_stays);
        // The order matters too: the failed write is reported first, then the successful fetch.
        ASSERT_EQ(one.records().size(), 2u);
        EXPECT_EQ(one.records()[0].level, LogLevel::Warning);
        EXPECT_THAT(one.records()[0].message, testing::StartsWith("Cache de noticias nao gravado: "));
        EXPECT_EQ(one.records()[1].message, "News OK: 20 item(ns) de " + server.url("/n"));

        // With the obstacle gone the same fetch must succeed in full, which shows that the failure
        // left nothing behind that blocks later writes.
        EXPECT_EQ(fetch_from(server.url("/n")), items);
        EXPECT_EQ(test::read_file(cache), NewsClient::cache_text(items));
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
}

TEST_F(NewsFetchTest, BadAnswersFallBackToTheCache) {
    const std::vector<NewsItem> cached{{"Antiga", "b", "2026-01-01", "event", ""},
                                       {"Outra", "", "", "news", ""}};
    test::write_file(dir / "news_cache.json", NewsClient::cache_text(cached));
    // `why` is a part of the reason the warning must give. In the second case an empty "news" list
    // counts as no list, even though "data" beside it holds an item. The last body is one byte
    // past the limit.
    const struct {
        test::Reply reply;
        const char* why;
    } cases[] = {
        {reply(200, "<html>oops</html>", "text/html"), "JSON"},
        {reply(200, R"({"news": [], "data": [{"title": "x"}]})", "application/json"),
         "resposta sem lista de noticias"},
        {reply(500, "", "text/plain"), "500"},
        {reply(404, "", "text/plain"), "404"},
        {reply(200, std::string(NewsClient::MAX_FEED_BYTES + 1, ' '), "application/json"), "bytes"},
    };
    int n = 0;
    for (const auto& c : cases) server.script("/case" + std::to_string(n++), {c.reply});
    server.start();
    for (int i = 0; i < n; ++i) {
        test::LogCapture one;
        EXPECT_EQ(fetch_from(server.url("/case" + std::to_string(i))), cached);
        // Exactly one line: the fallback gives its reason once and logs no success.
        ASSERT_EQ(one.records().size(), 1u);
        EXPECT_THAT(one.records()[0].message, HasSubstr(cases[i].why));
        EXPECT_THAT(one.records()[0].message, testing::StartsWith("News do servidor falhou: "));
        EXPECT_THAT(one.records()[0].message, testing::EndsWith(" - usando cache local"));
    }
    EXPECT_EQ(NewsClient::read_cache("news_cache.json"), cached);  // the fallback path never writes it
}

TEST_F(NewsFetchTest, UnreachableServerWithoutCacheGivesTheFallbackItem) {
    const auto items = fetch_from("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/n");
    EXPECT_EQ(items, std::vector<NewsItem>{NewsClient::FALLBACK_ITEM()});
    // Five waits, doubling from 2 after a first one of 0. They add up to 30 seconds, which the
    // recording policy does not spend.
    EXPECT_EQ(waits, (std::vector<double>{0, 2, 4, 8, 16}));
    EXPECT_THAT(warning(), HasSubstr("News do servidor falhou: "));
}

TEST_F(NewsFetchTest, NamedCharsetIsConverted) {
    // E7 and E3 are the two accented letters in ISO-8859-1, but not valid UTF-8 in this place, so
    // the body must be converted by its header's charset before it is parsed.
    server.script(
        "/n", {reply(200, "[{\"title\": \"Manuten\xE7\xE3o\"}]", "application/json; charset=ISO-8859-1")});
    server.start();
    EXPECT_EQ(fetch_from(server.url("/n"))[0].title, "Manuten\u00e7\u00e3o");
}

// The cache is the program's own file in a folder another account may write: what stands under
// its name and is no usable cache (a link, a FIFO, a file past the feed's own limit) counts as
// none, without waiting for anything; a fetched list is never written through a link.
TEST_F(NewsFetchTest, ACacheThatIsNoFileOfOursCountsAsNone) {
    // The 404 sends fetch() to the cache, and "/n" makes it write one; each planted object is
    // tried both ways.
    server.script("/gone", {reply(404, "", "text/plain")});
    server.script("/n", {reply(200, R"([{"title": "Do servidor"}])", "application/json")});
    server.start();
    const auto cache = dir / "news_cache.json";
    // Holds a well-formed cache, so following the link would show up as the item "alheio" instead
    // of the fallback.
    test::write_file(dir / "victim.json", NewsClient::cache_text({{"alheio", "", "", "news", ""}}));
    // Opening a FIFO to read normally blocks until a writer comes, so a plain open would hang
    // here. The long file is valid JSON of MAX_FEED_BYTES + 4 bytes, which leaves its size as the
    // only reason to refuse it.
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link", [&] { std::filesystem::create_symlink(dir / "victim.json", cache); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(cache.c_str(), 0666), 0); }},
        {"a file past the limit",
         [&] { test::write_file(cache, "[" + std::string(NewsClient::MAX_FEED_BYTES, ' ') + "{}]"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link itself and not its target; on the first round there is nothing to
        // remove, which is no error.
        std::filesystem::remove(cache);
        c.plant();
        EXPECT_EQ(fetch_from(server.url("/gone")), std::vector<NewsItem>{NewsClient::FALLBACK_ITEM()});
        EXPECT_EQ(fetch_from(server.url("/n")).size(), 1u);  // fetched, and not cached through it
        EXPECT_EQ(test::read_file(dir / "victim.json"),
                  NewsClient::cache_text({{"alheio", "", "", "news", ""}}));
    }
    EXPECT_TRUE(
        log.has(LogLevel::Warning, "Cache de noticias news_cache.json maior que 4194304 bytes: ignorado"));
}

// Only the first MAX_ITEMS elements of a long feed are used, shown and cached; so it goes for a
// long cache written elsewhere.
TEST_F(NewsFetchTest, OnlyTheFirstItemsOfALongFeedAreUsed) {
    nlohmann::json feed = nlohmann::json::array();
    // Even positions hold objects titled with their index, odd ones plain numbers, so the test can
    // tell whether the limit counts elements or items.
    for (int i = 0; i < 1000; ++i)
        feed.push_back(i % 2 ? nlohmann::json(i) : nlohmann::json{{"title", std::to_string(i)}});
    server.script("/n", {reply(200, nlohmann::json{{"news", feed}}.dump(), "application/json")});
    server.start();
    const auto items = fetch_from(server.url("/n"));
    // The limit applies before non-objects are dropped: the first 200 elements hold 100 objects,
    // the last of them titled "198".
    ASSERT_EQ(items.size(), NewsClient::MAX_ITEMS / 2);  // the elements that are objects
    EXPECT_EQ(items.back().title, std::to_string(NewsClient::MAX_ITEMS - 2));
    EXPECT_EQ(NewsClient::read_cache("news_cache.json"), items);
    EXPECT_TRUE(log.has(LogLevel::Warning, "News: 1000 itens recebidos, usados os primeiros 200"));

    // Written straight to the file, past the limit that fetch() applies, so that read_cache has to
    // apply its own: 600 items in, 200 out.
    std::vector<NewsItem> many(3 * NewsClient::MAX_ITEMS, {"t", "", "", "news", ""});
    test::write_file(dir / "news_cache.json", NewsClient::cache_text(many));
    EXPECT_EQ(NewsClient::read_cache("news_cache.json").size(), NewsClient::MAX_ITEMS);
}

}  // namespace
}  // namespace lorv
