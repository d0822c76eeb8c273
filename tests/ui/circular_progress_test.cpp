/*
 * Checks the progress ring by its numbers and by its pixels: static functions give the percentage,
 * the arc's extent and the glow arcs, and rendered images show whether the painting agrees with
 * them. Setting a target starts an easing loop that moves the shown value step by step, and a
 * separate glow loop turns the highlight angle. The tests drive both loops by hand through
 * CircularProgressTestPeer, so nothing depends on timers. Painting uses the eased value, not the
 * target, so pixel tests settle the ring before rendering it. The pixel positions hold only for
 * the default 170-pixel size.
 */
#include "ui/circular_progress.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <cmath>
#include <limits>

#include "pixels.h"
#include "ui/theme.h"
#include "widget_peers.h"

namespace lorv {
namespace {

using test::count_color;
using test::ink_box;
using test::pixel_at_angle;
using test::render;

// Default geometry: track circle of radius 69 around (85, 85), stroke 63..75.
constexpr double CENTRE = 85;
// The middle of the stroke, 6 pixels from either edge, so a sampled pixel is clear of the blended
// colours at the rim.
constexpr double TRACK_RADIUS = 69;

// Eases until the loop goes idle, stepping by hand instead of waiting for the timer.
void settle(CircularProgress& ring, double target) {
    // Starting from idle, this call already takes the first step; the loop below takes the rest.
    ring.set_target(target);
    // The way from 0 to 1 takes 23 steps, so 100 is ample, and a loop that never ends becomes a
    // failed check instead of a hang.
    for (int i = 0; i < 100 && ring.anim_running(); ++i) CircularProgressTestPeer::_animate_step(ring);
    ASSERT_FALSE(ring.anim_running());
}

TEST(CircularProgress, PercentRoundsHalvesToEven) {
    struct Case {
        double value;
        int percent;
    };
    // Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2, 12.5 gives 12 and 99.5
    // gives 100. The text can therefore say 100 before the ring is full.
    const Case cases[] = {{0, 0},      {0.005, 0},   {0.015, 2}, {0.025, 2}, {0.125, 12},
                          {0.994, 99}, {0.995, 100}, {0.5, 50},  {1, 100},   {0.999, 100}};
    for (const auto& c : cases) EXPECT_EQ(CircularProgress::percent(c.value), c.percent) << c.value;
}

TEST(CircularProgress, ArcRunsClockwiseAndNeverClosesTheCircle) {
    // At zero there is no arc at all, rather than one of zero length.
    EXPECT_FALSE(CircularProgress::arc_extent(0).has_value());
    struct Case {
        double value, extent;
    };
    // The extent is the value times -359.99, for example 0.25 * 359.99 = 89.9975; negative means
    // clockwise, as in Qt's arc angles. Full stops 0.01 degrees short of the whole circle.
    const Case cases[] = {
        {0.005, -1.79995}, {0.25, -89.9975}, {0.5, -179.995}, {0.9999, -359.954001}, {1, -359.99}};
    for (const auto& c : cases) {
        const auto extent = CircularProgress::arc_extent(c.value);
        ASSERT_TRUE(extent.has_value()) << c.value;
        EXPECT_NEAR(*extent, c.extent, 1e-9) << c.value;
        EXPECT_GT(*extent, -360.0) << c.value;
    }
}

TEST(CircularProgress, GlowArcsTrailTheHighlightBrightestFirst) {
    struct Case {
        int angle;
        int starts[3];
    };
    // The three arcs start 25 degrees apart, wrapped into 0..359: from 20 the next are 20 - 25 =
    // -5, which is 355, and 20 - 50 = -30, which is 330.
    const Case cases[] = {
        {355, {355, 330, 305}}, {0, {0, 335, 310}}, {20, {20, 355, 330}}, {50, {50, 25, 0}}};
    for (const auto& c : cases) {
        const auto arcs = CircularProgress::glow_arcs(c.angle);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(arcs[i].start, c.starts[i]) << c.angle << " arc " << i;
        EXPECT_STREQ(arcs[0].color, "#ffe8b0");
        EXPECT_STREQ(arcs[1].color, "#ddc080");
        EXPECT_STREQ(arcs[2].color, "#c5a059");
    }
}

TEST(CircularProgress, StartsIdleAtZeroLoadingInGold) {
    CircularProgress ring;
    EXPECT_EQ(ring.value(), 0.0);
    EXPECT_EQ(ring.target(), 0.0);
    EXPECT_EQ(ring.label(), QStringLiteral("LOADING"));
    EXPECT_EQ(ring.color(), QString::fromLatin1(Theme::GOLD));
    EXPECT_FALSE(ring.anim_running());
    EXPECT_FALSE(ring.glowing());
    EXPECT_EQ(ring.size(), QSize(170, 170));
    EXPECT_EQ(CircularProgress(nullptr, 120, 8).size(), QSize(120, 120));
}

TEST(CircularProgress, EasesAQuarterOfTheDistancePerStepAndSnapsAfter22) {
    CircularProgress ring;
    ring.set_target(1.0);  // the first step runs inside the call
    // Each step leaves three quarters of the distance, so after n steps 0.75^n is missing. After
    // 21 steps that is 0.00238, still above the snap limit of 0.002, so step 22 eases once more.
    for (int step = 1; step <= 22; ++step) {
        EXPECT_NEAR(ring.value(), 1 - std::pow(0.75, step), 1e-12) << "step " << step;
        EXPECT_TRUE(ring.anim_running()) << "step " << step;
        if (step < 22) CircularProgressTestPeer::_animate_step(ring);
    }
    EXPECT_LT(ring.value(), 0.999);                 // 0.75^22 = 0.00178 short: no glow yet
    CircularProgressTestPeer::_animate_step(ring);  // below 0.002 from the target: snap
    EXPECT_EQ(ring.value(), 1.0);
    EXPECT_FALSE(ring.anim_running());
    CircularProgressTestPeer::_animate_step(ring);  // a stray step after the loop ended changes nothing
    EXPECT_EQ(ring.value(), 1.0);
}

TEST(CircularProgress, TargetIsClampedToZeroOneAndNaNIsNoTarget) {
    struct Case {
        double from, given, target;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The starting values matter: going below zero is tried from 1 and above one from 0, so the
    // ring has to move to pass. NaN must leave the 0.6 in place, since every comparison with NaN
    // is false and the distance to it could never fall below the snap limit.
    const Case cases[] = {{0, 1.7, 1}, {1, -0.3, 0}, {0, 0.4, 0.4},
                          {0, inf, 1}, {1, -inf, 0}, {0.6, std::numeric_limits<double>::quiet_NaN(), 0.6}};
    for (const auto& c : cases) {
        CircularProgress ring;
        settle(ring, c.from);
        settle(ring, c.given);
        EXPECT_EQ(ring.target(), c.target) << c.given;
        EXPECT_EQ(ring.value(), c.target) << c.given;
        EXPECT_FALSE(ring.anim_running()) << c.given << " eases forever";
    }
    // A NaN while easing leaves the loop heading where it was.
    CircularProgress ring;
    ring.set_target(1.0);
    ring.set_target(std::numeric_limits<double>::quiet_NaN());
    for (int i = 0; i < 100 && ring.anim_running(); ++i) CircularProgressTestPeer::_animate_step(ring);
    EXPECT_EQ(ring.value(), 1.0);
}

TEST(CircularProgress, TargetAlreadyShownLeavesTheLoopIdle) {
    CircularProgress ring;
    settle(ring, 0.5);
    // With no distance left to cover, the call must not leave a loop running.
    ring.set_target(0.5);
    EXPECT_FALSE(ring.anim_running());
    EXPECT_EQ(ring.value(), 0.5);
}

TEST(CircularProgress, NewTargetWhileEasingRedirectsTheOneLoop) {
    CircularProgress ring;
    ring.set_target(1.0);
    CircularProgressTestPeer::_animate_step(ring);
    // 0.25 after the step inside set_target, then 0.25 + 0.75 / 4 = 0.4375.
    const double shown = ring.value();  // 0.4375
    ring.set_target(0.0);
    EXPECT_EQ(ring.value(), shown) << "a running loop takes no extra step";
    // One step towards 0 leaves 0.4375 * 0.75 = 0.328125. A second loop started beside the first
    // would ease at double speed.
    CircularProgressTestPeer::_animate_step(ring);
    EXPECT_NEAR(ring.value(), shown * 0.75, 1e-12);
}

TEST(CircularProgress, LabelColourChangesOnlyWhenGiven) {
    CircularProgress ring;
    ring.set_label(QStringLiteral("ERROR"), Theme::RED);
    EXPECT_EQ(ring.label(), QStringLiteral("ERROR"));
    EXPECT_EQ(ring.color(), QString::fromLatin1(Theme::RED));
    // The colour is sticky: leaving the argument out, or passing a null QString as below, changes
    // the text alone. A caller that showed an error must name the next colour to lose the red.
    ring.set_label(QStringLiteral("CHECKING"));
    EXPECT_EQ(ring.color(), QString::fromLatin1(Theme::RED));
    ring.set_label(QStringLiteral("DOWNLOAD"), QString());
    EXPECT_EQ(ring.label(), QStringLiteral("DOWNLOAD"));
    EXPECT_EQ(ring.color(), QString::fromLatin1(Theme::RED));
    ring.set_label(QStringLiteral("READY"), Theme::GOLD);
    EXPECT_EQ(ring.color(), QString::fromLatin1(Theme::GOLD));
}

TEST(CircularProgress, GlowTurnsClockwiseFiveDegreesPerStep) {
    CircularProgress ring;
    ring.start_glow();
    EXPECT_TRUE(ring.glowing());
    // start_glow takes the first step itself: 0 - 5 wraps to 355.
    EXPECT_EQ(ring.highlight_angle(), 355);
    CircularProgressTestPeer::_glow_step(ring);
    EXPECT_EQ(ring.highlight_angle(), 350);
    ring.start_glow();  // already running: no reset, no extra step
    EXPECT_EQ(ring.highlight_angle(), 350);
    // These 70 steps, the one above and the one inside start_glow make 72, and 72 * 5 = 360.
    for (int i = 2; i < 72; ++i) CircularProgressTestPeer::_glow_step(ring);
    EXPECT_EQ(ring.highlight_angle(), 0) << "72 steps make a full turn";
    ring.stop_glow();
    EXPECT_FALSE(ring.glowing());
    CircularProgressTestPeer::_glow_step(ring);  // the pending step finds the flag cleared
    EXPECT_EQ(ring.highlight_angle(), 0);
    ring.start_glow();  // a restart begins again at 0
    EXPECT_EQ(ring.highlight_angle(), 355);
}

TEST(CircularProgress, EmptyRingShowsTrackDiscAndZeroPercent) {
    CircularProgress ring;
    const QImage img = render(ring);
    EXPECT_EQ(test::pixel(img, 2, 2), QStringLiteral("#0a0a0a")) << "canvas background";
    for (double deg : {0.0, 45.0, 90.0, 200.0, 300.0})
        EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, deg), QStringLiteral("#4a3d1a")) << deg;
    // Radius 59 lies 4 pixels inside the stroke's inner edge at 63, where the canvas shows
    // through.
    EXPECT_EQ(pixel_at_angle(img, CENTRE, 59, 60), QStringLiteral("#0a0a0a")) << "between disc and track";
    EXPECT_EQ(test::pixel(img, 85, 40), QStringLiteral("#111111")) << "inner disc";
    EXPECT_GT(count_color(img, img.rect(), QColor(Theme::GOLD)), 0) << "the 0% text";
    // Rows 0 to 59 take in twelve o'clock, where an arc would begin, and end above the percentage,
    // whose gold would otherwise be counted.
    EXPECT_EQ(count_color(img, QRect(0, 0, 170, 60), QColor(Theme::GOLD)), 0) << "no progress arc";
}

TEST(CircularProgress, ProgressArcCoversTheTrackClockwiseFromTwelve) {
    CircularProgress ring;
    // Sample angles run anticlockwise from three o'clock, so a quarter drawn clockwise from twelve
    // covers 90 down to about 0. The samples at 85 and 5 sit just inside its ends, 95 and -5 just
    // outside.
    settle(ring, 0.25);
    const QImage img = render(ring);
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 85), QStringLiteral("#c5a059"));
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 45), QStringLiteral("#c5a059"));
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 5), QStringLiteral("#c5a059"));
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 95), QStringLiteral("#4a3d1a"));
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, -5), QStringLiteral("#4a3d1a"));
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 180), QStringLiteral("#4a3d1a"));

    settle(ring, 1.0);
    const QImage full = render(ring);
    // The 0.01 degrees left open at twelve are about 0.01 pixels at this radius, so even the
    // samples beside it, 92 and 88, show the arc's colour.
    for (double deg : {92.0, 180.0, 270.0, 0.0, 88.0})
        EXPECT_EQ(pixel_at_angle(full, CENTRE, TRACK_RADIUS, deg), QStringLiteral("#c5a059")) << deg;
}

