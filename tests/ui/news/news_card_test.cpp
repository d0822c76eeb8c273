#include "ui/news/news_card.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <condition_variable>
#include <set>

#include "frame/config.h"
#include "pixels.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/news/image_cache.h"
#include "ui/news/image_loader.h"
#include "ui/theme.h"
#include "ui/wrapped_label.h"
#include "widget_peers.h"

namespace lorv {
namespace {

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
        {1200, 360, 620, 600, 180},   // shrinks to the inner width
        {300, 100, 620, 600, 200},    // grows until it touches the box
        {640, 359, 700, 641, 360},    // smaller both ways: grows to the height
        {640, 360, 700, 640, 360},    // exactly as tall as the box: stays
        {3, 1000, 620, 1, 360},       // never below one pixel
        {547, 100, 477, 456, 83},     // truncated in double precision
        {5000, 100, 2000, 1200, 24},  // never wider than 1200
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewsCard::scaled_size({c.ow, c.oh}, NewsCard::inner_width(c.card_width)), QSize(c.w, c.h))
            << c.ow << "x" << c.oh << " on " << c.card_width;
    }
    EXPECT_EQ(NewsCard::inner_width(140), 120);
    EXPECT_EQ(NewsCard::inner_width(60), 100);
}

TEST(NewsCardBadge, ExactTypeLookupWithNewsAsDefault) {
    const struct {
        const char* type;
        const char* word;
        const char* color;
    } cases[] = {{"patch", "PATCH", Theme::TYPE_PATCH},
                 {"news", "NEWS", Theme::TYPE_NEWS},
                 {"event", "EVENT", Theme::TYPE_EVENT},
                 {"Patch", "NEWS", Theme::TYPE_NEWS},
                 {"promo", "NEWS", Theme::TYPE_NEWS}};
    for (const auto& c : cases) {
        NewsCard card(nullptr, {"t", "b", "2026-01-01", c.type, ""});
        EXPECT_EQ(card.badge()->text(), QString(" %1 ").arg(c.word)) << c.type;
        EXPECT_EQ(card.badge()->palette().color(QPalette::WindowText), QColor(c.color)) << c.type;
    }
}

TEST(NewsCardReflow, DebouncedForTheLastNewWidthOfFiftyOrMore) {
    NewsCard card(nullptr, {"t", "b", "", "news", "   "});  // spaces only: no image slot
    EXPECT_EQ(card.image_slot(), nullptr);
    NewsCardTestPeer::_do_reflow(card, 500);
    NewsCardTestPeer::_on_configure(card, 600);
    NewsCardTestPeer::_on_configure(card, 49);  // too narrow: ignored, the 600 stays pending
    EXPECT_TRUE(card.reflow_pending());
    EXPECT_EQ(card.last_width(), 500);
    EXPECT_TRUE(test::pump_until([&] { return !card.reflow_pending(); }, 2));
    EXPECT_EQ(card.last_width(), 600);
    EXPECT_EQ(card.body_label()->wrap_length(), 580);

    // Back to the applied width before the reflow ran: nothing is left to do, and the card is
    // not wrapped for the width it had for a moment.
    NewsCardTestPeer::_on_configure(card, 640);
    NewsCardTestPeer::_on_configure(card, 600);
    EXPECT_FALSE(card.reflow_pending());
    test::pump_for(120);
    EXPECT_EQ(card.last_width(), 600);
    EXPECT_EQ(card.body_label()->wrap_length(), 580);
}

TEST(NewsCardHover, LightsUpAndGoesBackToRest) {
    NewsCard card(nullptr, {"t", "b", "", "news", ""});
    NewsCardTestPeer::_on_enter(card);
    EXPECT_EQ(card.fill(), QColor(Theme::BG_CARD_HOV));
    EXPECT_EQ(card.border(), QColor(Theme::GOLD));
    NewsCardTestPeer::_on_leave(card);
    EXPECT_EQ(card.fill(), QColor(Theme::BG_CARD));
    EXPECT_EQ(card.border(), QColor(Theme::BORDER_GOLD_S));
}

class NewsCardImageTest : public ::testing::Test {
protected:
    test::ScopedConfig config;
    test::LogCapture log;
    test::TestServer server;
};

