#pragma once
#include <QImage>
#include <memory>
#include <string>

namespace lorv {

// The news images of the whole process, by the address they were fetched from. An entry is
// added once its image is decoded and is never removed; a later store under the same address
// replaces it. An image in the cache is never changed: cards only make scaled copies of it.
// Any thread; the lock is held for one lookup or one store, never while loading.
class ImageCache {
public:
    ImageCache() = delete;

    // The image stored under `url`, or null.
    static std::shared_ptr<const QImage> find(const std::string& url);
    static void store(const std::string& url, std::shared_ptr<const QImage> image);
};

}  // namespace lorv
