// The news image path: whatever an image server sends, decoding either fails with lorv::Error
// or gives an image within the pixel limit in a format the cards draw directly, and every
// rescale of it fits the card's box.
#include <QImage>
#include <QSize>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "ui/news/image_decoder.h"
#include "ui/news/news_card.h"

namespace lorv {
namespace {

void check_scale(QSize source, int card_width) {
    const int inner = NewsCard::inner_width(card_width);
    const QSize size = NewsCard::scaled_size(source, inner);
    const int box_w = std::min(inner, NewsCard::IMG_MAX_WIDTH);
    if (size.width() < 1 || size.height() < 1) fuzz::fail("scaled below one pixel");
    if (size.width() > box_w || size.height() > NewsCard::IMG_MAX_HEIGHT) fuzz::fail("scaled beyond the box");
    const bool fits = source.width() <= box_w && source.height() <= NewsCard::IMG_MAX_HEIGHT;
    const bool smaller_both_ways = source.width() < box_w && source.height() < NewsCard::IMG_MAX_HEIGHT;
    if (fits && !smaller_both_ways && size != source) fuzz::fail("an image touching the box changed size");
}

}  // namespace
}  // namespace lorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lorv;
    const auto bytes = fuzz::as_text(data, size);

    // The leading bytes as an image size and a card width, for the geometry alone.
    if (size >= 12) {
        std::int32_t v[3];
        std::memcpy(v, data, sizeof v);
        const int ow = 1 + static_cast<int>(static_cast<std::uint32_t>(v[0]) % 100000);
        const int oh = 1 + static_cast<int>(static_cast<std::uint32_t>(v[1]) % 100000);
        check_scale({ow, oh}, static_cast<int>(static_cast<std::uint32_t>(v[2]) % 5000));
    }

    std::shared_ptr<const NewsImage> image;
    try {
        image = ImageDecoder::decode(bytes);
    } catch (const Error&) {
        return 0;
    }
    if (!image || image->pixels.isNull()) fuzz::fail("decoded to no image without an error");
    if (std::int64_t(image->source_size.width()) * image->source_size.height() > ImageDecoder::MAX_PIXELS)
        fuzz::fail("pixel limit passed");
    if (image->pixels.size() != ImageDecoder::decoded_size(image->source_size))
        fuzz::fail("decoded at another size than a card shows at most");
    if (!ImageDecoder::drawn_directly(image->pixels.format()))
        fuzz::fail("decoded image in a format the cards do not draw directly");
    for (const int card_width : {60, 477, 1400}) {
        check_scale(image->source_size, card_width);
        const QImage shown =
            image->pixels.scaled(NewsCard::scaled_size(image->source_size, NewsCard::inner_width(card_width)),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (shown.isNull()) fuzz::fail("rescale gave no image");
    }
    return 0;
}
