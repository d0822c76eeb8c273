// Draws the window's emblem, a gold "L" inside a gold ring on a dark disc, and writes it as a
// Windows icon with 16, 32, 48 and 256 px images. Each size is drawn directly at its own
// resolution with strokes kept at least a pixel wide, so the small sizes stay crisp. Only
// shapes are drawn (no text), so the output does not depend on the installed fonts.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const QColor GOLD_LIGHT("#fff0c0");
const QColor GOLD("#c5a059");
const QColor GOLD_DARK("#9a8040");
const QColor GOLD_TRACK("#4a3d1a");

QLinearGradient gold_gradient(double top, double bottom) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.0, GOLD_LIGHT);
    g.setColorAt(0.45, GOLD);
    g.setColorAt(1.0, GOLD_DARK);
    return g;
}

// A serif "L" in a box of n x n pixels, as one outline.
QPainterPath letter_l(double n) {
    // Small sizes snap the strokes to whole pixels, so they are not smeared by antialiasing.
    const auto snap = [n](double v) { return n <= 48 ? std::round(v) : v; };
    const double stem = snap(std::max(2.0, n * 0.12));
    const double foot = snap(std::max(2.0, n * 0.10));
    const double serif = n <= 16 ? 0.0 : snap(n * 0.06);
    const double left = snap(n * 0.36), top = snap(n * 0.25), bottom = snap(n * 0.73), right = snap(n * 0.68);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRect(QRectF(left, top, stem, bottom - top));            // stem
    path.addRect(QRectF(left, bottom - foot, right - left, foot));  // foot
    if (serif > 0) {
        const double bar = std::max(1.0, n * 0.035);
        path.addRect(QRectF(left - serif, top, stem + 2 * serif, bar));  // head serif
        path.addRect(QRectF(left - serif, bottom - bar, serif, bar));    // heel
        path.addRect(QRectF(right - bar * 1.4, bottom - foot - serif, bar * 1.4, serif + foot));  // toe
    }
    return path.simplified();
}

QImage draw_emblem(int n) {
    QImage img(n, n, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double c = n / 2.0;
    const double ring = std::max(1.5, n * 0.07);
    const double radius = n * 0.5 - 0.5;

    QRadialGradient disc(c, c * 0.8, radius);
    disc.setColorAt(0.0, QColor("#1e1a0e"));
    disc.setColorAt(1.0, QColor("#0a0a0a"));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QPointF(c, c), radius, radius);

    if (n >= 48) {
        // The progress ring's track, echoed inside the rim.
        const double r = radius - ring - n * 0.05;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(GOLD_TRACK, std::max(1.0, n * 0.02)));
        p.drawEllipse(QPointF(c, c), r, r);
    }

    const double r = radius - ring / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(gold_gradient(0, n)), ring));
    p.drawEllipse(QPointF(c, c), r, r);

    p.setPen(Qt::NoPen);
    p.setBrush(gold_gradient(n * 0.25, n * 0.73));
    p.drawPath(letter_l(n));
    p.end();
    return img;
}

void put16(QByteArray& out, quint16 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 2);
}
void put32(QByteArray& out, quint32 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// A 32-bit DIB as icons hold it: rows bottom-up in BGRA, then a 1-bit transparency mask.
QByteArray dib_entry(const QImage& img) {
    const int n = img.width();
    const int mask_stride = ((n + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<quint32>(n));
    put32(out, static_cast<quint32>(2 * n));  // colour rows plus mask rows
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, static_cast<quint32>(n * n * 4 + mask_stride * n));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = n - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < n; ++x) {
            out.append(static_cast<char>(qBlue(row[x])));
            out.append(static_cast<char>(qGreen(row[x])));
            out.append(static_cast<char>(qRed(row[x])));
            out.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    for (int y = n - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray bits(mask_stride, '\0');
        for (int x = 0; x < n; ++x)
            if (qAlpha(row[x]) == 0) bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8)));
        out.append(bits);
    }
    return out;
}

QByteArray png_entry(const QImage& img) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.ico [PREVIEW_DIR]\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::vector<int> sizes{16, 32, 48, 256};
    std::vector<QByteArray> entries;
    for (int n : sizes) {
        const QImage img = draw_emblem(n);
        // The large image as PNG keeps the file small; the small ones as DIBs suit every reader.
        entries.push_back(n >= 256 ? png_entry(img) : dib_entry(img));
        if (argc > 2) {
            QDir().mkpath(QString::fromLocal8Bit(argv[2]));
            img.save(QStringLiteral("%1/icon_%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(n));
        }
    }

    QByteArray ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, static_cast<quint16>(sizes.size()));
    auto offset = static_cast<quint32>(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto dim = static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
        ico.append(dim);
        ico.append(dim);
        ico.append('\0');
        ico.append('\0');
        put16(ico, 1);
        put16(ico, 32);
        put32(ico, static_cast<quint32>(entries[i].size()));
        put32(ico, offset);
        offset += static_cast<quint32>(entries[i].size());
    }
    for (const auto& e : entries) ico.append(e);

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
