/*
 * Drives the launcher's main window as the update run, the player and a screen reader would, and
 * checks what its widgets then show. In most tests the window does no work of its own: the test
 * feeds it through status_sink() or the test peer and reads the widgets back through that peer.
 * What is fed in reaches the widgets by way of the UI thread's event loop, so a test pumps the
 * loop before it looks. The retry and full-check tests build a second window with a real update
 * run against a local server, and the last fixture starts a fake client that leaves a report of
 * its start.
 */
#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "frame/config.h"
#include "launch/client_launcher.h"
#include "pixels.h"
#include "process_support.h"
#include "qt_test.h"
#include "support/engine_peers.h"
#include "support/recording_sink.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/circular_progress.h"
#include "ui/focus_ring.h"
#include "ui/full_screen_button.h"
#include "ui/info_line.h"
#include "ui/news/news_card.h"
#include "ui/news/news_panel.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"
#include "ui/wrapped_label.h"
#include "update/md5.h"
#include "update/update_run.h"
#include "widget_peers.h"
#include "window_checks.h"

namespace lorv {
namespace {

using testing::HasSubstr;

// Members are built in this order: the offline addresses and the log capture must be there before
// the window, whose constructor already logs the icon it found. They go in reverse, the window
// first.
class MainWindowTest : public ::testing::Test {
protected:
    test::ScopedConfig config{
        {{"MANIFEST_URL", test::OFFLINE_MANIFEST_URL}, {"NEWS_URL", test::OFFLINE_NEWS_URL}}};
    test::LogCapture log;
    LorvUpdaterApp window{false};  // the tests play the update run's part themselves
};

std::string style(QWidget* w) { return w->styleSheet().toStdString(); }
// Both sides of a colour comparison go through QColor::name(), so that a theme colour and a
// palette colour are spelled the same way, as #rrggbb.
std::string text_color(QWidget* w) { return w->palette().color(QPalette::WindowText).name().toStdString(); }
std::string color(const char* theme_color) { return QColor(theme_color).name().toStdString(); }

// The event loop is not pumped here, so these are the values the constructor itself leaves.
TEST_F(MainWindowTest, StartsAsBuilt) {
    EXPECT_EQ(window.windowTitle(), "LorvOnline - LorvOnline");
    EXPECT_EQ(window.size(), QSize(780, 500));
    EXPECT_EQ(window.minimumSize(), QSize(700, 460));
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(), "Iniciando...");
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_info(window)->text(), "");
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "LOADING");
    EXPECT_FALSE(LorvUpdaterAppTestPeer::btn_play(window)->isEnabled());
    EXPECT_THAT(style(LorvUpdaterAppTestPeer::btn_play(window)), HasSubstr(Theme::BORDER_GOLD_D));
    EXPECT_EQ(LorvUpdaterAppTestPeer::news_loading(window)->text(), "Carregando noticias...");
    EXPECT_TRUE(LorvUpdaterAppTestPeer::lbl_title(window)->running());
    EXPECT_TRUE(log.has(LogLevel::Info, "Icone da janela: " + test::bin_path("lorv.ico").string()));
    ASSERT_FALSE(window.windowIcon().isNull());
    QList<int> sides;
    // A list, unlike a set, also fixes the order of the sizes and would show one that came twice.
    for (const QSize& size : window.windowIcon().availableSizes()) sides.push_back(size.width());
    EXPECT_EQ(sides, (QList<int>{16, 32, 48, 256}));
}

TEST_F(MainWindowTest, StatusesShowServerTextsAsTheyStand) {
    // A tag, an entity, an image and a link: each would vanish or change if a label took the text
    // for rich text.
    const std::string text = "Erro: <b>JSON</b> &amp; <img src=\"/etc/hostname\"> em <a href=\"x\">x</a>";
    window.resize(780, 760);  // room for every line
    window.show();
    window.status_sink()->set_status(text, StatusMeaning::Failure);
    LorvUpdaterAppTestPeer::_set_info(window, "<i>1/2</i>");
    // Until the panel has laid the new text out, the label still has the old text's height.
    ASSERT_TRUE(test::pump_until([&] {
        const auto* status = LorvUpdaterAppTestPeer::lbl_status(window);
        return status->text().toStdString() == text && status->height() == status->sizeHint().height();
    }));
    EXPECT_FALSE(LorvUpdaterAppTestPeer::lbl_status(window)->elided());
    for (WrappedLabel* label :
         {LorvUpdaterAppTestPeer::lbl_status(window), LorvUpdaterAppTestPeer::lbl_info(window)})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text().toStdString(), text);
    // Wrapping may drop the space at which it breaks a line, so the lines are joined and compared
    // with the spaces removed on both sides. Any other lost character would still show.
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->shown_lines().join(QString()).remove(' '),
              QString::fromStdString(text).remove(' '));
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_info(window)->shown_lines(), QStringList{"<i>1/2</i>"});
}

TEST_F(MainWindowTest, StatusWithoutColourIsDrawnInTheMainTextColour) {
    // The failure comes first so that the second call has a red to undo. With the plain status
    // alone, a window that never reset its colour would pass.
    window.status_sink()->set_status("Erro", StatusMeaning::Failure);
    window.status_sink()->set_status("Buscando...");
    test::pump_for(20);
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(), "Buscando...");
    EXPECT_EQ(text_color(LorvUpdaterAppTestPeer::lbl_status(window)), color(Theme::TEXT_MAIN));
}

