// Renders the widgets in their typical states into build/screenshots, for a person to look at,
// and checks on each picture what a person would look for: nothing cut, nothing overlapping.
// The one test here that lets the real timers run is also the check of the animation schedule.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "frame/config.h"
#include "pixels.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "ui/circular_progress.h"
#include "ui/main_window.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"
#include "ui/wrapped_label.h"
#include "widget_peers.h"
#include "window_checks.h"

namespace lorv {
namespace {

QString shot(const QString& name) {
    QDir().mkpath(QStringLiteral(LORV_SCREENSHOT_DIR));
    return QStringLiteral(LORV_SCREENSHOT_DIR "/") + name;
}

void settle(CircularProgress& ring, double target) {
    ring.set_target(target);
    for (int i = 0; i < 100 && ring.anim_running(); ++i) CircularProgressTestPeer::_animate_step(ring);
}

// Rows from `top` to `bottom` that hold a pixel other than `background` between `left` and
// `right`, as runs [first, last].
std::vector<std::pair<int, int>> ink_rows(const QImage& image, int left, int right, int top, int bottom,
                                          const QColor& background) {
    std::vector<std::pair<int, int>> runs;
    for (int y = top; y <= bottom; ++y) {
        const bool ink = !test::ink_box(image, QRect(QPoint(left, y), QPoint(right, y)), background).isNull();
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

// The percentage and the caption stand whole inside the ring's inner disc, the percentage
// above the caption, with clear space between them and between each and the disc's edge.
void expect_ring_texts_whole(const QImage& image, const CircularProgress& ring) {
    const int s = ring.canvas_size(), t = ring.thickness();
    const int inner = t + 4 + t + 2;
    const double c = s / 2, radius = (s - 2.0 * inner) / 2;
    // Inside the disc's outline, away from it by 2 px, every pixel is fill or text.
    const QColor fill(Theme::BG_PANEL);
    QImage disc(image.size(), QImage::Format_RGB32);
    disc.fill(fill);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::hypot(x + 0.5 - c, y + 0.5 - c) < radius - 2)
                disc.setPixelColor(x, y, image.pixelColor(x, y));
    // Text ink keeps off the outline: a text cut by the disc's edge would touch the last ring.
    int ink_near_edge = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c);
            ink_near_edge += r >= radius - 5 && r < radius - 2 && disc.pixelColor(x, y) != fill;
        }
    EXPECT_EQ(ink_near_edge, 0);
    const auto rows = ink_rows(disc, 0, s - 1, 0, s - 1, fill);
    ASSERT_EQ(rows.size(), 2u) << "the percentage and the caption, apart";
    EXPECT_LE(rows[0].first, c - 8);
    EXPECT_GE(rows[0].second, c - 8);
    EXPECT_LE(rows[1].first, c + 20);
    EXPECT_GE(rows[1].second, c + 20);
    EXPECT_GE(rows[1].first - rows[0].second, 2);
}

TEST(Screenshots, RingStates) {
    struct Case {
        const char* file;
        double value;
        const char* label;
        const char* color;
        bool glow;
    };
    const Case cases[] = {
        {"ring_loading.png", 0, "LOADING", nullptr, false},
        {"ring_checking.png", 0.37, "CHECKING", nullptr, false},
        {"ring_download.png", 0.825, "DOWNLOAD", nullptr, false},
        {"ring_ready_glow.png", 1, "READY", Theme::GOLD, true},
        {"ring_error.png", 0.6, "ERROR", Theme::RED, false},
        {"ring_running.png", 1, "RUNNING", Theme::GREEN, false},
    };
    for (const auto& c : cases) {
        CircularProgress ring;
        settle(ring, c.value);
        ring.set_label(QString::fromLatin1(c.label), c.color ? QString::fromLatin1(c.color) : QString());
        if (c.glow) {
            ring.start_glow();
            for (int i = 0; i < 8; ++i) CircularProgressTestPeer::_glow_step(ring);  // highlight at 315
        }
        const QImage image = test::render(ring);
        EXPECT_TRUE(image.save(shot(QString::fromLatin1(c.file)))) << c.file;
        SCOPED_TRACE(c.file);
        EXPECT_EQ(test::count_color(image, image.rect(), Qt::magenta), 0) << "pixels left unpainted";
        expect_ring_texts_whole(image, ring);
    }
}

TEST(Screenshots, TitleAndPanel) {
    const std::unique_ptr<ShimmerLabel> title(ShimmerLabel::make_title(nullptr));
    for (const auto* file : {"title.png", "title_shine.png"}) {
        const QImage image = test::render(*title);
        EXPECT_TRUE(image.save(shot(QString::fromLatin1(file))));
        // The title stands whole on its canvas, a pixel or more from every edge.
        const QRect ink = test::ink_box(image, image.rect(), QColor(Theme::BG_MAIN));
        EXPECT_FALSE(ink.isNull());
        EXPECT_TRUE(image.rect().adjusted(1, 1, -1, -1).contains(ink)) << file;
        for (int i = 0; i < 90; ++i)
            ShimmerLabelTestPeer::_step(*title);  // highlight near the middle of the text
    }

    // The ring as the left panel shows it: a BG_MAIN square on the BG_PANEL fill.
    QImage panel(300, 280, QImage::Format_RGB32);
    panel.fill(QColor(Theme::BG_MAIN));
    {
        QPainter p(&panel);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(Theme::BORDER_GOLD_D));
        p.setBrush(QColor(Theme::BG_PANEL));
        p.drawRoundedRect(QRectF(30.5, 20.5, 240, 240), 6, 6);
        CircularProgress ring;
        settle(ring, 0.64);
        ring.set_label(QStringLiteral("DOWNLOAD"));
        ring.render(&p, QPoint(30 + (240 - 170) / 2, 40));
        expect_ring_texts_whole(test::render(ring), ring);
    }
    EXPECT_TRUE(panel.save(shot(QStringLiteral("panel.png"))));
    // The ring's square sits whole inside the panel (its round corners left out of the search).
    EXPECT_EQ(test::ink_box(panel, QRect(38, 28, 224, 224), QColor(Theme::BG_PANEL)),
              QRect(65, 40, 170, 170));
}

