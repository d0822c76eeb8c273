// Outside input built to break the launcher: nesting that would exhaust a thread's stack,
// images that claim or unpack to huge sizes, manifest paths that aim outside the install folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <set>

#include "base/json_text.h"
#include "frame/config.h"
#include "news/news_client.h"
#include "support/recording_sink.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/news/image_cache.h"
#include "ui/news/image_decoder.h"
#include "ui/news/news_card.h"
#include "update/update_run.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// Lists and objects nested `depth` deep, the innermost empty.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A million levels: 2 MB of text, inside the feed's size cap. Before nesting was limited,
// copying or writing such a value overflowed the stack of the thread that held it.
constexpr std::size_t HOSTILE_DEPTH = 1'000'000;

TEST(ParseJson, NestingIsLimitedWhereItCountsAndOnlyThere) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(MAX_JSON_DEPTH), true},
        {nested(MAX_JSON_DEPTH + 1), false},
        {"{\"a\":" + nested(MAX_JSON_DEPTH - 1) + "}", true},
        {"{\"a\":" + nested(MAX_JSON_DEPTH) + "}", false},
        {"[\"" + std::string(1000, '[') + "\"]", true},        // brackets inside a text
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},    // after an escaped quote
        {"[\"\\\\\"," + nested(MAX_JSON_DEPTH) + "]", false},  // an escaped backslash ends nothing
        {std::string(MAX_JSON_DEPTH, '[') + "]", false},       // broken, and refused as such
        {"not json", false},
    };
    for (const auto& c : cases) {
        bool accepted = true;
        try {
            (void)parse_json(c.text);
        } catch (const nlohmann::json::parse_error&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.text.substr(0, 40);
    }
}

class HostileFeed : public ::testing::Test {
protected:
    test::ScopedConfig config;
    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture log;
    test::TestServer server;
};

TEST_F(HostileFeed, DeeplyNestedItemFallsBackToTheCache) {
    server.script("/news", {test::Reply(200, "[{\"title\": " + nested(HOSTILE_DEPTH) + "}]")});
    server.start();
    test::write_file(dir / "news_cache.json", NewsClient::cache_text({{"cached", "", "", "news", ""}}));
    Config::set("NEWS_URL", server.url("/news"));

    const auto items = NewsClient(test::no_wait_session()).fetch();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "cached");
    ASSERT_FALSE(log.messages().empty());
    EXPECT_THAT(log.messages()[0], StartsWith("News do servidor falhou: Resposta de " + server.url("/news") +
                                              " nao e JSON valido"));
}

TEST_F(HostileFeed, DeeplyNestedCacheGivesTheFallbackItem) {
    test::write_file(dir / "news_cache.json", "{\"news\": [{\"title\": " + nested(HOSTILE_DEPTH) + "}]}");
    EXPECT_EQ(NewsClient::read_cache("news_cache.json"), std::vector<NewsItem>{NewsClient::FALLBACK_ITEM()});
}

TEST_F(HostileFeed, DeeplyNestedManifestIsAnInvalidAnswer) {
    for (const auto& body : {"{\"url\": \"u\", \"files\": [" + nested(HOSTILE_DEPTH) + "]}",
                             "{\"url\": " + nested(HOSTILE_DEPTH) + ", \"files\": [[\"a\", \"\"]]}"}) {
        test::TestServer manifest_server;
        manifest_server.script("/index.json", {test::Reply(200, body)});
        manifest_server.start();
        Config::set("MANIFEST_URL", manifest_server.url("/index.json"));
        Config::set("RUNTIME_DIR", (dir / "no-client").string());
        auto sink = std::make_shared<test::RecordingSink>();
        UpdateRun(test::no_wait_session(), sink).run();
        EXPECT_TRUE(sink->has("label OFFLINE failure"));
        EXPECT_FALSE(sink->has("play"));
    }
}

TEST_F(HostileFeed, DeeplyNestedOverrideChangesNothing) {
    test::write_file(dir / "updater_config.json",
                     "{\"APP_NAME\": " + nested(Config::MAX_OVERRIDE_BYTES / 2 - 20) + ", \"WINDOW_W\": 1}");
    Config::load_overrides();
    EXPECT_EQ(Config::APP_NAME(), "LorvOnline");
    EXPECT_EQ(Config::WINDOW_W(), 780);
}

// ---- images ----

std::string encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

