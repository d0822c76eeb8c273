/*
 * Exercises the news card widget: the arithmetic that fits an image, the badge, the debounced
 * reflow, the hover style and the loading of images over HTTP. The first four tests work on the
 * card alone, while the image tests script a local server, start it and then build cards that
 * point at it. Loading ends after the constructor has returned, so those tests pump events until a
 * pixmap, a cache entry or log lines appear. Decoded images sit in a cache that the cards share,
 * keyed by address.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "app/config.h"
#include "news/news_card.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/theme.h"

namespace lorv {
namespace {

// Encodes a one-colour image in memory and returns the PNG bytes, ready to be a reply body.
// `format` carries over into the file, so Format_Grayscale8 gives a grey PNG.
std::string png(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(Qt::darkYellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(NewsCardScale, ImagesFitTheBoxKeepingTheirShape) {
    const struct {
        int ow, oh, card_width, w, h;
    } cases[] = {
        {1200, 360, 620, 600, 180},  // shrinks to the inner width
        {300, 100, 620, 600, 200},   // grows until it touches the box
        {640, 359, 700, 641, 360},   // smaller both ways: grows to the height
        {640, 360, 700, 640, 360},   // exactly as tall as the box: stays
        {3, 1000, 620, 1, 360},      // never below one pixel
        {547, 100, 477, 456, 83},    // truncated in double precision
        {5000, 100, 2000, 1200, 24}, // never wider than 1200
    };
    for (const auto& c : cases) {
        // Expected sizes follow one factor, the smaller of box width / image width and 360 / image
        // height, with the results truncated. For 640x359 on a card of 700 the box is 680x360: the
        // height allows 360/359, and 640 * 360/359 = 641.8 becomes 641.
        EXPECT_EQ(NewsCard::scaled_size({c.ow, c.oh}, NewsCard::inner_width(c.card_width)), QSize(c.w, c.h))
            << c.ow << "x" << c.oh << " on " << c.card_width;
    }
    // The inner width is the card width less 20, but at least 100: 140 gives 120, while 60 would
    // give 40 and is raised.
    EXPECT_EQ(NewsCard::inner_width(140), 120);
    EXPECT_EQ(NewsCard::inner_width(60), 100);
}

// The lookup is case sensitive: "Patch" is not "patch" and gets the NEWS badge, just like the
// unknown "promo".
TEST(NewsCardBadge, ExactTypeLookupWithNewsAsDefault) {
    const struct {
        const char* type;
        const char* word;
        const char* color;
    } cases[] = {{"patch", "PATCH", Theme::TYPE_PATCH}, {"news", "NEWS", Theme::TYPE_NEWS},
                 {"event", "EVENT", Theme::TYPE_EVENT}, {"Patch", "NEWS", Theme::TYPE_NEWS},
                 {"promo", "NEWS", Theme::TYPE_NEWS}};
    for (const auto& c : cases) {
        NewsCard card(nullptr, {"t", "b", "2026-01-01", c.type, ""});
        // The word stands between two blanks, which are part of the label's text.
        EXPECT_EQ(card.badge()->text(), QString(" %1 ").arg(c.word)) << c.type;
        EXPECT_THAT(card.badge()->styleSheet().toStdString(), testing::HasSubstr(c.color));
    }
}

TEST(NewsCardReflow, DebouncedAndOnlyForNewWidthsOfFiftyOrMore) {
    NewsCard card(nullptr, {"t", "b", "", "news", "   "});  // spaces only: no image slot
    EXPECT_EQ(card.image_slot(), nullptr);
    // Applies 500 at once, without the delay, so the calls below have a known width to be compared
    // with.
    card._do_reflow(500);
    card._on_configure(600);
    card._on_configure(500);  // equals the applied width: ignored, the 600 stays pending
    card._on_configure(49);   // too narrow: ignored
    // Checked before any events are pumped: a reflow is waiting, but the applied width is still
    // 500.
    EXPECT_TRUE(card.reflow_pending());
    EXPECT_EQ(card.last_width(), 500);
    EXPECT_TRUE(test::pump_until([&] { return !card.reflow_pending(); }, 2));
    // Ending at 600 shows that neither 500 nor 49 replaced or cancelled the width that was
    // waiting.
    EXPECT_EQ(card.last_width(), 600);
}

TEST(NewsCardHover, LightsUpAndGoesBackToRest) {
    NewsCard card(nullptr, {"t", "b", "", "news", ""});
    card._on_enter();
    EXPECT_THAT(card.styleSheet().toStdString(), testing::HasSubstr(Theme::BG_CARD_HOV));
    EXPECT_THAT(card.styleSheet().toStdString(), testing::HasSubstr(Theme::GOLD));
    // Leaving must bring back both the background and the border, since entering changed both.
    card._on_leave();
    EXPECT_THAT(card.styleSheet().toStdString(), testing::HasSubstr(Theme::BG_CARD));
    EXPECT_THAT(card.styleSheet().toStdString(), testing::HasSubstr(Theme::BORDER_GOLD_S));
}

class NewsCardImageTest : public ::testing::Test {
protected:
    // Runs before each image test, so settings changed by an earlier test do not reach the cards.
    NewsCardImageTest() { Config::reset_to_defaults(); }
    test::LogCapture log;
    test::TestServer server;
};

TEST_F(NewsCardImageTest, LoadsDecodesCachesAndScalesTheImage) {
    server.script("/wide.png", {test::Reply(200, png(300, 100))});
    server.script("/grey.png", {test::Reply(200, png(40, 40, QImage::Format_Grayscale8))});
    server.start();
    // The blanks around the address are deliberate: the image must still load, and the cache
    // lookup below uses the address without them.
    NewsCard card(nullptr, {"t", "b", "", "news", "  " + server.url("/wide.png") + " "});
    card.resize(620, 300);
    ASSERT_TRUE(test::pump_until([&] { return !card.image_slot()->pixmap().isNull(); }));
    test::pump_for(150);  // the debounced reflow at 620
    // The inner width is 600, so 300x100 doubles to 600x200, which stays under the height of 360.
    EXPECT_EQ(card.image_slot()->pixmap().size(), QSize(600, 200));
    EXPECT_NE(NewsCard::cached_image(server.url("/wide.png")), nullptr);

    NewsCard grey(nullptr, {"t", "b", "", "news", server.url("/grey.png")});
    ASSERT_TRUE(test::pump_until([&] { return NewsCard::cached_image(server.url("/grey.png")) != nullptr; }));
    // The file is 8-bit grey, yet the cache holds four channels: decoding converts to one common
    // format.
    EXPECT_EQ(NewsCard::cached_image(server.url("/grey.png"))->format(), QImage::Format_RGBA8888);

    // A second card with the same address is served from the cache.
    NewsCard again(nullptr, {"t", "b", "", "news", server.url("/wide.png")});
    ASSERT_TRUE(test::pump_until([&] { return !again.image_slot()->pixmap().isNull(); }));
    // Two cards showed this image, but the server saw a single request.
    EXPECT_EQ(server.count("/wide.png"), 1u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(NewsCardImageTest, BadImagesLeaveTheSlotEmptyAndSayWhy) {
    // A PNG header that claims 100000 x 100000 pixels.
    std::string huge = png(1, 1);
    // In a PNG the width and height are big-endian 32-bit numbers at bytes 16 and 20, after the
    // signature (8) and the header chunk's length and type (4 + 4). The bytes 00 01 86 A0 make
    // 100000.
    huge[16] = 0, huge[17] = 1, huge[18] = char(0x86), huge[19] = char(0xA0);
    huge[20] = 0, huge[21] = 1, huge[22] = char(0x86), huge[23] = char(0xA0);
    server.script("/page.html", {test::Reply(200, "<html>not an image</html>")});
    server.script("/missing.png", {test::Reply(404, "gone")});
    server.script("/huge.png", {test::Reply(200, huge)});
    server.script("/empty.png", {test::Reply(200, "")});
    server.start();
    // The addresses that must each log a warning. The last two never reach the server: one has
    // another scheme, the other has no scheme at all.
    const std::string bad[] = {server.url("/page.html"), server.url("/missing.png"), server.url("/huge.png"),
                               "ftp://127.0.0.1/x.png", "relative/x.png"};
    std::vector<std::unique_ptr<NewsCard>> cards;
    for (const auto& url : bad) cards.push_back(std::make_unique<NewsCard>(nullptr, NewsItem{"t", "b", "", "news", url}));
    // Kept out of `bad` because an empty body logs nothing; its slot is still checked with the
    // others at the end.
    cards.push_back(std::make_unique<NewsCard>(nullptr, NewsItem{"t", "b", "", "news", server.url("/empty.png")}));

    // Waits for the five expected lines; the pause after it gives a sixth, unwanted one time to
    // show up.
    ASSERT_TRUE(test::pump_until([&] { return log.records().size() >= std::size(bad); }));
    test::pump_for(200);  // the empty body ends quietly: no further line
    EXPECT_EQ(log.records().size(), std::size(bad));
    const auto records = log.records();
    // Looks for each address anywhere in the log, so the order in which the loads end does not
    // matter.
    for (const auto& url : bad) {
        const auto prefix = "News image falhou (" + url + "): ";
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
            return r.level == LogLevel::Warning && r.message.starts_with(prefix);
        })) << url;
    }
    for (const auto& card : cards) EXPECT_TRUE(card->image_slot()->pixmap().isNull());
}

TEST_F(NewsCardImageTest, DestroyedCardIgnoresItsLateImage) {
    server.server().Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
        server.pause(std::chrono::milliseconds(300));
        res.set_content(png(10, 10), "image/png");
    });
    server.start();
    auto card = std::make_unique<NewsCard>(nullptr, NewsItem{"t", "b", "", "news", server.url("/slow.png")});
    // The card goes while its request is still open, as the server holds the answer back for 300
    // ms.
    card.reset();
    // The download outlives the card: its image still reaches the shared cache, which also tells
    // the test that the work is done.
    ASSERT_TRUE(test::pump_until([&] { return NewsCard::cached_image(server.url("/slow.png")) != nullptr; }));
    test::pump_for(100);  // the post arrives and finds no card
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace lorv
