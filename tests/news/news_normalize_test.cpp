/*
 * Checks the steps that turn feed JSON into news items, and the cache format, without any server.
 * Tables of inputs go through the test peer to the list search, the field choice and the date and
 * type rules, and then to the whole-item step that combines them. The cache tests use the public
 * cache_text and read_cache, the latter on a file in a temporary folder.
 */
#include <gtest/gtest.h>

#include "news/news_client.h"
#include "platform/platform.h"
#include "support/engine_peers.h"
#include "support/test_support.h"

namespace lorv {
namespace {

using Json = nlohmann::json;

TEST(NewsEnvelope, FirstEnvelopeKeyHoldingAListWins) {
    // Values that are not lists are passed over, but an empty list ends the search. A parsed
    // nlohmann::json object keeps its keys sorted, with "data" before "news", yet "news" wins: the
    // precedence is the client's own and not the object's order.
    const struct {
        const char* body;
        const char* list;
    } cases[] = {
        {R"([1, "a"])", R"([1, "a"])"},
        {R"({"data": {"x": 1}, "items": [{"t": 1}]})", R"([{"t": 1}])"},
        {R"({"news": [], "data": [{"t": 1}]})", "[]"},
        {R"({"posts": [1], "results": null, "news": "x"})", "[1]"},
        {R"({"other": [1]})", "[]"},
        {R"("text")", "[]"},
        {"42", "[]"},
        {"true", "[]"},
        {"null", "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewsClientTestPeer::_extract_list(Json::parse(c.body)), Json::parse(c.list)) << c.body;
}

TEST(NewsPick, OnlyTheExactEmptyTextAndNullArePassedOver) {
    // Zero, false and blanks count as values and are turned into text: false reads "False", and
    // floats keep a decimal part, so 1e3 gives "1000.0". Keys match by exact case, so "Title" is
    // not seen.
    const struct {
        const char* item;
        const char* title;
    } cases[] = {
        {R"({"titulo": "", "subject": "Manuten\u00e7\u00e3o"})", "Manuten\u00e7\u00e3o"},
        {R"({"title": null})", "(sem titulo)"},
        {R"({"title": 0})", "0"},
        {R"({"title": false})", "False"},
        {R"({"title": "   "})", "   "},
        {R"({"title": 2.0, "name": "x"})", "2.0"},
        {R"({"title": 1e3})", "1000.0"},
        {R"({"heading": "last key", "Title": "wrong case"})", "last key"},
        {"{}", "(sem titulo)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewsClientTestPeer::_pick(Json::parse(c.item), "title", "(sem titulo)"), c.title) << c.item;
}

TEST(NewsNormalize, Dates) {
    // Text is trimmed, then cut to ten characters if it has the shape of a date. "abcd-ef-ghijk"
    // is cut without holding a digit, as its dashes stand at indexes 4 and 7; behind U+FEFF they
    // stand at 5 and 8, and the text stays whole.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2026-11-30T08:15:00Z", "2026-11-30"},
        {"2026-11-30 08:15:00", "2026-11-30"},
        {"  2026-11-30  ", "2026-11-30"},
        {"2026-1-3", "2026-1-3"},
        {"30/11/2026", "30/11/2026"},
        {"   ", ""},
        {"", ""},
        {"abcd-ef-ghijk", "abcd-ef-gh"},
        {"\u00e9\u00e9\u00e9\u00e9-\u00e9\u00e9-\u00e9\u00e9xx",
         "\u00e9\u00e9\u00e9\u00e9-\u00e9\u00e9-\u00e9\u00e9"},  // characters, not bytes
        {"20261130", "20261130"},
        // U+FEFF is no white space and no byte-order mark inside a value: it stays, and counts
        // (Qt's text conversions used to drop it at the start of a text; found by fuzz_news).
        {"\ufeff2026-11-30 x", "\ufeff2026-11-30 x"},
        {"\n\ufeff\nabc", "\ufeff\nabc"},
    };
    for (const auto& c : cases) EXPECT_EQ(NewsClientTestPeer::_normalize_date(c.in), c.out) << c.in;
    // A date given as a JSON number becomes text first and, having no dashes, stays as it is.
    EXPECT_EQ(NewsClientTestPeer::_normalize_item(Json::parse(R"({"date": 20261130})")).date, "20261130");
}

TEST(NewsNormalize, Types) {
    // Words are trimmed of Unicode spaces and matched in any letter case, accented letters
    // included. An unknown word gives "news", so a row expecting "news" cannot tell a known word
    // from the default.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Update", "patch"},
        {" EVENTO ", "event"},
        {"ATUALIZA\u00c7\u00c3O", "patch"},
        {"atualizac\u0327a\u0303o", "news"},  // combining marks are not composed first
        {"NOT\u00cdCIA", "news"},
        {"events", "event"},
        {"promo", "news"},
        {"5", "news"},
        {"", "news"},
        {"\u00a0fix\u3000", "patch"},
        {"\ufeffpatch", "news"},
    };
    for (const auto& c : cases) EXPECT_EQ(NewsClientTestPeer::_normalize_type(c.in), c.out) << c.in;
}

TEST(NewsNormalize, ItemTakesDefaultsAndKeepsTheImageUntrimmed) {
    EXPECT_EQ(NewsClientTestPeer::_normalize_item(Json::object()),
              (NewsItem{"(sem titulo)", "", "", "news", ""}));
    // Each field arrives under an alternative key. Date and type are normalised on the way, while
    // the image keeps its blanks; NewsCard::image_url trims them later.
    EXPECT_EQ(
        NewsClientTestPeer::_normalize_item(Json::parse(
            R"({"name": "T", "texto": "B", "published_at": "2026-01-02T00:00", "kind": "fix", "cover": " a.png "})")),
        (NewsItem{"T", "B", "2026-01-02", "patch", " a.png "}));
}

TEST(NewsCache, FileBytesAreExact) {
    // The layout uses the platform's line ending, while a newline inside a value stays the escape
    // \n. Keys keep the order title to image, accented letters are written as they are, and no
    // line ending follows the last brace.
    const std::string nl = platform::LINE_ENDING;
    EXPECT_EQ(NewsClient::cache_text({}), "{" + nl + "  \"news\": []" + nl + "}");
    const std::string text =
        NewsClient::cache_text({{"T\u00edtulo \"x\"", "a\\b\nc", "2026-11-30", "patch", "http://h/i.png"}});
    EXPECT_EQ(text, "{" + nl + "  \"news\": [" + nl + "    {" + nl +
                        "      \"title\": \"T\u00edtulo \\\"x\\\"\"," + nl +
                        "      \"body\": \"a\\\\b\\nc\"," + nl + "      \"date\": \"2026-11-30\"," + nl +
                        "      \"type\": \"patch\"," + nl + "      \"image\": \"http://h/i.png\"" + nl +
                        "    }" + nl + "  ]" + nl + "}");
}

TEST(NewsCache, ReadingFollowsTheFallbackTable) {
    test::TempDir dir;
    const auto path = (dir / "news_cache.json").string();
    const std::vector<NewsItem> fallback{NewsClient::FALLBACK_ITEM()};
    const NewsItem one{"A", "b", "", "event", ""};
    // Must run before the loop below, which creates the file.
    EXPECT_EQ(NewsClient::read_cache(path), fallback);  // no such file

    // An object with an empty "news" list is a valid empty cache, but a bare [] gives the
    // fallback. So do broken JSON, a leading byte-order mark and invalid UTF-8, here C3 followed
    // by 28. A null image reads as an empty text.
    const struct {
        std::string content;
        std::vector<NewsItem> result;
    } cases[] = {
        {NewsClient::cache_text({one}), {one}},
        {NewsClient::cache_text({}), {}},
        {"[]", fallback},
        {R"([{"title": "A", "body": "b", "type": "event"}])", {one}},
        {R"({"data": [{"title": "A", "body": "b", "type": "event", "image": null}]})", {one}},
        {"\"text\"", fallback},
        {"null", fallback},
        {"7", fallback},
        {"{broken", fallback},
        {"\xEF\xBB\xBF[{\"title\": \"A\"}]", fallback},
        {"[\"\xC3\x28\"]", fallback},
    };
    for (const auto& c : cases) {
        test::write_file(path, c.content);
        EXPECT_EQ(NewsClient::read_cache(path), c.result) << c.content;
    }
}

}  // namespace
}  // namespace lorv
