/*
 * Checks the program's own icon file and the decoder that turns its bytes into images. The picture
 * is probed first through the toolkit's reader, whose output then serves as the reference for
 * IconFile::decode. The remaining tests feed decode bytes made here: damaged copies of the real
 * icon, which must give an empty list, and a small icon built by hand whose mask decides what
 * shows. All offsets follow the ICO layout: a 6-byte header, one 16-byte directory entry for each
 * image, then the image data.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <fstream>
#include <set>
#include <string>

#include "ui/icon_file.h"

namespace lorv {
namespace {

const QString kIcon = QStringLiteral(LORV_SOURCE_DIR "/resources/lorv.ico");

// The order red, green, blue tests the hue and the threshold keeps dark browns out: (200, 160, 60)
// passes, (100, 80, 40) does not.
bool is_gold(const QColor& c) { return c.red() > 140 && c.red() > c.green() && c.green() > c.blue(); }
bool is_dark(const QColor& c) { return c.red() < 48 && c.green() < 48 && c.blue() < 48; }

// A function that returns a value cannot use ASSERT, so a file that does not open is recorded as a
// failure and the caller goes on with empty bytes.
QByteArray icon_bytes() {
    QFile file(kIcon);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(WindowIcon, HoldsAGoldEmblemOnDarkAtEverySize) {
    QImageReader reader(kIcon);
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    ASSERT_EQ(reader.imageCount(), 4);
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage img = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << "image " << i;
        const int n = img.width();
        ASSERT_EQ(img.height(), n);
        sizes.insert(n);
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << n << ": corners are transparent";
        EXPECT_TRUE(is_gold(img.pixelColor(n / 2, 0))) << n << ": the rim at the top";
        // Probe points are fractions of the side, so they meet the same part of the drawing at
        // each size: column 6 of 16, column 107 of 256.
        EXPECT_TRUE(is_gold(img.pixelColor(static_cast<int>(n * 0.42), n / 2))) << n << ": the letter's stem";
        EXPECT_TRUE(is_dark(img.pixelColor(static_cast<int>(n * 0.75), static_cast<int>(n * 0.35))))
            << n << ": the disc";
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

// The icon's own reader gives, pixel for pixel, what the toolkit's ICO plugin gives: its DIBs
// (16, 32, 48) and its PNG (256).
TEST(IconFile, DecodesTheWindowIconAsTheToolkitsReaderDoes) {
    // The count is compared before the loop because images[i] is indexed by the reference reader's
    // count.
    const auto images = IconFile::decode(icon_bytes());
    QImageReader reader(kIcon);
    ASSERT_EQ(images.size(), reader.imageCount());
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        // Premultiplied: what is drawn, whatever colour a transparent pixel keeps.
        const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage got = images[i].convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(got.size(), expected.size()) << "image " << i;
        EXPECT_TRUE(got == expected) << "image " << i << " (" << got.width() << " px) differs";
    }
}

// Reading the icon loads none of the toolkit's image-format plugins (each one a library with
// its own dependencies, loaded at start before).
TEST(IconFile, ReadsTheIconWithoutImageFormatPlugins) {
    const QIcon icon = IconFile::read(kIcon);
    ASSERT_FALSE(icon.isNull());
    std::set<int> sides;
    for (const QSize& size : icon.availableSizes()) sides.insert(size.width());
    EXPECT_EQ(sides, (std::set<int>{16, 32, 48, 256}));
    // This lists what the whole process has mapped, so a plugin loaded by an earlier QImageReader
    // in the same process would be found here too.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) EXPECT_EQ(line.find("/imageformats/"), std::string::npos) << line;
}

// data() detaches a shared QByteArray, so writing into a copy leaves the original as it was. The
// value must fit between `at` and the end of the array.
void put16(QByteArray& bytes, qsizetype at, quint16 value) { qToLittleEndian(value, bytes.data() + at); }
void put32(QByteArray& bytes, qsizetype at, quint32 value) { qToLittleEndian(value, bytes.data() + at); }

// An icon that is not what the reader knows is no image at all: the toolkit's plugins get it.
TEST(IconFile, GivesNoImagesForWhatItCannotRead) {
    const QByteArray good = icon_bytes();
    // An entry keeps its image's offset in its last four bytes, so the first one is at 6 + 12 = 18
    // and the fourth, the PNG's, at 6 + 48 + 12 = 66. The cases that change a DIB field count from
    // first_offset.
    const quint32 first_offset = qFromLittleEndian<quint32>(good.constData() + 6 + 12);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"nothing", QByteArray()},
        {"a PNG file",
         good.mid(static_cast<qsizetype>(qFromLittleEndian<quint32>(good.constData() + 6 + 3 * 16 + 12)))},
        {"cut in its directory", good.left(6 + 16 * 2)},
        {"cut in its last image", good.left(good.size() - 10)},
        {"a cursor file (type 2)",
         [&] {
             auto b = good;
             put16(b, 2, 2);
             return b;
         }()},
        {"no images",
         [&] {
             auto b = good;
             put16(b, 4, 0);
             return b;
         }()},
        {"an image past the end",
         [&] {
             auto b = good;
             // The size is the first index after the last byte, so the image would start just
             // outside the file.
             put32(b, 6 + 12, static_cast<quint32>(good.size()));
             return b;
         }()},
        {"a 24-bit DIB",
         [&] {
             auto b = good;
             put16(b, first_offset + 14, 24);
             return b;
         }()},
        {"a compressed DIB",
         [&] {
             auto b = good;
             put32(b, first_offset + 16, 3);
             return b;
         }()},
        {"a DIB of odd height",
         [&] {
             auto b = good;
             // The height in an icon's DIB counts the picture's rows and the mask's together, so
             // it has to be even.
             put32(b, first_offset + 8, 33);
             return b;
         }()},
        {"a DIB of no width",
         [&] {
             auto b = good;
             put32(b, first_offset + 4, 0);
             return b;
         }()},
        {"a huge DIB",
         [&] {
             auto b = good;
             // A picture 2^20 pixels wide and, after halving, 2^20 high would need 2^42 bytes at
             // four bytes a pixel.
             put32(b, first_offset + 4, 1U << 20);
             put32(b, first_offset + 8, 1U << 21);
             return b;
         }()},
    };
    for (const auto& c : cases) EXPECT_TRUE(IconFile::decode(c.bytes).isEmpty()) << c.what;
}

// A 32-bit icon of an older tool, every alpha 0: its mask says which pixels show.
TEST(IconFile, TakesTheMaskWhenNoPixelHasAlpha) {
    constexpr int n = 8;
    // One bit a pixel makes 1 byte for 8 pixels, and DIB rows are padded to a multiple of 4.
    const int mask_stride = 4;
    // 40 header bytes, 256 of pixels and 32 of mask make 328. The zero fill leaves each alpha 0
    // and each mask bit at "shown".
    QByteArray dib(40 + n * n * 4 + mask_stride * n, '\0');
    put32(dib, 0, 40);
    put32(dib, 4, n);
    put32(dib, 8, 2 * n);
    put16(dib, 12, 1);
    put16(dib, 14, 32);
    for (int i = 0; i < n * n; ++i) dib[40 + i * 4 + 2] = static_cast<char>(0xc0);  // red, alpha 0
    // The mask's bottom row (first in the file) clears its left half.
    dib[40 + n * n * 4] = static_cast<char>(0xf0);
    QByteArray ico(6 + 16, '\0');
    put16(ico, 2, 1);
    put16(ico, 4, 1);
    ico[6] = ico[7] = static_cast<char>(n);
    put32(ico, 6 + 8, static_cast<quint32>(dib.size()));
    // With a single entry the image data begins right after the directory, at 22, which is where
    // ico + dib puts it.
    put32(ico, 6 + 12, static_cast<quint32>(ico.size()));
    const auto images = IconFile::decode(ico + dib);
    ASSERT_EQ(images.size(), 1);
    const QImage& img = images[0];
    // DIB rows run from the bottom up, so the first mask row belongs to y = 7. Its byte 0xf0 hides
    // columns 0 to 3 and shows 4 to 7.
    EXPECT_EQ(img.pixelColor(0, n - 1).alpha(), 0) << "masked out";
    EXPECT_EQ(img.pixelColor(n - 1, n - 1), QColor(0xc0, 0, 0)) << "the bottom row's right half shows";
    EXPECT_EQ(img.pixelColor(0, 0), QColor(0xc0, 0, 0)) << "the top row shows";
}

}  // namespace
}  // namespace lorv