// Which files failed and why: the status line's tooltip (which screen readers read as its
// description), plain text as it stands, until a new run clears it.
TEST_F(MainWindowTest, StatusDetailsAreTheStatusLinesTooltip) {
    const std::string details = "Falha em <b>a.bin</b>: Acesso negado\nFalha em b.bin: disco cheio";
    window.status_sink()->set_status_details(details);
    test::pump_for(20);
    const auto* status = LorvUpdaterAppTestPeer::lbl_status(window);
    // Qt shows a tooltip that looks like HTML as rich text, so the expected value is the literal
    // form of the details and not the details themselves.
    EXPECT_EQ(status->toolTip(), WrappedLabel::literal_tooltip(QString::fromStdString(details)));
    window.status_sink()->set_status_details("");
    test::pump_for(20);
    EXPECT_TRUE(status->toolTip().isEmpty());
}

// The engine says what a status means; the window shows it in the theme's colours. A caption
// that stresses nothing keeps the ring's colour.
TEST_F(MainWindowTest, MeaningsShowInTheThemesColours) {
    // The cases share one window and their order matters. Plain comes last: the status goes back
    // to the main text colour, while the caption keeps the red that the Failure case before it
    // left on the ring.
    const struct {
        StatusMeaning meaning;
        const char* status;
        const char* caption;
    } cases[] = {
        {StatusMeaning::Progress, Theme::GOLD, Theme::GOLD},
        {StatusMeaning::Success, Theme::GREEN, Theme::GREEN},
        {StatusMeaning::Failure, Theme::RED, Theme::RED},
        {StatusMeaning::Plain, Theme::TEXT_MAIN, Theme::RED},
    };
    const auto sink = window.status_sink();
    for (const auto& c : cases) {
        sink->set_status("Estado", c.meaning);
        sink->set_circle_label("ROTULO", c.meaning);
        test::pump_for(20);
        EXPECT_EQ(text_color(LorvUpdaterAppTestPeer::lbl_status(window)), color(c.status))
            << test::RecordingSink::word(c.meaning);
        EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "ROTULO");
        EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->color(), c.caption)
            << test::RecordingSink::word(c.meaning);
    }
}

TEST_F(MainWindowTest, PostsFromManyThreadsArriveInOrderNoneDroppedOrMerged) {
    constexpr int threads = 4, per_thread = 2000;
    // Sized before the threads start, so the outer vector never moves. The inner ones are filled
    // by the posted actions, which run on the UI thread, and therefore need no lock.
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                LorvUpdaterAppTestPeer::_set_info(
                    window, std::to_string(i));  // the window's own posts interleave with the probes
                // Posted after the info text of the same number, so once all probes have run, each
                // info text has had its turn as well.
                UiThread::post([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    // The UI thread waits here without running its event loop, so a post must return without
    // waiting for its action. Otherwise the workers and this join would wait for each other.
    for (auto& th : pool) th.join();
    ASSERT_TRUE(test::pump_until([&] {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.size();
        return n == threads * per_thread;
    }));
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), std::size_t(per_thread));
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(s[i], i);
    }
    // Any thread may finish last, but each one's last text is 1999, so the label ends there
    // whatever the interleaving.
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_info(window)->text(), QString::number(per_thread - 1));
}

// A long queue of posts does not hold the UI thread: a timer that falls due while actions run
// gets its turn before the queue is through, and the actions keep their order.
TEST_F(MainWindowTest, TimersRunBetweenSlicesOfALongQueue) {
    std::vector<std::string> ran;
    // The posting thread is joined before the loop is pumped, so all four actions are queued when
    // the first one runs.
    std::thread([&] {
        for (int i = 0; i < 4; ++i)
            UiThread::post([&ran, i] {
                // Armed from inside the first action, the timer is due at once while three actions
                // of 20 ms still wait behind it.
                if (i == 0) QTimer::singleShot(0, [&ran] { ran.push_back("timer"); });
                ran.push_back(std::to_string(i));
                // Each action outlasts a slice.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                while (std::chrono::steady_clock::now() < end) {
                }
            });
    }).join();
    // Four actions and one timer make five entries, so the find below cannot miss the timer.
    ASSERT_TRUE(test::pump_until([&] { return ran.size() == 5; }));
    const auto timer = std::find(ran.begin(), ran.end(), "timer");
    // Index 4 would mean that the timer came after all four actions; 1 to 3 mean that it ran
    // between two of them.
    EXPECT_LT(timer - ran.begin(), 4) << "the timer waited for the whole queue";
    ran.erase(timer);
    EXPECT_EQ(ran, (std::vector<std::string>{"0", "1", "2", "3"}));
}

