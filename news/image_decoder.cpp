#include "news/image_decoder.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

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

std::shared_ptr<const QImage> ImageDecoder::decode(std::string_view body) {
    if (!png_chunks_fit(body)) throw Error("PNG com bloco maior que os dados recebidos");
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && std::int64_t(size.width()) * size.height() > MAX_PIXELS)
        throw Error(fmt::format("imagem de {}x{} pixels excede o limite", size.width(), size.height()));
    QImage image = reader.read();  // the first frame of an animation
    if (image.isNull()) throw Error("nao foi possivel decodificar: " + reader.errorString().toStdString());
    if (std::int64_t(image.width()) * image.height() > MAX_PIXELS)
        throw Error(fmt::format("imagem de {}x{} pixels excede o limite", image.width(), image.height()));
    if (!drawn_directly(image.format()))
        image = image.convertToFormat(QImage::Format_RGBA8888);  // keeps transparency
    return std::make_shared<const QImage>(std::move(image));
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
