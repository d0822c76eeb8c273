/*
 * Opens the .ico in the source tree with Qt's image reader and checks its four images by sampling
 * single pixels, at positions scaled to each image's width and against loose colour ranges.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <set>

namespace lorv {
namespace {

bool is_gold(const QColor& c) { return c.red() > 140 && c.red() > c.green() && c.green() > c.blue(); }
bool is_dark(const QColor& c) { return c.red() < 48 && c.green() < 48 && c.blue() < 48; }

TEST(WindowIcon, HoldsAGoldEmblemOnDarkAtEverySize) {
    QImageReader reader(QStringLiteral(LORV_SOURCE_DIR "/resources/lorv.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    ASSERT_EQ(reader.imageCount(), 4);
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        // Converting a null image gives a null image, so a failed read is still caught by the
        // check below.
        const QImage img = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << "image " << i;
        const int n = img.width();
        ASSERT_EQ(img.height(), n);
        sizes.insert(n);
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << n << ": corners are transparent";
        EXPECT_TRUE(is_gold(img.pixelColor(n / 2, 0))) << n << ": the rim at the top";
        // For n = 16 this is x = 6 (16 * 0.42 = 6.72, cut down) and y = 8.
        EXPECT_TRUE(is_gold(img.pixelColor(static_cast<int>(n * 0.42), n / 2))) << n << ": the letter's stem";
        EXPECT_TRUE(is_dark(img.pixelColor(static_cast<int>(n * 0.75), static_cast<int>(n * 0.35))))
            << n << ": the disc";
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

}  // namespace
}  // namespace lorv