// The update run's progress for every chunk, from several download workers, then its closing
// text: the ring gets every target in order, the info line ends with the closing text and no
// figures drawn late cover it.
TEST_F(MainWindowTest, ProgressFiguresFromWorkersEndWithTheClosingText) {
    const auto sink = window.status_sink();
    // Five workers send 2000 steps each, 10000 of both kinds, far more than there are frames to
    // draw them in.
    constexpr int workers = 5, chunks = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < workers; ++t)
        pool.emplace_back([&] {
            for (int i = 1; i <= chunks; ++i) {
                // The ring is taken to one half only, which leaves room for the closing call to
                // move its target to 1.0.
                sink->set_progress(0.5 * i / chunks);
                sink->set_info_figures({InfoFigures::Kind::Transferred, std::uint64_t(i), chunks, 1024, 1});
            }
        });
    for (auto& th : pool) th.join();
    // 2000 bytes are 1.95 KB and are shown as 2.0 KB. Each worker ends on that figure, so the text
    // settles on it whichever worker comes last.
    ASSERT_TRUE(test::pump_until(
        [&] { return LorvUpdaterAppTestPeer::lbl_info(window)->text().startsWith("2.0 KB / 2.0 KB"); }));
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->target(), 0.5);

    // These figures are sent just before the closing text and may still be held back for the next
    // frame. The text has to cancel them, and the five frames waited below would bring them out if
    // it did not.
    sink->set_info_figures({InfoFigures::Kind::FilesDone, 2, 3});
    sink->set_progress(1.0);
    sink->set_info("3/3 arquivos baixados");
    test::pump_for(5 * InfoLine::FRAME_MS);
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_info(window)->text(), "3/3 arquivos baixados");
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->target(), 1.0);
}

TEST_F(MainWindowTest, EnablePlayPulsesThroughTheColoursOnce) {
    LorvUpdaterAppTestPeer::_set_progress(window, 1.0);
    LorvUpdaterAppTestPeer::_enable_play(window);
    LorvUpdaterAppTestPeer::_enable_play(window);  // no second pulse, no second glow
    test::pump_for(20);
    EXPECT_TRUE(LorvUpdaterAppTestPeer::btn_play(window)->isEnabled());
    EXPECT_TRUE(LorvUpdaterAppTestPeer::circle(window)->glowing());
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "READY");
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->color(), Theme::GOLD);
    // Enabling has already drawn colour 0 and moved the index on to 1. A second pulse started by
    // the second call would have moved it further.
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_pulse_idx(window), 1);
    // The border alone: the button's text is GOLD, the pulse's colour at step 6, all along.
    const auto border = [&] { return window.play_border().toStdString(); };
    EXPECT_EQ(border(), Theme::PULSE_COLORS[0]);
    EXPECT_THAT(style(LorvUpdaterAppTestPeer::btn_play(window)),
                HasSubstr(std::string("solid ") + Theme::PULSE_COLORS[0]));
    // Each step draws the colour at index modulo 12 and then advances the index. Step 1 draws
    // colour 1, step 11 colour 11, and step 12 comes round to colour 0.
    for (int step = 1; step <= 12; ++step) {
        LorvUpdaterAppTestPeer::_btn_pulse_step(window);
        EXPECT_EQ(border(), Theme::PULSE_COLORS[step % 12]) << step;
        EXPECT_THAT(style(LorvUpdaterAppTestPeer::btn_play(window)),
                    HasSubstr(std::string("solid ") + Theme::PULSE_COLORS[step % 12]))
            << step;
    }
    // The index is 13 by now, so this step draws 13 % 12 = 1 and leaves 14; the index itself is
    // not wrapped.
    LorvUpdaterAppTestPeer::_btn_pulse_step(window);
    EXPECT_EQ(border(), Theme::PULSE_COLORS[1]);
    LorvUpdaterAppTestPeer::btn_pulse_running(window) = false;  // as Play does: the border keeps its colour
    // With the flag cleared a step changes neither index nor border, so a timer shot that was
    // still due when Play was pressed does no harm to the final look.
    LorvUpdaterAppTestPeer::_btn_pulse_step(window);
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_pulse_idx(window), 14);
    EXPECT_EQ(border(), Theme::PULSE_COLORS[1]);
}

TEST_F(MainWindowTest, FullScreenTogglesAndEscapeLeaves) {
    window.show();
    window.exit_fullscreen();  // already windowed: nothing to see, nothing logged
    EXPECT_FALSE(LorvUpdaterAppTestPeer::is_fullscreen(window));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Enter);
    window.toggle_fullscreen();
    EXPECT_TRUE(LorvUpdaterAppTestPeer::is_fullscreen(window));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Leave);
    window.toggle_fullscreen();
    EXPECT_FALSE(LorvUpdaterAppTestPeer::is_fullscreen(window));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Enter);
    // The capture began before the window was built, so this covers its construction as well as
    // the switching.
    for (const auto& r : log.records()) EXPECT_NE(r.level, LogLevel::Warning) << r.message;
}

TEST_F(MainWindowTest, AtTheMinimumSizeOnlyTheNewsNarrows) {
    window.show();
    window.resize(700, 460);
    test::pump_for(30);
    // The left panel keeps its 240 px when the window shrinks, so the news area has to give up the
    // difference.
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_play(window)->parentWidget()->width(), 240);
    EXPECT_GE(LorvUpdaterAppTestPeer::news_scroll(window)->width(), 300);
    // QRect::right() is the last column inside the rectangle, hence the + 1. In a window 700 px
    // wide the button's edge lies at 680.
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->geometry().right() + 1, window.width() - 20);
}