TEST_F(NewsCardImageTest, LoadsDecodesCachesAndScalesTheImage) {
    server.script("/wide.png", {test::Reply(200, png(300, 100))});
    server.script("/grey.png", {test::Reply(200, png(40, 40, QImage::Format_Grayscale8))});
    server.start();
    NewsCard card(nullptr, {"t", "b", "", "news", "  " + server.url("/wide.png") + " "});
    card.resize(620, 300);
    ASSERT_TRUE(test::pump_until([&] { return !card.image_slot()->pixmap().isNull(); }));
    test::pump_for(150);  // the debounced reflow at 620
    EXPECT_EQ(card.image_slot()->pixmap().size(), QSize(600, 200));
    EXPECT_NE(ImageCache::find(server.url("/wide.png")), nullptr);

    NewsCard grey(nullptr, {"t", "b", "", "news", server.url("/grey.png")});
    ASSERT_TRUE(test::pump_until([&] { return ImageCache::find(server.url("/grey.png")) != nullptr; }));
    EXPECT_EQ(ImageCache::find(server.url("/grey.png"))->pixels.format(), QImage::Format_RGBA8888);

    // A second card with the same address is served from the cache.
    NewsCard again(nullptr, {"t", "b", "", "news", server.url("/wide.png")});
    ASSERT_TRUE(test::pump_until([&] { return !again.image_slot()->pixmap().isNull(); }));
    EXPECT_EQ(server.count("/wide.png"), 1u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(NewsCardImageTest, BadImagesLeaveTheSlotEmptyAndSayWhy) {
    // A PNG header that claims 100000 x 100000 pixels.
    std::string huge = png(1, 1);
    huge[16] = 0, huge[17] = 1, huge[18] = char(0x86), huge[19] = char(0xA0);
    huge[20] = 0, huge[21] = 1, huge[22] = char(0x86), huge[23] = char(0xA0);
    server.script("/page.html", {test::Reply(200, "<html>not an image</html>")});
    server.script("/missing.png", {test::Reply(404, "gone")});
    server.script("/huge.png", {test::Reply(200, huge)});
    server.script("/empty.png", {test::Reply(200, "")});
    server.start();
    const std::string bad[] = {server.url("/page.html"), server.url("/missing.png"), server.url("/huge.png"),
                               "ftp://127.0.0.1/x.png", "relative/x.png"};
    std::vector<std::unique_ptr<NewsCard>> cards;
    for (const auto& url : bad)
        cards.push_back(std::make_unique<NewsCard>(nullptr, NewsItem{"t", "b", "", "news", url}));
    cards.push_back(
        std::make_unique<NewsCard>(nullptr, NewsItem{"t", "b", "", "news", server.url("/empty.png")}));

    ASSERT_TRUE(test::pump_until([&] { return log.records().size() >= std::size(bad); }));
    test::pump_for(200);  // the empty body ends quietly: no further line
    EXPECT_EQ(log.records().size(), std::size(bad));
    const auto records = log.records();
    for (const auto& url : bad) {
        const auto prefix = "News image falhou (" + url + "): ";
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
            return r.level == LogLevel::Warning && r.message.starts_with(prefix);
        })) << url;
    }
    for (const auto& card : cards) EXPECT_TRUE(card->image_slot()->pixmap().isNull());
}

TEST_F(NewsCardImageTest, DestroyedCardIgnoresItsLateImage) {
    std::atomic<bool> asked{false};
    server.server().Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
        asked = true;
        server.pause(std::chrono::milliseconds(300));
        res.set_content(png(10, 10), "image/png");
    });
    server.start();
    auto card = std::make_unique<NewsCard>(nullptr, NewsItem{"t", "b", "", "news", server.url("/slow.png")});
    ASSERT_TRUE(test::wait_until([&] { return asked.load(); }, 10));  // the download is under way
    card.reset();
    ASSERT_TRUE(test::pump_until([&] { return ImageCache::find(server.url("/slow.png")) != nullptr; }));
    test::pump_for(100);  // the post arrives and finds no card
    EXPECT_TRUE(log.messages().empty());
}

// Reports whether a file has been opened or read since the watch began (inotify).
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& file) : fd_(inotify_init1(IN_NONBLOCK)) {
        if (fd_ < 0 || inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS) < 0)
            throw std::runtime_error("inotify: " + file.string());
    }
    ~OpenWatch() { ::close(fd_); }
    bool opened() {
        alignas(inotify_event) char buffer[4096];
        const auto n = ::read(fd_, buffer, sizeof buffer);
        seen_ = seen_ || n > 0;
        return seen_;
    }

private:
    int fd_;
    bool seen_ = false;
};

