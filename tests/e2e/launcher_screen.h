#pragma once
// The launcher's main window on an X display as a player sees it: found by its title, read
// from grabs of the screen, clicked with the pointer. The same for the Linux program and the
// Windows program under Wine.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>
#include <string>

#include "x_display.h"

namespace lorv::test {

// The window's id and place on the screen, and where its parts lie: the window's layout is
// fixed, its left panel 240 px wide with the ring at the top and Play at the bottom.
struct LauncherWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;

    QRect ring() const { return {x + 65, y + 123, 150, 150}; }
    // The status's first line, under the ring.
    QRect status() const { return {x + 40, y + 290, 200, 24}; }
    // Above Play and the focus ring drawn around it, where "Tentar novamente" shows when offered.
    QRect retry() const { return {x + 50, y + height - 135, 180, 44}; }
    // Play's face, inside its border (which pulses) and the focus ring drawn around it.
    QRect play() const { return {x + 53, y + height - 80, 174, 36}; }
    QRect news() const { return {x + 280, y + 140, 480, 330}; }
};

// Where a window lies on the screen, inside the frame a window manager puts around it.
QRect window_geometry(const XDisplay& display, const std::string& id);

// The launcher's window once it shows, waited for up to `seconds`. When it does not show, the
// test fails with the screen grabbed into `failure_png`, and the window has no id.
LauncherWindow find_launcher_window(const XDisplay& display, const std::string& failure_png,
                                    double seconds = 60);

// How many pixels of `area` are near `colour`: the differences of their three channels add up to
// no more than `tolerance`.
int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 40);

// What a grab of the screen shows of the window: the whole ring in one colour (at 100%), the
// status in one colour, Play enabled (its caption in gold; grey while disabled), the retry button.
bool shows_ring_in(const QImage& screen, const LauncherWindow& window, const QColor& colour);
bool shows_status_in(const QImage& screen, const LauncherWindow& window, const QColor& colour);
bool shows_play_enabled(const QImage& screen, const LauncherWindow& window);
bool shows_retry(const QImage& screen, const LauncherWindow& window);

// Grabs the screen into `png` until `shows` holds for the grab, for up to `seconds`; false when it
// never did. The last grab stays in `png`, for the failure message or as the test's picture.
bool wait_for_screen(const XDisplay& display, const std::string& png,
                     const std::function<bool(const QImage&)>& shows, double seconds = 30);

// Clicks Play with the pointer: 140 px from the window's left edge, 62 px above its bottom edge.
void click_play(const XDisplay& display, const LauncherWindow& window);

// Finds the launcher's window and clicks Play once the window shows it enabled (a post to the
// window enables it); a failure says why, with the screen left in `png`.
testing::AssertionResult press_play_when_enabled(const XDisplay& display, const std::string& png);

}  // namespace lorv::test
