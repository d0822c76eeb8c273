#pragma once
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

namespace lorv {

// The window's icon file (lorv.ico), read at start. Its images are decoded here, each as the
// file holds it (a 32-bit DIB or a PNG), so the window does not wait for the toolkit to try every
// image-format plugin it has on the file; an ICO of another kind goes to the toolkit's reader.
class IconFile {
public:
    // Every image of an ICO file's contents, in the file's order, or an empty list when they
    // are not all 32-bit DIBs or PNGs (or the file is not an ICO, or is cut short).
    static QList<QImage> decode(const QByteArray& contents);

    // The icon in the file at `path`, with every size the file holds; null when the file
    // cannot be read or decoded by either reader.
    static QIcon read(const QString& path);
};

}  // namespace lorv