TEST_F(MainWindowTest, NewsRenderingReplacesTheLoadingLabel) {
    LorvUpdaterAppTestPeer::_render_news(window, {});
    test::pump_for(20);
    // Only labels placed directly in the panel are wanted. A card has labels of its own, and a
    // search through all levels would count those too.
    auto labels = LorvUpdaterAppTestPeer::news_scroll(window)->widget()->findChildren<QLabel*>(
        Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Sem noticias disponiveis.");

    // The first list was empty and left a message in the panel. This one checks that the message
    // goes when cards come; neither item has an image address, so the first card has no image
    // slot.
    LorvUpdaterAppTestPeer::_render_news(
        window, {NewsClient::FALLBACK_ITEM(), {"b", "c", "2026-01-01", "event", ""}});
    test::pump_for(20);
    const auto cards = LorvUpdaterAppTestPeer::news_scroll(window)->widget()->findChildren<NewsCard*>();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->title_label()->text(), "Sem conexao com o servidor de noticias");
    EXPECT_EQ(cards[0]->badge()->text(), " NEWS ");
    EXPECT_EQ(cards[0]->image_slot(), nullptr);
    EXPECT_EQ(LorvUpdaterAppTestPeer::news_scroll(window)
                  ->widget()
                  ->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)
                  .size(),
              0);

    LorvUpdaterAppTestPeer::_render_news(
        window, {{"c", "d", "", "patch", ""}});  // a later rendering leaves nothing of the earlier
    // Counted without pumping the loop in between: the earlier cards must have left the panel
    // already, as a child merely marked for deletion would still be found.
    EXPECT_EQ(LorvUpdaterAppTestPeer::news_scroll(window)->widget()->findChildren<NewsCard*>().size(), 1);
}

QList<NewsCard*> cards_of(const LorvUpdaterApp& window) {
    // The scroll area's widget has to be a NewsPanel. For any other type the cast gives null, and
    // cards() is called on the result at once.
    return qobject_cast<NewsPanel*>(LorvUpdaterAppTestPeer::news_scroll(window)->widget())->cards();
}

std::vector<QString> card_titles(const LorvUpdaterApp& window) {
    std::vector<QString> titles;
    for (auto* card : cards_of(window)) titles.push_back(card->title_label()->text());
    return titles;
}

TEST_F(MainWindowTest, LargeFeedsAreBuiltInBatchesInListOrder) {
    std::vector<NewsItem> items;
    for (int i = 0; i < 3000; ++i) items.push_back({"Item " + std::to_string(i), "corpo", "", "news", ""});
    window.show();
    LorvUpdaterAppTestPeer::_render_news(window, items);
    // Taken before the loop is pumped, so this counts just the cards that the call built itself.
    // The others come in later turns of the loop.
    const auto first_batch = card_titles(window).size();
    EXPECT_GE(first_batch, 1u);
    EXPECT_LT(first_batch, items.size()) << "the whole feed was built in one turn";
    ASSERT_TRUE(test::pump_until([&] { return card_titles(window).size() == items.size(); }, 60));
    const auto titles = card_titles(window);
    for (std::size_t i = 0; i < items.size(); ++i)
        ASSERT_EQ(titles[i], QString::fromStdString(items[i].title)) << i;
    // One under the other in list order, 8 px apart, as wide as the area less their margins.
    const auto cards = cards_of(window);
    test::pump_for(20);
    QWidget* area = LorvUpdaterAppTestPeer::news_scroll(window)->widget();
    for (qsizetype i = 0; i < cards.size(); ++i) {
        // A card's own position is relative to its parent, so it is mapped into the area's
        // coordinates before cards are compared.
        const QRect at(cards[i]->mapTo(area, QPoint(0, 0)), cards[i]->size());
        ASSERT_EQ(at.left(), 4) << i;
        // The 8 px are two margins of 4, which agrees with the left edge checked above.
        ASSERT_EQ(at.width(), LorvUpdaterAppTestPeer::news_scroll(window)->viewport()->width() - 8) << i;
        if (i > 0) {
            // The point (0, height) is the first row below the previous card. A card of height 100
            // at y = 4 ends at 104, so the next one starts at 112.
            ASSERT_EQ(at.top(), cards[i - 1]->mapTo(area, QPoint(0, cards[i - 1]->height())).y() + 8) << i;
        }
    }

    // A rendering that comes while another is still being built replaces it whole.
    LorvUpdaterAppTestPeer::_render_news(window, items);
    // Follows the large list with no turn of the loop between them, while most of that list is
    // still to be built. The wait below gives a leftover batch time to add cards, which the
    // comparison would catch.
    LorvUpdaterAppTestPeer::_render_news(window, {{"so", "este", "", "event", ""}});
    test::pump_for(100);
    EXPECT_EQ(card_titles(window), std::vector<QString>{"so"});
}

