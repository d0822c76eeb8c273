#pragma once
#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lorv {

// A news image as the cards use it: pixels never larger than a card ever shows them, and the
// size of the picture as the server sent it, from which every shown size is computed.
struct NewsImage {
    QImage pixels;
    QSize source_size;

    std::size_t bytes() const { return static_cast<std::size_t>(pixels.sizeInBytes()); }
};

// Turns a downloaded news image into pixels. A news image is outside input, so a body that
// would take more memory than any picture of a news card needs is refused before it is
// decoded, and a large picture is decoded straight to the size a card shows it at, never
// whole.
class ImageDecoder {
public:
    ImageDecoder() = delete;

    // The largest picture accepted at all, by the size its header claims.
    static constexpr std::int64_t MAX_PIXELS = 40'000'000;
    // The largest a card ever shows an image (NewsCard::IMG_MAX_WIDTH and IMG_MAX_HEIGHT).
    static constexpr int MAX_SHOWN_WIDTH = 1200;
    static constexpr int MAX_SHOWN_HEIGHT = 360;
    // A format whose reader cannot decode straight to a smaller size (GIF, BMP) is read whole
    // first: only up to this many pixels.
    static constexpr std::int64_t MAX_WHOLE_PIXELS = 4'000'000;

    // The body decoded (the first frame of an animation) at the largest size a card shows it
    // at, refused above MAX_PIXELS, and converted to 8-bit RGBA unless it is 8-bit RGB or RGBA
    // already. Throws lorv::Error when it is no image or too large. Any thread.
    static std::shared_ptr<const NewsImage> decode(std::string_view body);

    // The size `source` is decoded at: itself when it fits in MAX_SHOWN_WIDTH x
    // MAX_SHOWN_HEIGHT, else shrunk to fit with its aspect ratio kept.
    static QSize decoded_size(QSize source);

    // The 8-bit RGB and RGBA formats the cards draw without a conversion.
    static bool drawn_directly(QImage::Format format);
};

}  // namespace lorv
