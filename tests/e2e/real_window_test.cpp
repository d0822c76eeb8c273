// The window on a real X display (Xvfb) with a window manager, in this process: what the player
// sees at the default and the minimum size with the longest texts, grabbed from the screen;
// hover by the real pointer; F11, Escape, Tab, Enter, Space and F5 pressed as keys; the focus
// ring as the screen shows it; "Tentar novamente" after a failed run. QT_SCALE_FACTOR runs the
// first test again at 1.5 and 2, and the screen test at 2 on a 1280x800 screen (see
// CMakeLists.txt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <cstdlib>
#include <map>
#include <memory>

#include "frame/config.h"
#include "pixels.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/appearance.h"
#include "ui/circular_progress.h"
#include "ui/focus_ring.h"
#include "ui/full_screen_button.h"
#include "ui/main_window.h"
#include "ui/news/news_card.h"
#include "ui/news/news_panel.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"
#include "ui/wrapped_label.h"
#include "widget_peers.h"
#include "window_checks.h"
#include "x_display.h"

namespace lorv {
namespace {

std::unique_ptr<test::XDisplay> x_server;

std::string scale_suffix() {
    const auto scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    return scale.isEmpty() ? std::string() : "_scale" + scale.toStdString();
}

std::string shot(const std::string& name) {
    QDir().mkpath(QStringLiteral(LORV_SCREENSHOT_DIR));
    return std::string(LORV_SCREENSHOT_DIR) + "/real_" + name + scale_suffix() + ".png";
}

void xdotool(const std::string& args) { (void)x_server->run("xdotool " + args); }

class RealWindowTest : public ::testing::Test {
protected:
    RealWindowTest() {
        window.show();
        EXPECT_TRUE(
            test::pump_until([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 10));
        LorvUpdaterAppTestPeer::_render_news(window, test::odd_news((dir / "local.png").string()));
    }

    // The window as the screen shows it, in device pixels, and the factor from widget pixels.
    QImage grab() {
        test::pump_for(50);
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    test::ScopedConfig config;
    test::LogCapture log;
    test::TempDir dir;
    LorvUpdaterApp window{false};
};

// Rows of `image` (device pixels) between two widget-pixel rows of the window, across a span of
// widget pixels, that hold anything but `colour`.
int foreign_pixels(const QImage& image, double ratio, const QRect& span, const QColor& colour) {
    const QRect device(qCeil(span.left() * ratio) + 1, qCeil(span.top() * ratio) + 1,
                       qFloor(span.width() * ratio) - 2, qFloor(span.height() * ratio) - 2);
    int n = 0;
    for (int y = device.top(); y <= device.bottom(); ++y)
        for (int x = device.left(); x <= device.right(); ++x) n += image.pixelColor(x, y) != colour;
    return n;
}

TEST_F(RealWindowTest, LongTextsStayInTheirPlacesAtEverySize) {
    const struct { int w, h; } sizes[] = {{780, 500}, {700, 460}, {1000, 760}};
    const auto statuses = test::long_statuses();
    for (const auto& size : sizes) {
        window.resize(size.w, size.h);
        for (const auto& info :
             {std::string(), std::string("12.5 MB / 300.0 MB\n1.2 MB/s  -  ETA 00:04:10")}) {
            for (const auto& status : statuses) {
                window.status_sink()->set_status(status.toStdString(), StatusMeaning::Failure);
                LorvUpdaterAppTestPeer::_set_info(window, info);
                test::settle(window);
                SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " " << status.toStdString());
                ASSERT_EQ(window.size(), QSize(size.w, size.h));
                test::expect_left_panel_sound(window);
                test::expect_news_inside_area(window);
            }
        }
        // On the screen: the gaps between the ring's square, the status, the info line and Play
        // hold nothing but the panel's fill.
        window.status_sink()->set_status(statuses.first().toStdString(), StatusMeaning::Failure);
        LorvUpdaterAppTestPeer::_set_info(window,
                                          std::string("12.5 MB / 300.0 MB\n1.2 MB/s  -  ETA 00:04:10"));
        test::settle(window);
        const QImage image = grab();
        const double ratio = window.devicePixelRatioF();
        ASSERT_EQ(image.size(), (QSizeF(window.size()) * ratio).toSize());
        image.save(QString::fromStdString(shot(std::to_string(size.w) + "x" + std::to_string(size.h))));
        const QWidget* panel = LorvUpdaterAppTestPeer::btn_play(window)->parentWidget();
        const auto in_window = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
        const QRect ring = in_window(LorvUpdaterAppTestPeer::circle(window)),
                    status = in_window(LorvUpdaterAppTestPeer::lbl_status(window)),
                    info = in_window(LorvUpdaterAppTestPeer::lbl_info(window)),
                    play = in_window(LorvUpdaterAppTestPeer::btn_play(window));
        const QRect inner(panel->mapTo(&window, QPoint(1, 0)), QSize(panel->width() - 2, 1));
        const QColor fill(Theme::BG_PANEL);
        const auto gap = [&](int top, int bottom) {
            return QRect(inner.left(), top, inner.width(), bottom - top);
        };
        EXPECT_EQ(foreign_pixels(image, ratio, gap(ring.bottom() + 1, status.top()), fill), 0)
            << "under the ring";
        EXPECT_EQ(foreign_pixels(
                      image, ratio,
                      gap(status.top() +
                              LorvUpdaterAppTestPeer::lbl_status(window)->shown_lines().size() *
                                  LorvUpdaterAppTestPeer::lbl_status(window)->fontMetrics().lineSpacing(),
                          info.top()),
                      fill),
                  0)
            << "under the status";
        EXPECT_EQ(foreign_pixels(image, ratio, gap(info.bottom() + 1, play.top()), fill), 0) << "above Play";
        // The news area has no fill of its own: beside the cards the panel shows through.
        const QRect area = in_window(LorvUpdaterAppTestPeer::news_scroll(window)->viewport());
        EXPECT_EQ(foreign_pixels(image, ratio, QRect(area.left(), area.top(), 4, area.height()), fill), 0)
            << "the news area hides the panel";
        // The ring's square is its own: its bottom row is the ring's background.
        const QRect square_bottom(ring.left() + 2, ring.bottom() - 3, ring.width() - 4, 3);
        EXPECT_EQ(foreign_pixels(image, ratio, square_bottom, QColor(Theme::BG_MAIN)), 0);
    }
}

TEST_F(RealWindowTest, HoverFollowsTheRealPointerOverTheCardsChildren) {
    window.resize(780, 500);
    test::settle(window);
    auto* card =
        qobject_cast<NewsPanel*>(LorvUpdaterAppTestPeer::news_scroll(window)->widget())->cards().first();
    const auto centre_of = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
    const auto move_to = [&](QPoint global) {
        QCursor::setPos(window.screen(), global);  // warps the X pointer: the server sends the events
        test::pump_for(80);
    };
    move_to(centre_of(LorvUpdaterAppTestPeer::btn_play(window)));
    EXPECT_FALSE(card->hovered());
    for (QWidget* child : std::initializer_list<QWidget*>{card->title_label(), card->date_label(),
                                                          card->badge(), card->body_label()}) {
        move_to(centre_of(child));
        EXPECT_TRUE(card->hovered()) << child->metaObject()->className();
        EXPECT_EQ(card->fill(), QColor(Theme::BG_CARD_HOV));
    }
    // On screen: the card's own fill, beside the body text, is the hover colour.
    const double ratio = window.devicePixelRatioF();
    const QPoint beside = card->mapTo(&window, QPoint(card->width() - 4, card->height() / 2));
    EXPECT_EQ(grab().pixelColor((QPointF(beside) * ratio).toPoint()), QColor(Theme::BG_CARD_HOV));
    move_to(centre_of(LorvUpdaterAppTestPeer::lbl_title(window)));
    EXPECT_FALSE(card->hovered());
    EXPECT_EQ(card->fill(), QColor(Theme::BG_CARD));
    EXPECT_EQ(card->border(), QColor(Theme::BORDER_GOLD_S));
}

// The widget's rectangle in the window's own pixels.
QRect in_window(const QWidget& window, const QWidget* w) {
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// The colour seen most often among the pixels of `image` (device pixels) inside `outer` but
// outside `inner` (both in widget pixels).
std::pair<QColor, int> commonest_between(const QImage& image, double ratio, const QRect& outer,
                                         const QRect& inner) {
    std::map<QRgb, int> seen;
    const QRect device_outer((QRectF(outer).topLeft() * ratio).toPoint(),
                             (QSizeF(outer.size()) * ratio).toSize());
    const QRect device_inner((QRectF(inner).topLeft() * ratio).toPoint(),
                             (QSizeF(inner.size()) * ratio).toSize());
    for (int y = device_outer.top(); y <= device_outer.bottom(); ++y)
        for (int x = device_outer.left(); x <= device_outer.right(); ++x)
            if (!device_inner.contains(x, y)) ++seen[image.pixel(x, y)];
    const auto most = std::max_element(seen.begin(), seen.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return {QColor(most->first), most->second};
}

// The focused control has a gold ring around it, at least 3:1 against what surrounds it, and
// nothing of the kind shows while the focus is elsewhere. Measured on the screen's pixels.
TEST_F(RealWindowTest, FocusRingStandsOutAroundTheFocusedControl) {
    window.resize(780, 500);
    window.activateWindow();
    ASSERT_TRUE(test::pump_until([&] { return QApplication::activeWindow() == &window; }, 10));
    auto* play = LorvUpdaterAppTestPeer::btn_play(window);
    auto* fs = LorvUpdaterAppTestPeer::btn_fs(window);
    LorvUpdaterAppTestPeer::news_scroll(window)->setFocus(Qt::TabFocusReason);
    test::settle(window);
    const double ratio = window.devicePixelRatioF();
    const int outset = FocusRing::GAP + FocusRing::WIDTH;
    const auto ring_band = [&](QWidget* w) {
        const QRect r = in_window(window, w);
        return std::pair{r.adjusted(-outset, -outset, outset, outset),
                         r.adjusted(-FocusRing::GAP, -FocusRing::GAP, FocusRing::GAP, FocusRing::GAP)};
    };
    {
        const QImage unfocused = grab();
        const auto [outer, inner] = ring_band(play);
        EXPECT_EQ(test::count_color(unfocused,
                                    QRect((QPointF(outer.topLeft()) * ratio).toPoint(),
                                          QSizeF(outer.size() * ratio).toSize()),
                                    QColor(Theme::GOLD)),
                  0)
            << "a ring around Play without the focus";
    }

    LorvUpdaterAppTestPeer::_set_progress(window, 1.0);
    LorvUpdaterAppTestPeer::_enable_play(window);
    ASSERT_TRUE(test::pump_until([&] { return play->hasFocus(); }, 5)) << "Play did not take the focus";
    xdotool("key shift+Tab");  // back to the full-screen button
    ASSERT_TRUE(test::pump_until([&] { return fs->hasFocus(); }, 5));
    xdotool("key Tab");
    ASSERT_TRUE(test::pump_until([&] { return play->hasFocus(); }, 5));
    for (QWidget* control : {static_cast<QWidget*>(play), static_cast<QWidget*>(fs)}) {
        control->setFocus(Qt::TabFocusReason);
        test::pump_for(100);
        const QImage image = grab();
        image.save(
            QString::fromStdString(shot(std::string("focus_") + (control == play ? "play" : "fullscreen"))));
        const auto [outer, inner] = ring_band(control);
        const auto [ring_colour, ring_pixels] = commonest_between(image, ratio, outer, inner);
        // What surrounds the ring: a band just outside it.
        const auto [around, around_pixels] =
            commonest_between(image, ratio, outer.adjusted(-3, -3, 3, 3), outer);
        SCOPED_TRACE(control == play ? "Play" : "full-screen button");
        EXPECT_EQ(ring_colour, QColor(Theme::GOLD));
        EXPECT_GT(ring_pixels, (outer.width() + outer.height()) * ratio * 2) << "the ring goes all round";
        EXPECT_GE(test::contrast_ratio(ring_colour, around), 3.0)
            << ring_colour.name().toStdString() << " on " << around.name().toStdString();
    }
}

// Keys as the player presses them: Play, once enabled, answers Enter and Space; the full-screen
// button is reached with Tab and answers Space and Enter.
TEST_F(RealWindowTest, KeysPressTheFocusedButton) {
    window.activateWindow();
    ASSERT_TRUE(test::pump_until([&] { return QApplication::activeWindow() == &window; }, 10));
    test::TempDir empty;
    Config::set("RUNTIME_DIR", empty.path().string());  // no client: Play says so in red
    auto* play = LorvUpdaterAppTestPeer::btn_play(window);
    int presses = 0;
    QObject::connect(play, &QPushButton::clicked, &window, [&] { ++presses; });
    LorvUpdaterAppTestPeer::_enable_play(window);
    ASSERT_TRUE(test::pump_until([&] { return play->hasFocus(); }, 5));
    for (const char* key : {"Return", "KP_Enter", "space"}) {
        const int before = presses;
        xdotool(std::string("key ") + key);
        EXPECT_TRUE(test::pump_until([&] { return presses == before + 1; }, 5)) << key;
    }
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(), "Nao foi possivel iniciar\nclient");

    xdotool("key shift+Tab");
    ASSERT_TRUE(test::pump_until([&] { return LorvUpdaterAppTestPeer::btn_fs(window)->hasFocus(); }, 5));
    xdotool("key space");
    EXPECT_TRUE(test::pump_until([&] { return window.isFullScreen(); }, 5));
    xdotool("key Return");
    EXPECT_TRUE(test::pump_until([&] { return !window.isFullScreen(); }, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Enter);
}

// A store that fails twice, then works: F5 runs the update again after the first failure, the
// real pointer on "Tentar novamente" after the second, and the third run ends READY.
TEST(RealWindowRetry, F5AndThePointerRunTheUpdateAgain) {
    test::ScopedConfig config;
    test::LogCapture log;
    test::TempDir dir;
    Config::set("RUNTIME_DIR", (dir / "no-client").string());
    Config::set("NEWS_URL", test::OFFLINE_NEWS_URL);
    test::TestServer server;
    server.script("/updater/index.json", {test::Reply(404, "nao"), test::Reply(404, "de novo"),
                                          test::Reply(200, R"({"url": null, "files": []})")});
    server.start();
    Config::set("MANIFEST_URL", server.url("/updater/index.json"));
    LorvUpdaterApp window;
    window.show();
    window.activateWindow();
    auto* retry = LorvUpdaterAppTestPeer::btn_retry(window);
    ASSERT_TRUE(
        test::pump_until([&] { return retry->isVisible() && QApplication::activeWindow() == &window; }, 30));
    test::pump_for(400);  // the ring eases back
    x_server->screenshot(shot("retry_offered"));
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "OFFLINE");
    test::expect_left_panel_sound(window);

    xdotool("key F5");
    ASSERT_TRUE(test::pump_until([&] { return server.hits().size() >= 2 && retry->isVisible(); }, 30));
    const QPoint centre = retry->mapToGlobal(retry->rect().center());
    QCursor::setPos(window.screen(), centre);
    test::pump_for(80);
    xdotool("click 1");
    ASSERT_TRUE(test::pump_until([&] { return LorvUpdaterAppTestPeer::btn_play(window)->isEnabled(); }, 30));
    EXPECT_EQ(LorvUpdaterAppTestPeer::circle(window)->label(), "READY");
    EXPECT_EQ(LorvUpdaterAppTestPeer::lbl_status(window)->text(), "Cliente atualizado!");
    EXPECT_TRUE(retry->isHidden());
    EXPECT_EQ(server.hits().size(), 3u);
    test::pump_for(600);
    x_server->screenshot(shot("retry_ready"));
}

// However small the screen and large the scale, the window's size and minimum fit the free
// area with the window manager's frame, the whole window is on the screen, Play included, and
// the left panel stays sound, with the retry button and a long failure too.
TEST_F(RealWindowTest, FitsTheScreenItIsOn) {
    ASSERT_TRUE(test::pump_until([&] { return window.frameGeometry() != window.geometry(); }, 10))
        << "no frame from the window manager";
    test::pump_for(300);
    const QRect area = window.screen()->availableGeometry();
    const QSize frame = window.frameGeometry().size() - window.size();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << "window " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on " << area.width()
        << "x" << area.height();
    EXPECT_LE(window.minimumWidth() + frame.width(), area.width());
    EXPECT_LE(window.minimumHeight() + frame.height(), area.height());
    EXPECT_EQ(window.minimumSize(),
              QSize(LorvUpdaterApp::MIN_W, LorvUpdaterApp::MIN_H).boundedTo(area.size() - frame));
    window.resize(window.minimumSize());
    window.status_sink()->set_status(test::long_statuses()[1].toStdString(), StatusMeaning::Failure);
    LorvUpdaterAppTestPeer::_set_info(window, "12.5 MB / 300.0 MB\n1.2 MB/s  -  ETA 4m 10s");
    LorvUpdaterAppTestPeer::_offer_retry(window);
    test::settle(window);
    auto* play = LorvUpdaterAppTestPeer::btn_play(window);
    EXPECT_TRUE(area.contains(QRect(play->mapToGlobal(QPoint(0, 0)), play->size())));
    test::expect_left_panel_sound(window);
    x_server->screenshot(shot("fits_screen"));
}

TEST_F(RealWindowTest, F11AndEscapeAsKeysWhereverTheFocusIs) {
    window.activateWindow();
    ASSERT_TRUE(test::pump_until([&] { return QApplication::activeWindow() == &window; }, 10));
    LorvUpdaterAppTestPeer::news_scroll(window)->setFocus();
    test::pump_for(50);
    const auto full_screen = [&] {
        return LorvUpdaterAppTestPeer::is_fullscreen(window) && window.isFullScreen();
    };

    xdotool("key Escape");  // windowed already: nothing changes
    test::pump_for(150);
    EXPECT_FALSE(LorvUpdaterAppTestPeer::is_fullscreen(window));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Enter);

    xdotool("key F11");
    EXPECT_TRUE(test::pump_until(full_screen, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Leave);
    xdotool("key F11");
    EXPECT_TRUE(test::pump_until([&] { return !LorvUpdaterAppTestPeer::is_fullscreen(window); }, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Enter);

    xdotool("key F11");
    ASSERT_TRUE(test::pump_until(full_screen, 5));
    LorvUpdaterAppTestPeer::lbl_status(window)->setFocus();  // focus elsewhere in the window
    xdotool("key Escape");
    EXPECT_TRUE(test::pump_until(
        [&] { return !LorvUpdaterAppTestPeer::is_fullscreen(window) && !window.isFullScreen(); }, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->symbol(), FullScreenButton::Symbol::Enter);
    for (const auto& r : log.records()) EXPECT_NE(r.level, LogLevel::Warning) << r.message;
}

}  // namespace
}  // namespace lorv

// A private X server with a window manager for the whole program, started before the toolkit
// connects to it; large enough for the biggest window at twice the scale, unless
// LORV_TEST_SCREEN names another size.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // the test listing needs no display
    const char* screen = std::getenv("LORV_TEST_SCREEN");
    lorv::x_server = std::make_unique<lorv::test::XDisplay>(screen != nullptr ? screen : "2560x1600x24");
    lorv::x_server->start_window_manager();
    setenv("DISPLAY", lorv::x_server->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    auto* app = new QApplication(argc, argv);  // the test environment sees it and makes none
    lorv::apply_dark_appearance(*app);
    lorv::UiThread::install();
    const int result = RUN_ALL_TESTS();
    delete app;
    lorv::x_server.reset();
    return result;
}
