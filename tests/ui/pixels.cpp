/*
 * Draws a widget into an image and answers questions about its pixels. The sampling functions work
 * on a finished image, so a test renders once and asks many times. Colours are compared as exact
 * rgb values, so antialiased edge pixels count as neither text nor background.
 */
#include "pixels.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace lorv::test {

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);  // shows up at once if a widget leaves pixels unpainted
    widget.render(&image);
    return image;
}

QString pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y).name(); }

QString pixel_at_angle(const QImage& image, double centre, double radius, double degrees) {
    const double rad = degrees * std::numbers::pi / 180;
    const int x = static_cast<int>(std::floor(centre + radius * std::cos(rad)));
    // Image rows grow downwards, hence the minus: centre 85, radius 75 at 90 degrees gives pixel
    // (85, 10).
    const int y = static_cast<int>(std::floor(centre - radius * std::sin(rad)));
    return pixel(image, x, y);
}

int count_color(const QImage& image, const QRect& area, const QColor& color) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb()) ++n;
    return n;
}

QRect ink_box(const QImage& image, const QRect& area, const QColor& background) {
    // Starts null, and uniting with a null rectangle yields the other one, so an area without ink
    // returns a null box.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).rgb() != background.rgb()) box |= QRect(x, y, 1, 1);
    return box;
}

namespace {

double relative_luminance(const QColor& c) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    // Ordering by luminance makes the arguments interchangeable; black and white give 1.05 / 0.05
    // = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace lorv::test