TEST(HostileImage, HugeClaimsAndBombsAreRefusedBeforeOrAfterDecoding) {
    // A real picture just above the pixel limit: one colour, so it compresses to almost nothing.
    QImage bomb(8000, 5001, QImage::Format_Mono);
    bomb.fill(0);
    const std::string bomb_png = encoded(bomb, "PNG");
    ASSERT_LT(bomb_png.size(), 100'000u);

    // A 1 x 1 GIF (Qt writes none) whose screen then claims 65535 x 65535.
    const unsigned char gif_bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                       0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                       0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    std::string gif(reinterpret_cast<const char*>(gif_bytes), sizeof gif_bytes);
    ASSERT_NE(ImageDecoder::decode(gif), nullptr);
    gif[6] = gif[7] = gif[8] = gif[9] = '\xff';
    std::string bmp = encoded(QImage(3, 3, QImage::Format_RGB32), "BMP");
    bmp[18] = bmp[19] = bmp[20] = '\xff', bmp[21] = '\x7f';  // width 2^31 - 1

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"png bomb", bomb_png}, {"gif claim", gif}, {"bmp claim", bmp}, {"empty", ""}, {"text", "GIF8"}};
    for (const auto& c : cases) {
        EXPECT_THROW((void)ImageDecoder::decode(c.bytes), Error) << c.name;
    }
    // Inside the limit (and inside the decoder's own memory cap), the same kind of picture
    // decodes, straight to the largest size a card shows it at, and shows at the card's size.
    QImage fits(6000, 5000, QImage::Format_Mono);
    fits.fill(0);
    const auto image = ImageDecoder::decode(encoded(fits, "PNG"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->source_size, QSize(6000, 5000));
    EXPECT_EQ(image->pixels.size(), QSize(431, 360));  // 6000 x 0.072, truncated as a card does
    EXPECT_EQ(NewsCard::scaled_size(image->source_size, NewsCard::inner_width(620)),
              QSize(431, 360));  // 6000 x 0.072, truncated
}

