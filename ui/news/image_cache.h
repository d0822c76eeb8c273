#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "ui/news/image_decoder.h"

namespace lorv {

// The news images of the whole process, by the address they were fetched from. An entry is
// added once its image is decoded; a later store under the same address replaces it. The cache
// holds at most MAX_BYTES of pixels: beyond that the images used longest ago leave it (a card
// showing one keeps its own). An image in the cache is never changed: cards only make scaled
// copies of it. Any thread; the lock is held for one lookup or one store, never while loading.
class ImageCache {
public:
    ImageCache() = delete;

    static constexpr std::size_t MAX_BYTES = std::size_t{64} * 1024 * 1024;

    // The image stored under `url`, or null.
    static std::shared_ptr<const NewsImage> find(const std::string& url);
    static void store(const std::string& url, std::shared_ptr<const NewsImage> image);

    // The pixels held now, in bytes. For tests.
    static std::size_t bytes();
};

}  // namespace lorv