TEST(NewsCardText, OutsideTextIsShownExactlyAsItStands) {
    test::TempDir dir;
    const auto local = dir / "local.png";
    test::write_file(local, png(30, 30));
    const std::string body =
        "Corpo <img src=\"" + local.string() + "\"> e <a href=\"http://x\">link</a> &amp; fim";
    const NewsItem item{"<b>Negrito</b> &lt;tag&gt;", body, "<i>2026</i>", "patch", ""};

    // The watch sees a label that guesses markup open the file: the check below can fail.
    {
        OpenWatch control(local);
        QLabel guessing(QString::fromStdString(body));
        guessing.resize(guessing.sizeHint());
        (void)test::render(guessing);
        ASSERT_TRUE(control.opened()) << "the watch cannot see the file being opened";
    }

    OpenWatch watch(local);
    NewsCard card(nullptr, item);
    card.resize(500, 300);
    card.show();
    test::pump_for(150);  // shown, laid out and reflowed
    const QImage drawn = test::render(card);
    EXPECT_EQ(card.title_label()->text(), "<b>Negrito</b> &lt;tag&gt;");
    EXPECT_EQ(card.body_label()->text(), QString::fromStdString(body));
    EXPECT_EQ(card.body_label()->lines().join(' ').remove(' '), QString::fromStdString(body).remove(' '));
    EXPECT_EQ(card.date_label()->text(), "<i>2026</i>");
    for (auto* label : card.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Nothing but text was drawn: no pixel of the image's colour.
    EXPECT_EQ(test::count_color(drawn, drawn.rect(), QColor(Qt::darkYellow)), 0);
    EXPECT_FALSE(watch.opened()) << "the card opened a local file named by its text";
}

TEST(NewsCardText, LiteralTooltipShowsEveryCharacter) {
    const QString text = QStringLiteral("Erro:\n<img src=\"/etc/x.png\"> &amp; <b>x</b>");
    QTextDocument shown;
    shown.setHtml(WrappedLabel::literal_tooltip(text));
    EXPECT_TRUE(Qt::mightBeRichText(WrappedLabel::literal_tooltip(text)));
    EXPECT_EQ(shown.toPlainText(), text);
    EXPECT_EQ(WrappedLabel::literal_tooltip(QString()), QString());
}

// Every shown line of a label fits its wrap length, and together the lines hold the text.
void expect_wrapped_within(const WrappedLabel& label, int width) {
    EXPECT_EQ(label.wrap_length(), width);
    QString joined;
    for (const auto& line : label.shown_lines()) {
        EXPECT_LE(label.fontMetrics().horizontalAdvance(line), width) << line.toStdString();
        joined += line;
    }
    QString text = label.text();
    EXPECT_EQ(joined.remove(' '), text.remove(' ').remove('\n'));
}

TEST(NewsCardText, LongWordsWrapAnywhereAndNoCardOutgrowsItsWidth) {
    const std::string token(120, 'W');
    const std::string address = "https://example.com/" + std::string(150, 'a') + "/fim.png";
    const NewsItem item{token, "antes " + token + " depois\n" + address, std::string(90, '9'), "event", ""};
    for (const int width : {620, 400, 140}) {
        NewsCard card(nullptr, item);
        card.resize(width, 200);
        card.show();
        ASSERT_TRUE(test::pump_until([&] { return card.last_width() == width; }, 2)) << width;
        test::pump_for(20);  // the layout takes the new heights
        const int inner = NewsCard::inner_width(width);
        EXPECT_EQ(inner, std::max(100, width - 20));
        expect_wrapped_within(*card.title_label(), inner);
        expect_wrapped_within(*card.body_label(), inner);
        EXPECT_GT(card.body_label()->lines().size(), 3);
        EXPECT_LE(card.minimumSizeHint().width(), 100) << "the texts never ask for width";
        // The texts have the inner width exactly, 10 px from either edge, and all their lines.
        for (WrappedLabel* label : {card.title_label(), card.body_label()}) {
            EXPECT_EQ(label->geometry().left(), 10);
            EXPECT_EQ(label->width(), inner);
            EXPECT_EQ(label->height(), label->lines().size() * label->fontMetrics().lineSpacing());
        }
        expect_wrapped_within(*card.date_label(), inner - NewsCard::BADGE_GAP - card.badge()->width());
        EXPECT_LE(card.badge()->mapTo(&card, QPoint(card.badge()->width(), 0)).x(), width - 10);
    }
}

// A card lays out at most MAX_TEXT_CHARS of a text: a longer one is cut between two characters
// as the reader sees them, ends with "…", and the cut is logged with the item's title.
TEST(NewsCardText, LongTextsAreCutAtTheLimitWithAnEllipsis) {
    constexpr int LIMIT = NewsCard::MAX_TEXT_CHARS;
    const std::string combining = "e\u0301";  // two code units, one character
    const struct {
        std::string text;
        QString shown;
    } cases[] = {
        {std::string(LIMIT, 'x'), QString(LIMIT, 'x')},
        {std::string(LIMIT + 1, 'x'), QString(LIMIT, 'x') + WrappedLabel::ELLIPSIS},
        {std::string(800'000, 'x'), QString(LIMIT, 'x') + WrappedLabel::ELLIPSIS},
        {std::string(LIMIT - 1, 'x') + combining + "yy",
         QString(LIMIT - 1, 'x') + WrappedLabel::ELLIPSIS},  // never between an e and its accent
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(NewsCard::shown_text(c.text, "Titulo"), c.shown) << c.text.size();
        EXPECT_EQ(log.messages().empty(), !c.shown.endsWith(WrappedLabel::ELLIPSIS));
    }
    test::LogCapture log;
    NewsCard card(nullptr, {"Longo", std::string(800'000, 'x'), "", "news", ""});
    EXPECT_EQ(card.body_label()->text().size(), LIMIT + 1);
    EXPECT_EQ(card.title_label()->text(), "Longo");
    EXPECT_TRUE(log.has(LogLevel::Info, "Texto de noticia cortado em 4000 caracteres: Longo"));
}

TEST_F(NewsCardImageTest, AddressesAreTrimmedOfUnicodeSpaceAndTakenInAnyLetterCase) {
    server.script("/a.png", {test::Reply(200, png(1200, 360))});
    server.start();
    // U+00A0 and U+3000 around the address, as the feed trims them from its other fields.
    const auto spaced = "\u00a0\u3000 " + server.url("/a.png") + "\u3000\t";
    EXPECT_EQ(NewsCard::image_url({"t", "b", "", "news", spaced}), server.url("/a.png"));
    EXPECT_EQ(NewsCard::image_url({"t", "b", "", "news", " \u00a0 "}), "");

    auto upper = server.url("/a.png");
    upper.replace(0, 4, "HTTP");
    NewsCard card(nullptr, {"t", "b", "", "news", spaced});
    NewsCard capital(nullptr, {"t", "b", "", "news", upper});
    card.resize(620, 300);
    card.show();
    ASSERT_TRUE(test::pump_until([&] { return !card.image_slot()->pixmap().isNull(); }));
    ASSERT_TRUE(test::pump_until([&] { return !capital.image_slot()->pixmap().isNull(); }));
    test::pump_for(150);  // the reflow at 620
    // A full-width image is exactly as wide as its slot, which is the inner width.
    EXPECT_EQ(card.image_slot()->pixmap().size(), QSize(600, 180));
    EXPECT_EQ(card.image_slot()->geometry(), QRect(10, card.image_slot()->y(), 600, 180));
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

// The image workers: a few at once, taking the cards in list order; a card gone before its
// turn costs no download.
TEST_F(NewsCardImageTest, ImagesLoadOnAFewWorkersInListOrder) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> arrived;
    int released = 0, in_flight = 0, most_in_flight = 0;
    server.server().Get(R"(/q/(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        const int n = static_cast<int>(arrived.size());
        arrived.push_back(std::stoi(req.matches[1]));
        most_in_flight = std::max(most_in_flight, ++in_flight);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released > n || server.stopping(); });
        --in_flight;
        res.set_content(png(8, 8), "image/png");
    });
    server.start();
    constexpr int CARDS = 12;
    std::vector<std::unique_ptr<NewsCard>> cards;
    for (int i = 0; i < CARDS; ++i)
        cards.push_back(std::make_unique<NewsCard>(
            nullptr, NewsItem{"t", "b", "", "news", server.url("/q/" + std::to_string(i) + ".png")}));
    cards[9].reset();  // gone before a worker reached it: never fetched

    // The event loop runs meanwhile: a worker moves on once its image is on screen.
    const auto wait_arrivals = [&](std::size_t n) {
        return test::pump_until([&] {
            std::lock_guard lock(mutex);
            return arrived.size() >= n;
        });
    };
    ASSERT_TRUE(wait_arrivals(ImageLoader::MAX_WORKERS));
    test::pump_for(100);  // no fifth request while four are held
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(arrived.size(), std::size_t(ImageLoader::MAX_WORKERS));
        EXPECT_EQ(std::set<int>(arrived.begin(), arrived.end()), (std::set<int>{0, 1, 2, 3}));
    }
    // Each answer frees one worker, which takes the next card in the list.
    for (std::size_t next = ImageLoader::MAX_WORKERS; next < CARDS - 1; ++next) {
        {
            std::lock_guard lock(mutex);
            ++released;
        }
        changed.notify_all();
        ASSERT_TRUE(wait_arrivals(next + 1));
        std::lock_guard lock(mutex);
        EXPECT_EQ(arrived.back(), next < 9 ? int(next) : int(next) + 1);
    }
    {
        std::lock_guard lock(mutex);
        released = CARDS;
    }
    changed.notify_all();
    ASSERT_TRUE(test::pump_until([&] {
        for (const auto& card : cards)
            if (card && card->image_slot()->pixmap().isNull()) return false;
        return true;
    }));
    EXPECT_EQ(most_in_flight, ImageLoader::MAX_WORKERS);
    EXPECT_LE(ImageLoader::peak_workers(), ImageLoader::MAX_WORKERS);
    EXPECT_EQ(server.count("/q/9.png"), 0u);
    EXPECT_TRUE(test::wait_until([] { return ImageLoader::workers() == 0; }, 5)) << "idle workers end";
}

}  // namespace
}  // namespace lorv