// Large pictures are decoded straight to the largest size a card shows them at (1200 x 360),
// never whole; a format whose reader cannot do that is read whole only up to a few million
// pixels, and refused above.
TEST(HostileImage, LargePicturesAreDecodedAtTheSizeShownNeverWhole) {
    QImage mono(5600, 5600, QImage::Format_Mono);
    mono.fill(1);
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QImage wide(3000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::darkRed);
    QImage bitmap(1500, 1000, QImage::Format_RGB32);
    bitmap.fill(Qt::darkGreen);
    const struct {
        const char* name;
        std::string bytes;
        QSize source, decoded;
    } cases[] = {
        {"PNG",
         encoded(mono, "PNG"),
         {5600, 5600},
         {359, 359}},  // 5600 x 360 / 5600, truncated as a card does
        {"JPEG", encoded(photo, "JPEG"), {4000, 3000}, {480, 360}},
        {"WebP", encoded(wide, "WEBP"), {3000, 1000}, {1080, 360}},
        {"BMP within what is read whole", encoded(bitmap, "BMP"), {1500, 1000}, {540, 360}},
        {"small, as it is", encoded(QImage(300, 100, QImage::Format_RGB32), "PNG"), {300, 100}, {300, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const auto image = ImageDecoder::decode(c.bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->source_size, c.source);
        EXPECT_EQ(image->pixels.size(), c.decoded);
        EXPECT_TRUE(ImageDecoder::drawn_directly(image->pixels.format()));
    }
    try {
        (void)ImageDecoder::decode(encoded(photo, "BMP"));  // 12 million pixels, read whole or not at all
        ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "imagem de 4000x3000 pixels excede o limite para BMP");
    }
}

// The images held in memory stay within the cache's bytes: the ones used longest ago go first,
// and the first time is logged.
TEST(HostileImage, TheImageCacheStaysWithinItsBytes) {
    test::LogCapture log;
    QImage picture(1200, 360, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const auto each = static_cast<std::size_t>(picture.sizeInBytes());
    const auto fits = ImageCache::MAX_BYTES / each;
    for (std::size_t i = 0; i < fits + 10; ++i) {
        ImageCache::store("u" + std::to_string(i),
                          std::make_shared<const NewsImage>(NewsImage{picture, picture.size()}));
        if (i == 5) {
            ASSERT_NE(ImageCache::find("u0"), nullptr);  // used again: kept longer than u1
        }
    }
    EXPECT_LE(ImageCache::bytes(), ImageCache::MAX_BYTES);
    EXPECT_NE(ImageCache::find("u" + std::to_string(fits + 9)), nullptr);
    EXPECT_EQ(ImageCache::find("u1"), nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "Cache de imagens no limite de 64 MiB: as usadas ha mais tempo saem dele"});
}

// A PNG of a few hundred bytes with a text chunk that claims 1.8 GB: the decoder used to
// allocate the claimed size before finding the data missing (found by fuzz_image).
TEST(HostileImage, ChunkThatClaimsMoreThanTheBodyIsRefusedBeforeDecoding) {
    QImage small(5, 3, QImage::Format_RGB32);
    small.fill(Qt::darkYellow);
    const std::string png = encoded(small, "PNG");
    ASSERT_NE(ImageDecoder::decode(png), nullptr);
    const auto iend = png.size() - 12;  // the last chunk: length 0, "IEND", checksum
    ASSERT_EQ(png.substr(iend + 4, 4), "IEND");
    const std::string claim =
        std::string("\x6e\xfe\x37\x6e", 4) + "tEXt" + "date:modify" + std::string(20, '\0');
    for (const auto& bytes : {png.substr(0, iend) + claim + png.substr(iend),  // before the end
                              png.substr(0, iend) + claim}) {                  // cut short
        try {
            (void)ImageDecoder::decode(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "PNG com bloco maior que os dados recebidos");
        }
    }
    // A chunk header cut after its length and type claims nothing it could be trusted with.
    EXPECT_THROW(
        (void)ImageDecoder::decode(png.substr(0, iend) + std::string("\x7f\xff\xff\xff", 4) + "zTXt"), Error);
}

// ---- manifest paths ----

// Every hostile path of a manifest, through the whole run, against a store that answers every
// request with content: nothing outside the install folder is created, changed or removed.
TEST(HostilePaths, NothingOutsideTheInstallFolderIsTouched) {
    test::TempDir sandbox;
    const auto install = sandbox / "games" / "lorv";
    fs::create_directories(install);
    fs::create_directories(sandbox / "games" / "other");
    test::write_file(sandbox / "games" / "victim.txt", "keep me");
    test::write_file(sandbox / "games" / "other" / "x", "keep me too");
    test::ScopedCwd cwd(install);
    test::ScopedConfig config{{{"RUNTIME_DIR", (install / "no-client").string()}}};

    const std::string long_segment(300, 'n');
    const std::vector<std::string> hostile = {
        "../victim.txt",
        "..\\victim.txt",
        "../../games/victim.txt",
        "data/../../victim.txt",
        "data\\..\\..\\victim.txt",
        "./../victim.txt",
        "../lorv/../victim.txt",
        "../other/x",
        (sandbox / "games" / "victim.txt").string(),  // absolute
        "\\" + (sandbox / "games" / "victim.txt").string(),
        "\\\\server\\share\\victim.txt",
        "C:\\victim.txt",
        "C:victim.txt",
        "data/C:/victim.txt",
        std::string("ok\0/../../victim.txt", 20),
        std::string("../victim.txt\0.png", 18),
        "..",
        ".",
        "",
        "data/..",
        long_segment + "/x",     // one name longer than the file system takes
        std::string(5000, 'a'),  // a path longer than the file system takes
    };
    nlohmann::json files = nlohmann::json::array();
    for (const auto& path : hostile) files.push_back({path, ""});
    files.push_back({"good/file.txt", ""});

    test::TestServer server;
    server.script("/index.json", {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
    server.server().Get(".*",
                        [](const httplib::Request&, httplib::Response& res) {  // after: routes match in order
                            res.set_content("written by the store", "application/octet-stream");
                        });
    server.start();
    Config::set("MANIFEST_URL", server.url("/index.json"));

    const auto listing = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(sandbox.path())) {
            if (e.path().string().starts_with(install.string())) continue;
            out.insert(e.path().string() + (e.is_regular_file() ? "=" + test::read_file(e.path()) : ""));
        }
        return out;
    };
    const auto before = listing();

    test::LogCapture log;
    auto sink = std::make_shared<test::RecordingSink>();
    UpdateRun(test::no_wait_session(), sink).run();

    EXPECT_EQ(listing(), before);
    EXPECT_EQ(test::read_file(install / "good" / "file.txt"), "written by the store");
    EXPECT_TRUE(sink->has("status Erro: " + std::to_string(hostile.size()) +
                          " arquivo(s) falharam.\nTente novamente. failure"))
        << testing::PrintToString(sink->phases());
    for (const auto& path : hostile) {
        const auto messages = log.messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.starts_with("Falha em " + path + ": ");
        })) << path.substr(0, 60);
    }
}

}  // namespace
}  // namespace lorv
