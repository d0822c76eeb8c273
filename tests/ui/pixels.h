#pragma once
// Helpers for tests that look at what a widget drew.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace lorv::test {

// The widget as drawn, one image pixel per widget pixel.
QImage render(QWidget& widget);

// Colour text of a pixel, "#rrggbb", for readable failures.
QString pixel(const QImage& image, int x, int y);

// Pixel of the ring's canvas on the circle of `radius` around `centre`, at `degrees`
// (0 at 3 o'clock, counter-clockwise).
QString pixel_at_angle(const QImage& image, double centre, double radius, double degrees);

// Pixels inside `area` whose colour is exactly `color`.
int count_color(const QImage& image, const QRect& area, const QColor& color);

// Bounding box of the pixels inside `area` that differ from `background`.
QRect ink_box(const QImage& image, const QRect& area, const QColor& background);

// The contrast ratio of two colours as WCAG 2 defines it, from 1 (none) to 21.
double contrast_ratio(const QColor& a, const QColor& b);

}  // namespace lorv::test