TEST(CircularProgress, GlowArcsCoverTheProgressArcOnlyWhenFull) {
    CircularProgress ring;
    ring.set_label(QStringLiteral("RUNNING"), Theme::GREEN);  // tells the arc apart from the gold glow
    settle(ring, 0.99);
    ring.start_glow();  // highlight at 355
    EXPECT_EQ(pixel_at_angle(render(ring), CENTRE, TRACK_RADIUS, 6), QStringLiteral("#00cc44"))
        << "no glow below 0.999";

    // Settling steps only the easing loop, so the highlight is still at 355 for the samples below.
    settle(ring, 1.0);
    const QImage img = render(ring);
    // Each arc spans 22 degrees and is sampled in its middle, 11 past its start: 355 + 11 = 366,
    // which is 6. The 3 degrees between arcs are sampled at their middle too, 328.5.
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 6), QStringLiteral("#ffe8b0"));    // 355..17
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 341), QStringLiteral("#ddc080"));  // 330..352
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 316), QStringLiteral("#c5a059"));  // 305..327
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 328.5), QStringLiteral("#00cc44"))
        << "gap between arcs";
    // Outside the three glow arcs the progress arc beneath stays visible.
    EXPECT_EQ(pixel_at_angle(img, CENTRE, TRACK_RADIUS, 200), QStringLiteral("#00cc44"));

    ring.stop_glow();
    EXPECT_EQ(pixel_at_angle(render(ring), CENTRE, TRACK_RADIUS, 6), QStringLiteral("#00cc44"))
        << "arcs gone at once";
}

