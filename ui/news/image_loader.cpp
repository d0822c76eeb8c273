#include "ui/news/image_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "frame/config.h"
#include "frame/log.h"
#include "net/http_session.h"
#include "ui/news/image_cache.h"
#include "ui/news/image_decoder.h"
#include "ui/ui_thread.h"

namespace lorv {
namespace {

constexpr int APPLY_WAIT_MS = 5000;  // then the worker moves on all the same

// Images come from plain GETs: no retries, no headers of the game server's session; the same
// proxy.
HttpSession& image_session() {
    static auto* session = [] {
        SessionOptions options;
        options.retry = RetryPolicy::none();
        options.keep_alive = false;
        options.allow_http_downgrade = http_downgrade_allowed();
        options.proxy = proxy_setting();
        return new HttpSession(std::move(options));
    }();
    return *session;
}

std::shared_ptr<const NewsImage> download_and_decode(const std::string& url) {
    Request request;
    request.url = url;
    request.timeout = Config::NEWS_TIMEOUT();
    request.max_body = ImageLoader::MAX_IMAGE_BYTES;
    request.too_large = fmt::format("imagem maior que {} bytes", ImageLoader::MAX_IMAGE_BYTES);
    const auto response = image_session().get(request, [](const Response& head) { head.raise_for_status(); });
    if (response.body.empty()) return nullptr;
    return ImageDecoder::decode(response.body);
}

struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    int workers = 0;
    int peak = 0;
};

Queue& queue() {
    static auto* q = new Queue;  // never destroyed: workers may outlive everything else
    return *q;
}

void work() {
    auto& q = queue();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard guard(q.lock);
            if (q.jobs.empty()) {
                --q.workers;
                return;
            }
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job reports its own failures; a worker never ends on one.
        }
    }
}

}  // namespace

std::shared_ptr<const NewsImage> ImageLoader::load(const std::string& url) {
    if (auto image = ImageCache::find(url)) return image;
    auto image = download_and_decode(url);
    if (image) ImageCache::store(url, image);
    return image;
}

void ImageLoader::request(const std::string& url, Delivery deliver, std::function<bool()> wanted) {
    submit([url, deliver = std::move(deliver), wanted = std::move(wanted)] {
        if (!wanted()) return;  // gone before its turn: it needs nothing
        try {
            auto image = load(url);
            if (!image) return;  // an empty body: nothing to show, nothing to say
            UiThread::post_and_wait([deliver, image] { deliver(image); }, APPLY_WAIT_MS);
        } catch (const std::exception& e) {
            try {
                log().warning(fmt::format("News image falhou ({}): {}", url, e.what()));
            } catch (...) {
            }
        }
    });
}

void ImageLoader::submit(std::function<void()> job) {
    auto& q = queue();
    {
        std::lock_guard guard(q.lock);
        q.jobs.push_back(std::move(job));
        if (q.workers >= MAX_WORKERS) return;
        ++q.workers;
        q.peak = std::max(q.peak, q.workers);
    }
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the job waits for a worker that runs already, if any.
        std::lock_guard guard(q.lock);
        --q.workers;
    }
}

int ImageLoader::workers() {
    std::lock_guard guard(queue().lock);
    return queue().workers;
}

int ImageLoader::peak_workers() {
    std::lock_guard guard(queue().lock);
    return queue().peak;
}

std::size_t ImageLoader::waiting() {
    std::lock_guard guard(queue().lock);
    return queue().jobs.size();
}

}  // namespace lorv
