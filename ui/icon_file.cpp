#include "ui/icon_file.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>
#include <cstdint>
#include <optional>

namespace lorv {
namespace {

constexpr int kDirectorySize = 6;
constexpr int kEntrySize = 16;
constexpr int kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr int kLargestSide = 1024;
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

template <typename T>
T read_le(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<T>(bytes.constData() + at);
}

// A 32-bit BI_RGB DIB as an ICO holds it: the header's height counts the colour rows and the
// transparency mask's, the rows run bottom up, and the mask gives the transparency only when no
// pixel carries an alpha of its own (icons of older tools).
std::optional<QImage> decode_dib(const QByteArray& dib) {
    if (dib.size() < kInfoHeaderSize) return std::nullopt;
    const auto header_size = read_le<std::uint32_t>(dib, 0);
    const auto width = read_le<std::int32_t>(dib, 4);
    const auto double_height = read_le<std::int32_t>(dib, 8);
    const auto bits = read_le<std::uint16_t>(dib, 14);
    const auto compression = read_le<std::uint32_t>(dib, 16);
    const int height = double_height / 2;
    if (header_size < kInfoHeaderSize || bits != 32 || compression != 0 || width <= 0 || height <= 0 ||
        width > kLargestSide || height > kLargestSide || double_height != 2 * height)
        return std::nullopt;
    const qsizetype colours = qsizetype{width} * height * 4;
    const qsizetype mask_stride = qsizetype{(width + 31) / 32} * 4;
    if (qsizetype{header_size} + colours > dib.size()) return std::nullopt;
    const bool has_mask = qsizetype{header_size} + colours + mask_stride * height <= dib.size();

    QImage image(width, height, QImage::Format_ARGB32);
    const auto* pixels = reinterpret_cast<const uchar*>(dib.constData()) + header_size;
    bool any_alpha = false;
    for (int y = 0; y < height; ++y) {
        const uchar* row = pixels + qsizetype{height - 1 - y} * width * 4;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + qsizetype{x} * 4;  // blue, green, red, alpha
            out[x] = qRgba(p[2], p[1], p[0], p[3]);
            any_alpha = any_alpha || p[3] != 0;
        }
    }
    if (!any_alpha) {
        const uchar* mask = pixels + colours;
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const uchar* row = mask + qsizetype{height - 1 - y} * mask_stride;
            for (int x = 0; x < width; ++x) {
                const bool clear = has_mask && (row[x / 8] & (0x80 >> (x % 8)));
                out[x] = clear ? qRgba(0, 0, 0, 0) : (out[x] | 0xff000000U);
            }
        }
    }
    return image;
}

}  // namespace

QList<QImage> IconFile::decode(const QByteArray& contents) {
    if (contents.size() < kDirectorySize || read_le<std::uint16_t>(contents, 0) != 0 ||
        read_le<std::uint16_t>(contents, 2) != 1)
        return {};
    const int count = read_le<std::uint16_t>(contents, 4);
    if (count == 0 || contents.size() < kDirectorySize + qsizetype{count} * kEntrySize) return {};
    QList<QImage> images;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = kDirectorySize + qsizetype{i} * kEntrySize;
        const auto size = read_le<std::uint32_t>(contents, entry + 8);
        const auto offset = read_le<std::uint32_t>(contents, entry + 12);
        if (qsizetype{offset} + qsizetype{size} > contents.size()) return {};
        const QByteArray data = contents.mid(offset, size);
        std::optional<QImage> image;
        if (data.startsWith(kPngSignature)) {
            // The toolkit's own PNG reader, built in. Without the format's detection off, the
            // toolkit would first ask every image-format plugin whether it reads the data.
            QBuffer buffer;
            buffer.setData(data);
            QImageReader reader(&buffer, "png");
            reader.setAutoDetectImageFormat(false);
            QImage png = reader.read();
            if (!png.isNull()) image = std::move(png);
        } else {
            image = decode_dib(data);
        }
        if (!image) return {};
        images.push_back(*image);
    }
    return images;
}

QIcon IconFile::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const auto images = decode(file.readAll());
    if (images.isEmpty()) return QIcon(path);  // another kind of ICO: the toolkit's plugins read it
    QIcon icon;
    for (const auto& image : images) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

}  // namespace lorv
