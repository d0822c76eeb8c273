#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ui/news/image_decoder.h"

namespace lorv {

// Loads the news cards' images on a small bounded set of workers, started in the order they
// were asked for: from the image cache, or downloaded, decoded and stored there. A feed of
// thousands of items queues its images here instead of starting a thread for each. Workers are
// daemon threads started on demand; each ends once nothing is waiting, none is ever joined, and
// the queue lives as long as the process, since a worker may still run when the program exits.
class ImageLoader {
public:
    ImageLoader() = delete;

    // Four downloads at once keep a page of cards filling quickly from one web server while
    // leaving the network and the cores to the update run's five downloads and six hashers.
    static constexpr int MAX_WORKERS = 4;
    // A news image is outside input: a larger body is refused before it fills the memory.
    static constexpr std::size_t MAX_IMAGE_BYTES = std::size_t{16} * 1024 * 1024;

    using Delivery = std::function<void(std::shared_ptr<const NewsImage>)>;

    // Queues the image at `url` behind every request before it. When a worker takes it and
    // `wanted` still says yes, the worker loads the image and hands it to `deliver` on the UI
    // thread, waiting until that has run, so a few workers never queue more images than the UI
    // thread can show in one turn. A failure writes the warning "News image falhou ({url}):
    // {error}" and delivers nothing; an empty body delivers nothing and says nothing. Any thread.
    static void request(const std::string& url, Delivery deliver, std::function<bool()> wanted);

    // The image at `url`: from the cache, or fetched with a plain GET (no retries, none of the
    // game server's headers), decoded and stored in the cache. Null for an empty body. Throws
    // on any failure. Blocks: for the workers.
    static std::shared_ptr<const NewsImage> load(const std::string& url);

    // Queues `job` behind every job queued before it; any thread.
    static void submit(std::function<void()> job);

    // For tests: workers running now, the most that ever ran at once, jobs still waiting.
    static int workers();
    static int peak_workers();
    static std::size_t waiting();
};

}  // namespace lorv