// The whole window with the longest statuses and odd news, at the default and the minimum size.
TEST(Screenshots, WindowWithLongTextsAtDefaultAndMinimumSize) {
    test::ScopedConfig config;
    test::LogCapture log;  // the window logs its icon
    LorvUpdaterApp window(false);
    window.show();
    test::TempDir dir;
    LorvUpdaterAppTestPeer::_render_news(window, test::odd_news((dir / "local.png").string()));
    const auto statuses = test::long_statuses();
    const struct {
        int w, h;
        const char* file;
    } sizes[] = {{780, 500, "window_780x500.png"}, {700, 460, "window_700x460.png"}};
    for (const auto& size : sizes) {
        window.resize(size.w, size.h);
        window.status_sink()->set_status(statuses.first().toStdString(), StatusMeaning::Failure);
        LorvUpdaterAppTestPeer::_set_info(window, "12.5 MB / 300.0 MB\n1.2 MB/s  -  ETA 00:04:10");
        test::settle(window);
        SCOPED_TRACE(size.file);
        const QImage image = test::render(window);
        EXPECT_TRUE(image.save(shot(QString::fromLatin1(size.file))));
        test::expect_left_panel_sound(window);
        test::expect_news_inside_area(window);
        // Between the ring's square and the status, nothing but the panel.
        const QRect ring = LorvUpdaterAppTestPeer::circle(window)->geometry();
        const QPoint below = LorvUpdaterAppTestPeer::circle(window)->parentWidget()->mapTo(
            &window, QPoint(ring.left(), ring.bottom() + 1));
        EXPECT_EQ(test::ink_box(image, QRect(below, QSize(ring.width(), 8)), QColor(Theme::BG_PANEL)),
                  QRect());
        EXPECT_TRUE(LorvUpdaterAppTestPeer::lbl_status(window)->elided() || size.h > 500);
    }
}

TEST(Screenshots, RealTimersEaseGlowAndShimmerOnSchedule) {
    CircularProgress ring;
    const std::unique_ptr<ShimmerLabel> title(ShimmerLabel::make_title(nullptr));
    QElapsedTimer clock;
    clock.start();
    ring.set_target(1.0);
    ring.start_glow();

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!ring.anim_running() || clock.elapsed() > 5000) loop.quit();
    });
    poll.start(5);
    loop.exec();
    const qint64 eased_after = clock.elapsed();

    EXPECT_FALSE(ring.anim_running());
    EXPECT_EQ(ring.value(), 1.0);
    // 22 steps of 16 ms stand between set_target and the snap; timers may be late, never early.
    EXPECT_GE(eased_after, 22 * 16 - 2);
    EXPECT_LT(eased_after, 5000);
    // The glow kept turning alongside, at most one step per 30 ms. (Past 72 steps the angle
    // wraps and no longer counts them; only a badly loaded machine gets there.)
    if (eased_after < 2000) {
        const int glow_steps = ((360 - ring.highlight_angle()) % 360) / 5;
        EXPECT_GE(glow_steps, 5);
        EXPECT_LE(glow_steps, 1 + static_cast<int>(eased_after / 30) + 1);
    }
    EXPECT_GT(title->shine_pos(), -3.1) << "the title moved on too";
    EXPECT_TRUE(test::render(ring).save(shot(QStringLiteral("ring_after_timers.png"))));
}

}  // namespace
}  // namespace lorv
