// The window on a real X display (Xvfb), in this process: what the player sees at the default
// and the minimum size with the longest texts, grabbed from the screen; hover by the real
// pointer; F11 and Escape pressed as keys. QT_SCALE_FACTOR runs the first test again at 1.5 and
// 2 (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include "app/config.h"
#include "news/news_card.h"
#include "news/news_panel.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "ui/appearance.h"
#include "ui/circular_progress.h"
#include "ui/main_window.h"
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
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->text(), QString::fromUtf8("\u26f6"));

    xdotool("key F11");
    EXPECT_TRUE(test::pump_until(full_screen, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->text(), QString::fromUtf8("\u2922"));
    xdotool("key F11");
    EXPECT_TRUE(test::pump_until([&] { return !LorvUpdaterAppTestPeer::is_fullscreen(window); }, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->text(), QString::fromUtf8("\u26f6"));

    xdotool("key F11");
    ASSERT_TRUE(test::pump_until(full_screen, 5));
    LorvUpdaterAppTestPeer::lbl_status(window)->setFocus();  // focus elsewhere in the window
    xdotool("key Escape");
    EXPECT_TRUE(test::pump_until(
        [&] { return !LorvUpdaterAppTestPeer::is_fullscreen(window) && !window.isFullScreen(); }, 5));
    EXPECT_EQ(LorvUpdaterAppTestPeer::btn_fs(window)->text(), QString::fromUtf8("\u26f6"));
    for (const auto& r : log.records()) EXPECT_NE(r.level, LogLevel::Warning) << r.message;
}

}  // namespace
}  // namespace lorv

// A private X server for the whole program, started before the toolkit connects to it; large
// enough for the biggest window at twice the scale.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // the test listing needs no display
    lorv::x_server = std::make_unique<lorv::test::XDisplay>("2560x1600x24");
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
