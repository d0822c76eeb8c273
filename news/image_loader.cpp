#include "news/image_loader.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace lorv {
namespace {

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