TEST_F(MainWindowTest, LongestStatusesNeverCoverTheRingOrPlay) {
    // Two of them straight from the update run: a 404 and a server that cannot be reached.
    const std::string path =
        "/lorv/live/" + std::string(48, 'a') + "/" + std::string(40, 'b') + "/index.json";
    test::TestServer server;
    server.script(path, {test::Reply(404, "nao")});
    server.start();
    // The prepared long texts come first and the loop below appends two that a real run produces,
    // so the checks also cover the wording the program really uses.
    QStringList statuses = test::long_statuses();
    for (const auto& url :
         {server.url(path), "http://127.0.0.1:" + std::to_string(test::closed_port()) + path}) {
        Config::set("MANIFEST_URL", url);
        // The run is carried out right here and returns when it is over. Its status reaches the
        // label through the event loop, so the label is read after the pump.
        UpdateRun(test::no_wait_session(), window.status_sink()).run();
        test::pump_for(10);
        EXPECT_TRUE(LorvUpdaterAppTestPeer::lbl_status(window)->text().startsWith("Erro de conexao:\n"))
            << LorvUpdaterAppTestPeer::lbl_status(window)->text().toStdString();
        statuses << LorvUpdaterAppTestPeer::lbl_status(window)->text();
    }

    window.show();
    // The size at start, the smallest size allowed, a tall window and a large one.
    const struct { int w, h; } sizes[] = {{780, 500}, {700, 460}, {780, 760}, {1100, 900}};
    for (const auto& size : sizes) {
        window.resize(size.w, size.h);
        // The info line is tried empty and with two full lines of figures, since it shares the
        // height of the panel with the status.
        for (const auto& info :
             {QString(), QStringLiteral("1023.9 MB / 1023.9 MB\n1023.9 KB/s  -  ETA 99:59:59")}) {
            for (const auto& status : statuses) {
                SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " " << status.toStdString());
                window.status_sink()->set_status(status.toStdString(), StatusMeaning::Failure);
                LorvUpdaterAppTestPeer::_set_info(window, info.toStdString());
                // The new texts change the labels' heights, and the panel lays itself out again in
                // the event loop. Geometry read before that would be the previous case's.
                test::pump_for(15);
                test::expect_left_panel_sound(window);
            }
        }
    }
    // With room to spare, the status is whole: no line is lost.
    window.resize(780, 760);
    // The last entry is the text for the server that could not be reached, appended by the loop
    // above. Its long path makes it wrap to four lines or more.
    window.status_sink()->set_status(statuses.last().toStdString(), StatusMeaning::Failure);
    test::pump_for(15);
    EXPECT_FALSE(LorvUpdaterAppTestPeer::lbl_status(window)->elided());
    EXPECT_GE(LorvUpdaterAppTestPeer::lbl_status(window)->lines().size(), 4);
}

TEST_F(MainWindowTest, PlayWithoutAClientSaysSoInRed) {
    test::TempDir empty;
    Config::set("RUNTIME_DIR", empty.path().string());
    // Enabling Play first starts the glow and the pulse. Without that, the checks below that both
    // have stopped would hold from the beginning and prove nothing.
    LorvUpdaterAppTestPeer::_enable_play(window);
    test::pump_for(20);
    LorvUpdaterAppTestPeer::_on_play(window);
    test::pump_for(20);
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(), "Nao foi possivel iniciar\nclient");
    EXPECT_EQ(text_color(LorvUpdaterAppTestPeer::lbl_status(window)), color(Theme::RED));
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "READY");
    EXPECT_FALSE(LorvUpdaterAppTestPeer::circle(window)->glowing());
    EXPECT_FALSE(LorvUpdaterAppTestPeer::lbl_title(window)->running());
    EXPECT_FALSE(LorvUpdaterAppTestPeer::btn_pulse_running(window));
    // Play stays open after a failed start, so the player can press it again.
    EXPECT_TRUE(LorvUpdaterAppTestPeer::btn_play(window)->isEnabled());
}

// The widgets Tab stops at, in order, from the full-screen button on.
std::vector<QWidget*> tab_stops(const LorvUpdaterApp& window) {
    std::vector<QWidget*> stops;
    QWidget* first = LorvUpdaterAppTestPeer::btn_fs(window);
    QWidget* w = first;
    do {
        // isVisibleTo asks whether the widget would show along with the window, so the hidden
        // retry button is left out even if the window itself is not on the screen.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) && w->isEnabled())
            stops.push_back(w);
        // The focus chain is a ring, so the walk ends on coming back to its first widget. The
        // limit of 20 caps the list.
        w = w->nextInFocusChain();
    } while (w != first && stops.size() < 20);
    return stops;
}

// The events go straight to the widget and are handled before sendEvent returns, whether or not
// the widget has the focus. Both halves are needed: a button reacts to Space when the key is
// released.
void press(QWidget* w, Qt::Key key) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &down);
    QApplication::sendEvent(w, &up);
}

