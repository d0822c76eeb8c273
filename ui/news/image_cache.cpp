/*
 * Keeps decoded news images for the whole process in a list ordered by last use, with a map from
 * address to list position. A lookup moves its entry to the front; a store inserts there and
 * evicts from the back.
 */
#include "ui/news/image_cache.h"

#include <fmt/format.h>

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "frame/log.h"

namespace lorv {
namespace {

struct Cache {
    std::mutex lock;
    // Most recently used first.
    std::list<std::pair<std::string, std::shared_ptr<const NewsImage>>> images;
    // List iterators survive splicing, so a lookup reorders entries without touching this map.
    std::unordered_map<std::string, decltype(images)::iterator> by_url;
    std::size_t bytes = 0;
    bool full_logged = false;

    void drop(decltype(images)::iterator it) {
        // The list node goes last: the size and the key are both read from it.
        bytes -= it->second->bytes();
        by_url.erase(it->first);
        images.erase(it);
    }
};

Cache& cache() {
    static auto* images = new Cache;  // lives as long as the process: image workers outlive cards
    return *images;
}

}  // namespace

std::shared_ptr<const NewsImage> ImageCache::find(const std::string& url) {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    const auto it = c.by_url.find(url);
    if (it == c.by_url.end()) return nullptr;
    c.images.splice(c.images.begin(), c.images, it->second);
    return it->second->second;
}

void ImageCache::store(const std::string& url, std::shared_ptr<const NewsImage> image) {
    auto& c = cache();
    bool first_time_full = false;
    {
        std::lock_guard guard(c.lock);
        if (const auto it = c.by_url.find(url); it != c.by_url.end()) c.drop(it->second);
        // Counted before the move below empties the pointer, which must not be null.
        c.bytes += image->bytes();
        c.images.emplace_front(url, std::move(image));
        c.by_url[url] = c.images.begin();
        bool dropped = false;
        // With 30 and 30 MiB held, storing 10 drops only the oldest, leaving 40. The newest entry
        // stays even when it alone exceeds the limit.
        while (c.bytes > MAX_BYTES && c.images.size() > 1) {
            c.drop(std::prev(c.images.end()));
            dropped = true;
        }
        first_time_full = dropped && !std::exchange(c.full_logged, true);
    }
    if (first_time_full)
        log().info(fmt::format("Cache de imagens no limite de {} MiB: as usadas ha mais tempo saem dele",
                               MAX_BYTES / (std::size_t{1024} * 1024)));
}

std::size_t ImageCache::bytes() {
    std::lock_guard guard(cache().lock);
    return cache().bytes;
}

}  // namespace lorv
