#pragma once
#include <QImage>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lorv {

// Turns a downloaded news image into pixels. A news image is outside input, so a body that
// would take more memory than any picture of a news card needs is refused before it is decoded.
class ImageDecoder {
public:
    ImageDecoder() = delete;

    static constexpr std::int64_t MAX_PIXELS = 40'000'000;

    // The body decoded completely (the first frame of an animation), refused above MAX_PIXELS,
    // and converted to 8-bit RGBA unless it is 8-bit RGB or RGBA already. Throws lorv::Error
    // when it is no image or too large. Any thread.
    static std::shared_ptr<const QImage> decode(std::string_view body);

    // The 8-bit RGB and RGBA formats the cards draw without a conversion.
    static bool drawn_directly(QImage::Format format);
};

}  // namespace lorv
