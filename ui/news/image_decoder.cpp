#include "ui/news/image_decoder.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>

#include "base/error.h"

namespace lorv {
namespace {

// libpng allocates what a chunk's header claims before it reads the chunk, so a few hundred
// bytes that claim a text chunk of gigabytes would take gigabytes. In a PNG every chunk, with
// its checksum, has to fit in what was received; anything else is refused before decoding.
bool png_chunks_fit(std::string_view body) {
    static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    if (!body.starts_with(SIGNATURE)) return true;  // not a PNG: its decoder checks for itself
    std::size_t at = SIGNATURE.size();
    while (body.size() - at >= 8) {  // a chunk's length and type
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(body[at + i]);
        const std::size_t room = body.size() - at - 8;
        if (length > room || room - length < 4) return false;  // its data and checksum are missing
        if (body.substr(at + 4, 4) == "IEND") return true;
        at += 8 + std::size_t{length} + 4;
    }
    return true;
}

}  // namespace

QSize ImageDecoder::decoded_size(QSize source) {
    if (source.width() <= MAX_SHOWN_WIDTH && source.height() <= MAX_SHOWN_HEIGHT) return source;
    const double scale =
        std::min(double(MAX_SHOWN_WIDTH) / source.width(), double(MAX_SHOWN_HEIGHT) / source.height());
    return {std::max(1, static_cast<int>(source.width() * scale)),
            std::max(1, static_cast<int>(source.height() * scale))};
}

std::shared_ptr<const NewsImage> ImageDecoder::decode(std::string_view body) {
    if (!png_chunks_fit(body)) throw Error("PNG com bloco maior que os dados recebidos");
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    const auto too_large = [](QSize s) {
        return Error(fmt::format("imagem de {}x{} pixels excede o limite", s.width(), s.height()));
    };
    if (size.isValid() && std::int64_t(size.width()) * size.height() > MAX_PIXELS) throw too_large(size);
    if (size.isValid() && decoded_size(size) != size) {
        // Read straight at the shown size: a picture of a few kilobytes may unpack to hundreds of
        // megabytes. A reader that cannot do that reads the whole picture first.
        if (!reader.supportsOption(QImageIOHandler::ScaledSize) &&
            std::int64_t(size.width()) * size.height() > MAX_WHOLE_PIXELS)
            throw Error(fmt::format("imagem de {}x{} pixels excede o limite para {}", size.width(),
                                    size.height(), reader.format().toUpper().toStdString()));
        reader.setScaledSize(decoded_size(size));
    }
    QImage image = reader.read();  // the first frame of an animation
    if (image.isNull()) throw Error("nao foi possivel decodificar: " + reader.errorString().toStdString());
    QSize source = size.isValid() ? size : image.size();
    if (std::int64_t(source.width()) * source.height() > MAX_PIXELS) throw too_large(source);
    if (image.size() != decoded_size(source)) {
        // The header told no size, or the reader gave another: the picture is cut down now.
        image = image.scaled(decoded_size(source), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!drawn_directly(image.format()))
        image = image.convertToFormat(QImage::Format_RGBA8888);  // keeps transparency
    if (image.isNull()) throw Error("sem memoria para a imagem");
    return std::make_shared<const NewsImage>(NewsImage{std::move(image), source});
}

bool ImageDecoder::drawn_directly(QImage::Format format) {
    switch (format) {
        case QImage::Format_RGB888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return true;
        default:
            return false;
    }
}

}  // namespace lorv
