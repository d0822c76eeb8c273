#include "launcher_screen.h"

#include <gtest/gtest.h>

#include <QPointF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace lorv::test {

namespace {

const QColor GOLD("#c5a059");
const QColor EMPTY_TRACK("#4a3d1a");

// A figure of xwininfo's report, such as "Width:", or -1.
int reported(const std::string& report, const std::string& key) {
    const auto at = report.find(key);
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + key.size()));
}

}  // namespace

QRect window_geometry(const XDisplay& display, const std::string& id) {
    // xwininfo, not xdotool: xdotool counts a window manager's frame twice in the position.
    const auto report = display.run("xwininfo -id " + id);
    return {reported(report, "Absolute upper-left X:"), reported(report, "Absolute upper-left Y:"),
            reported(report, "Width:"), reported(report, "Height:")};
}

LauncherWindow find_launcher_window(const XDisplay& display, const std::string& failure_png, double seconds) {
    LauncherWindow w;
    const bool shown = wait_until(
        [&] {
            const auto ids = display.run("xdotool search --onlyvisible --name '^LorvOnline - LorvOnline$'");
            w.id = ids.substr(0, ids.find('\n'));
            return !w.id.empty();
        },
        seconds);
    if (!shown) {
        display.screenshot(failure_png);
        ADD_FAILURE() << "no launcher window; the screen is in " << failure_png;
        return w;
    }
    const auto place = window_geometry(display, w.id);
    w.x = place.x();
    w.y = place.y();
    w.width = place.width();
    w.height = place.height();
    return w;
}

int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                     std::abs(c.blue() - colour.blue()) <=
                 tolerance;
        }
    return n;
}

// The whole ring drawn in `colour`: some 5500 pixels of it (4900 while the ring glows), and the
// empty track seen at no more than two of 360 points along the ring's middle line, 69 px from
// its centre (the seam where a full arc meets itself, at the top); a missing percent shows at 3.
bool shows_ring_in(const QImage& screen, const LauncherWindow& window, const QColor& colour) {
    const QRect ring = window.ring();
    const QPointF centre(ring.x() + ring.width() / 2.0, ring.y() + ring.height() / 2.0);
    int empty = 0;
    for (int degrees = 0; degrees < 360; ++degrees) {
        const double angle = degrees * std::numbers::pi / 180;
        const QPoint at(static_cast<int>(centre.x() + 69 * std::cos(angle)),
                        static_cast<int>(centre.y() - 69 * std::sin(angle)));
        empty += pixels_near(screen, QRect(at, QSize(1, 1)), EMPTY_TRACK, 20);
    }
    return empty <= 2 && pixels_near(screen, ring, colour, 20) > 4500;
}

bool shows_status_in(const QImage& screen, const LauncherWindow& window, const QColor& colour) {
    return pixels_near(screen, window.status(), colour, 20) > 50;
}

bool shows_play_enabled(const QImage& screen, const LauncherWindow& window) {
    return pixels_near(screen, window.play(), GOLD) > 100;
}

// Its gold caption and, with the focus, the gold ring around it.
bool shows_retry(const QImage& screen, const LauncherWindow& window) {
    return pixels_near(screen, window.retry(), GOLD) > 200;
}

bool wait_for_screen(const XDisplay& display, const std::string& png,
                     const std::function<bool(const QImage&)>& shows, double seconds) {
    return wait_until(
        [&] {
            display.screenshot(png);
            const QImage screen(QString::fromStdString(png));
            return !screen.isNull() && shows(screen);
        },
        seconds);
}

void click_play(const XDisplay& display, const LauncherWindow& window) {
    display.run("xdotool mousemove --window " + window.id + " 140 " + std::to_string(window.height - 62) +
                " click 1");
}

testing::AssertionResult press_play_when_enabled(const XDisplay& display, const std::string& png) {
    const auto window = find_launcher_window(display, png);
    if (window.id.empty())
        return testing::AssertionFailure() << "no launcher window; the screen is in " << png;
    if (!wait_for_screen(display, png,
                         [&](const QImage& screen) { return shows_play_enabled(screen, window); }))
        return testing::AssertionFailure() << "Play is not enabled; the screen is in " << png;
    click_play(display, window);
    return testing::AssertionSuccess();
}

}  // namespace lorv::test