TEST(CircularProgress, TextsAreCentredInTheirColours) {
    CircularProgress ring;
    settle(ring, 0.37);
    ring.set_label(QStringLiteral("ERROR"), Theme::RED);
    const QImage img = render(ring);
    // Ink is whatever differs from the disc's colour, so the measured rectangles must stay inside
    // the disc. Their far corners are 39 across and 30 down from the centre, about 49 pixels away,
    // while the disc reaches 55.
    const QColor panel(Theme::BG_PANEL);

    // The percentage, centred on (85, 77): measure the ink of the upper part of the disc.
    const QRect pct = ink_box(img, QRect(46, 55, 79, 41), panel);
    // An empty box has no meaningful centre, so the test stops here if no text was painted.
    ASSERT_TRUE(pct.isValid());
    EXPECT_NEAR(pct.center().x(), 85, 2);
    // Smoothed glyph edges blend into the panel, so only the solid pixels match exactly and a low
    // threshold is enough. The label's colour goes to the percentage; the caption keeps its dim
    // colour whatever the state.
    EXPECT_GT(count_color(img, pct, QColor(Theme::RED)), 20);
    EXPECT_EQ(count_color(img, pct, QColor(Theme::GOLD)), 0);

    // The caption, centred on (85, 105).
    const QRect caption = ink_box(img, QRect(46, 96, 79, 20), panel);
    ASSERT_TRUE(caption.isValid());
    EXPECT_NEAR(caption.center().x(), 85, 2);
    EXPECT_NEAR(caption.center().y(), 105, 3);
    EXPECT_GT(count_color(img, caption, QColor(Theme::TEXT_DIM)), 5);
    EXPECT_EQ(count_color(img, caption, QColor(Theme::RED)), 0);
    EXPECT_LT(caption.bottom(), 140 - 4) << "caption stays inside the disc";
}

}  // namespace
}  // namespace lorv