// Every control can be reached with Tab in reading order and pressed with Enter, Return or
// Space; Play takes the focus the moment it is enabled; the ring follows the focus.
TEST_F(MainWindowTest, KeyboardReachesAndPressesEveryControl) {
    test::TempDir empty;
    Config::set("RUNTIME_DIR", empty.path().string());
    window.show();
    window.activateWindow();
    auto* fs = LorvUpdaterAppTestPeer::btn_fs(window);
    auto* retry = LorvUpdaterAppTestPeer::btn_retry(window);
    auto* play = LorvUpdaterAppTestPeer::btn_play(window);
    auto* news = LorvUpdaterAppTestPeer::news_scroll(window);
    auto* verify = LorvUpdaterAppTestPeer::btn_verify(window);
    EXPECT_EQ(tab_stops(window), (std::vector<QWidget*>{fs, news, verify}))
        << "Play is disabled, no retry offered";
    LorvUpdaterAppTestPeer::_offer_retry(window);
    EXPECT_EQ(tab_stops(window), (std::vector<QWidget*>{fs, retry, news, verify}));
    EXPECT_EQ(window.focusWidget(), retry) << "the retry button takes the focus when it comes";

    // Enter, Return and Space each press the full-screen button once.
    const struct {
        Qt::Key key;
        FullScreenButton::Symbol after;
    } keys[] = {{Qt::Key_Return, FullScreenButton::Symbol::Leave},
                {Qt::Key_Enter, FullScreenButton::Symbol::Enter},
                {Qt::Key_Space, FullScreenButton::Symbol::Leave}};
    // The window starts out windowed, so the symbols must alternate: Leave, Enter, Leave. A key
    // that did nothing, or acted twice, would leave the symbol of the step before.
    for (const auto& k : keys) {
        press(fs, k.key);
        test::pump_for(20);
        EXPECT_EQ(fs->symbol(), k.after) << k.key;
    }
    // Three presses leave the window in full screen, and the geometry checks further down are
    // meant for the ordinary window.
    window.exit_fullscreen();

    // The focus is put on the news first, so that Play visibly takes it from another control.
    news->setFocus();
    LorvUpdaterAppTestPeer::_enable_play(window);
    test::pump_for(20);
    EXPECT_EQ(window.focusWidget(), play) << "Play takes the focus from the news when it is enabled";
    // The retry button is no longer a stop: enabling Play has withdrawn the offer made above.
    EXPECT_EQ(tab_stops(window), (std::vector<QWidget*>{fs, play, news, verify}));
    auto* ring = window.findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(test::pump_until([&] { return ring->target() == play; }));
    // The ring is a child of the window while Play sits inside a panel, so Play's rectangle is
    // mapped to window coordinates. The ring stands out 4 px on each side and is thus 8 px wider
    // and higher than the button.
    EXPECT_EQ(ring->geometry(),
              QRect(play->mapTo(&window, QPoint(0, 0)), play->size()).adjusted(-4, -4, 4, 4));
    // The runtime folder is empty, so the message about the failed start is the proof that the key
    // really reached Play's handler.
    press(play, Qt::Key_Return);
    test::pump_for(20);
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(), "Nao foi possivel iniciar\nclient");
    fs->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(test::pump_until([&] { return ring->target() == fs; }));
}

// A screen reader hears the ring as a progress bar with the percentage it shows and its caption,
// and every control and image by its name. (That both are told as they change, through the
// platform's bridge: atspi_test.py.)
TEST_F(MainWindowTest, ScreenReadersGetTheRingsValueAndEveryName) {
    window.show();
    auto* circle = LorvUpdaterAppTestPeer::circle(window);
    QAccessibleInterface* ring = QAccessible::queryAccessibleInterface(circle);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = ring->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    EXPECT_EQ(value->currentValue().toInt(), 0);
    EXPECT_EQ(ring->text(QAccessible::Description), "LOADING");

    const auto sink = window.status_sink();
    sink->set_progress(0.42);
    sink->set_circle_label("DOWNLOAD");
    // The target jumps to 0.42 at once, while the percentage shown moves there by animation. The
    // value is that of the shown percentage, so it is read after the animation has ended.
    ASSERT_TRUE(test::pump_until([&] {
        return circle->target() == 0.42 && !circle->anim_running() && circle->label() == "DOWNLOAD";
    }));
    EXPECT_EQ(value->currentValue().toInt(), 42);
    EXPECT_EQ(ring->text(QAccessible::Value), "42%");
    EXPECT_EQ(ring->text(QAccessible::Description), "DOWNLOAD");

    // The interface is used without a null check, so this is for widgets that have one.
    const auto name = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(LorvUpdaterAppTestPeer::btn_play(window)), "Jogar");
    EXPECT_EQ(name(LorvUpdaterAppTestPeer::btn_fs(window)), "Tela cheia");
    EXPECT_EQ(name(LorvUpdaterAppTestPeer::btn_retry(window)), "Tentar novamente");
    EXPECT_EQ(name(LorvUpdaterAppTestPeer::lbl_title(window)), "LORV ONLINE");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(LorvUpdaterAppTestPeer::lbl_title(window))->role(),
              QAccessible::StaticText);
    // The first item has an image address and the second has none. A slot is therefore expected on
    // the first card alone, and it carries the item's title as its name, which is what a screen
    // reader can say about the picture.
    LorvUpdaterAppTestPeer::_render_news(
        window,
        {{"Patch 2.1.0", "corpo", "", "patch", "http://127.0.0.1:9/a.png"}, {"Sem imagem", "", "", "", ""}});
    test::pump_for(20);
    const auto cards = cards_of(window);
    ASSERT_EQ(cards.size(), 2);
    ASSERT_NE(cards[0]->image_slot(), nullptr);
    EXPECT_EQ(name(cards[0]->image_slot()), "Patch 2.1.0");
    EXPECT_EQ(cards[1]->image_slot(), nullptr);
}

