/*
 * Finds and stores decoded images in one map kept for the whole process, each access made under
 * the map's own lock.
 */
#include "news/image_cache.h"

#include <map>
#include <mutex>

namespace lorv {
namespace {

struct Cache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const QImage>> images;
};

Cache& cache() {
    static auto* images = new Cache;  // lives as long as the process: image workers outlive cards
    return *images;
}

}  // namespace

std::shared_ptr<const QImage> ImageCache::find(const std::string& url) {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    const auto it = c.images.find(url);
    // The pointer is copied under the lock, so the caller's image survives a later store that
    // replaces the entry.
    return it == c.images.end() ? nullptr : it->second;
}

void ImageCache::store(const std::string& url, std::shared_ptr<const QImage> image) {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    c.images[url] = std::move(image);
}

}  // namespace lorv
