// Renders the widgets in their typical states into build/screenshots, for a person to look at.
// The one test here that lets the real timers run is also the check of the animation schedule.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <memory>

#include "pixels.h"
#include "ui/circular_progress.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"

namespace lorv {
namespace {

QString shot(const QString& name) {
    QDir().mkpath(QStringLiteral(LORV_SCREENSHOT_DIR));
    return QStringLiteral(LORV_SCREENSHOT_DIR "/") + name;
}

void settle(CircularProgress& ring, double target) {
    ring.set_target(target);
    for (int i = 0; i < 100 && ring.anim_running(); ++i) ring._animate_step();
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
            for (int i = 0; i < 8; ++i) ring._glow_step();  // highlight at 315
        }
        EXPECT_TRUE(test::render(ring).save(shot(QString::fromLatin1(c.file)))) << c.file;
    }
}

TEST(Screenshots, TitleAndPanel) {
    const std::unique_ptr<ShimmerLabel> title(ShimmerLabel::make_title(nullptr));
    EXPECT_TRUE(test::render(*title).save(shot(QStringLiteral("title.png"))));
    for (int i = 0; i < 90; ++i) title->_step();  // highlight near the middle of the text
    EXPECT_TRUE(test::render(*title).save(shot(QStringLiteral("title_shine.png"))));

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
    }
    EXPECT_TRUE(panel.save(shot(QStringLiteral("panel.png"))));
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