// The full-screen symbol is drawn by the program, in gold, whatever fonts are installed.
TEST_F(MainWindowTest, FullScreenSymbolIsDrawnNotTakenFromAFont) {
    window.show();
    auto* fs = LorvUpdaterAppTestPeer::btn_fs(window);
    EXPECT_TRUE(fs->text().isEmpty());
    QImage shown[2];
    for (int i = 0; i < 2; ++i) {
        // Sets the symbol directly, so both drawings are compared at the same button size without
        // switching the window.
        fs->set_symbol(i == 0 ? FullScreenButton::Symbol::Enter : FullScreenButton::Symbol::Leave);
        shown[i] = test::render(*fs);
        // Leaves out 4 px on each side, so that the button's border is not counted as part of the
        // symbol.
        const QRect inner = fs->rect().adjusted(4, 4, -4, -4);
        int gold = 0;  // the stroke's pixels, antialiased: gold and its blends into the fill
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const QColor c = shown[i].pixelColor(x, y);
                // A true condition adds 1. The difference between red and blue rules out near
                // greys: (200, 160, 70) counts with 130, (60, 50, 30) does not with 30.
                gold += c.red() > c.green() && c.green() > c.blue() && c.red() - c.blue() > 40;
            }
        EXPECT_GE(gold, 30) << i;
        // Within the 14 px square in the middle, with the stroke's width around it.
        const QRect ink = test::ink_box(shown[i], inner, QColor(Theme::BG_BUTTON));
        EXPECT_LE(ink.width(), 18) << i;
        EXPECT_LE(ink.height(), 18) << i;
        EXPECT_GE(ink.width(), 14) << i;
        // An equal centre means that the symbol sits in the middle of the button and not merely
        // somewhere inside the limits above.
        EXPECT_EQ(ink.center(), fs->rect().center()) << i;
    }
    EXPECT_NE(shown[0], shown[1]);
}

// A run that ends in a failure offers "Tentar novamente", which runs the update again in the
// same window; it goes once the new run starts and stays away once Play is enabled. (F5, the
// real pointer and keys: the real window's tests.)
TEST_F(MainWindowTest, RetryRunsTheUpdateAgainAfterAFailure) {
    test::TestServer server;
    // The first fetch fails and the second gets a manifest with no files, so the retry has nothing
    // to install and leads straight to Play.
    server.script("/updater/index.json",
                  {test::Reply(404, "nao ha"), test::Reply(200, R"({"url": null, "files": []})")});
    server.start();
    // Must be set before the window below is built, since that window starts a run of its own. The
    // fixture's idle window stays beside it.
    Config::set("MANIFEST_URL", server.url("/updater/index.json"));
    LorvUpdaterApp running;  // with its own update run
    running.show();
    auto* retry = LorvUpdaterAppTestPeer::btn_retry(running);
    ASSERT_TRUE(test::pump_until([&] { return retry->isVisible(); }, 30));
    EXPECT_TRUE(LorvUpdaterAppTestPeer::lbl_status(running)->text().startsWith("Erro de conexao:\nHTTP 404"));
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(running)->label(), "OFFLINE");
    EXPECT_FALSE(LorvUpdaterAppTestPeer::btn_play(running)->isEnabled());
    test::expect_left_panel_sound(running);

    retry->click();
    // Checked before the loop is pumped again: the click itself hides the button, so a second
    // click cannot slip in before the run reports anything.
    EXPECT_TRUE(retry->isHidden()) << "not while a run is going";
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(running)->color(), Theme::GOLD) << "the failure's red is gone";
    ASSERT_TRUE(test::pump_until([&] { return LorvUpdaterAppTestPeer::btn_play(running)->isEnabled(); }, 30));
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(running)->text(), "Cliente atualizado!");
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(running)->label(), "READY");
    EXPECT_EQ(running.focusWidget(), LorvUpdaterAppTestPeer::btn_play(running));
    EXPECT_TRUE(log.has(LogLevel::Info, "Nova tentativa de atualizacao"));

    // Nothing more to retry: the hidden button starts no third run.
    retry->click();
    test::pump_for(200);
    EXPECT_TRUE(retry->isHidden());
    // One fetch for the run that failed and one for the retry.
    EXPECT_EQ(server.hits().size(), 2u);
}

// "Verificar arquivos" in the footer, and F5 once Play is enabled, run the update again with
// every file hashed (no record taken for any, though QUICK_CHECK is on); while that run goes the
// button is disabled and Play waits, and F5 starts nothing more; nor once the game runs.
TEST_F(MainWindowTest, VerifyFilesRunsAFullCheckOnceNoRunIsGoing) {
    test::TempDir install;
    // The run looks for the files in the working folder, so the test moves to where a.txt is.
    test::ScopedCwd in_install(install.path());
    test::write_file(install / "a.txt", "aaa");
    Config::set("QUICK_CHECK", true);
    test::TestServer server;
    // The file on disk already has the MD5 the manifest gives, so a run only checks it and
    // downloads nothing. The one scripted reply serves all three fetches of this test.
    server.script(
        "/updater/index.json",
        {test::Reply(200, test::manifest_text("http://127.0.0.1:1/files/",
                                              nlohmann::json::array({{"a.txt", Md5::hex_of("aaa")}})))});
    server.start();
    Config::set("MANIFEST_URL", server.url("/updater/index.json"));
    LorvUpdaterApp running;
    running.show();
    auto* play = LorvUpdaterAppTestPeer::btn_play(running);
    auto* verify = LorvUpdaterAppTestPeer::btn_verify(running);
    EXPECT_EQ(verify->text(), "Verificar arquivos");
    EXPECT_EQ(verify->parentWidget()->height(), 22) << "in the footer";
    ASSERT_TRUE(test::pump_until([&] { return play->isEnabled(); }, 30));
    EXPECT_TRUE(verify->isEnabled());
    // Nothing has been recorded for the file yet, so the first run's quick check confirms 0 of 1
    // and the file is hashed anyway.
    EXPECT_TRUE(log.has(LogLevel::Info, "Verificacao rapida: 0 de 1 arquivo(s) confirmados pelo registro"));

    verify->click();
    EXPECT_FALSE(verify->isEnabled()) << "not while a run is going";
    EXPECT_FALSE(play->isEnabled());
    // Pressed while the run is going. Nothing is visible at this point; the fetches counted at the
    // end show that it started no run.
    LorvUpdaterAppTestPeer::_on_f5(running);
    ASSERT_TRUE(test::pump_until([&] { return play->isEnabled(); }, 30));
    EXPECT_TRUE(verify->isEnabled());
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(running)->label(), "READY");

    LorvUpdaterAppTestPeer::_on_f5(running);  // READY: F5 is the same full check
    EXPECT_FALSE(play->isEnabled());
    ASSERT_TRUE(test::pump_until([&] { return play->isEnabled(); }, 30));
    // Once the game runs, neither F5 nor the control ends it (every run ends the client first).
    LorvUpdaterAppTestPeer::set_circle_label(running, "RUNNING");
    // No game has been started here: the RUNNING caption alone is enough to close the button.
    EXPECT_FALSE(verify->isEnabled());
    LorvUpdaterAppTestPeer::_on_f5(running);
    verify->click();
    EXPECT_TRUE(play->isEnabled());
    test::pump_for(50);
    // The first run, the click on the button and F5 at READY. F5 during a run, and both requests
    // made under RUNNING, add nothing.
    EXPECT_EQ(server.count("/updater/index.json"), 3u);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Verificacao completa dos arquivos pedida"), 2);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("Verificacao rapida:"); }),
              1)
        << "the full checks took nothing from the record";
}

// Starts real processes: Play finds a fake client in a scratch runtime folder, and each client
// leaves a report by which the test knows it. The folder `dir` is declared before the path and the
// environment value made from it. The session file's path is held outside the fixture, so the
// destructor clears it for the next test.
class PlayTest : public MainWindowTest {
protected:
    PlayTest() { Config::set("RUNTIME_DIR", runtime.string()); }
    ~PlayTest() override { ClientLauncherTestPeer::session_file_path().reset(); }

    // The clients started, found by their reports. A client writes its report under a
    // temporary name ("report-<pid>.json.tmp.<pid>") and renames it: only whole ones count.
    std::vector<nlohmann::json> reports(std::size_t at_least) {
        std::vector<nlohmann::json> found;
        // Each try starts from an empty list, or reports seen in an earlier scan would be counted
        // again. If the wait runs out, what was found so far is returned, so the caller has to
        // check the number. A folder scan has no fixed order, so the position in the list does not
        // tell which client came first.
        test::wait_until([&] {
            found.clear();
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                const auto name = entry.path().filename().string();
                if (name.starts_with("report-") && name.ends_with(".json"))
                    found.push_back(nlohmann::json::parse(test::read_file(entry.path())));
            }
            return found.size() >= at_least;
        });
        return found;
    }

    test::TempDir dir;
    std::filesystem::path runtime = dir / "runtime";
    // The name carries the process id, so two clients do not write over each other's report.
    test::ScopedEnv report_env{"LORV_FAKE_CLIENT_REPORT", (dir / "report-{pid}.json").string()};
    test::ScopedEnv lifetime_env{"LORV_FAKE_CLIENT_LIFETIME_MS", "0"};
};

TEST_F(PlayTest, PlayStartsTheClientAndSaysSoInGreenEveryTime) {
    test::install_fake_client(runtime / "LorvClient.EXE");
    window.show();
    LorvUpdaterAppTestPeer::_set_progress(window, 1.0);
    LorvUpdaterAppTestPeer::_enable_play(window);
    test::pump_for(20);
    // The second press finds the window already in its RUNNING state and must go through the same
    // steps again. Comparing the number of reports with the number of presses shows one client for
    // each click.
    for (std::size_t press = 1; press <= 2; ++press) {
        LorvUpdaterAppTestPeer::btn_play(window)->click();  // as the pointer does: the button's own signal
        test::pump_for(20);
        EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(),
                  "LorvClient.EXE em execucao.\nO updater pode ser fechado.");
        EXPECT_EQ(text_color(LorvUpdaterAppTestPeer::lbl_status(window)), color(Theme::GREEN));
        EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "RUNNING");
        EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->color(), Theme::GREEN);
        EXPECT_FALSE(LorvUpdaterAppTestPeer::circle(window)->glowing());
        EXPECT_FALSE(LorvUpdaterAppTestPeer::lbl_title(window)->running());
        EXPECT_FALSE(LorvUpdaterAppTestPeer::btn_pulse_running(window));
        EXPECT_TRUE(LorvUpdaterAppTestPeer::btn_play(window)->isEnabled());
        EXPECT_EQ(reports(press).size(), press) << "press " << press;
    }
    // Two clients, each with a token of its own.
    const auto started = reports(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NE(started[0]["argv"][1], started[1]["argv"][1]);
    // The session file holds the token of the client started last. The two reports come in no
    // known order, so either may match, and since their tokens differ just one of them can.
    const auto last = "--lorv-token=" + test::read_file(runtime / ".lorv_session");
    EXPECT_TRUE(started[0]["argv"][1] == last || started[1]["argv"][1] == last);
}

}  // namespace
}  // namespace lorv
