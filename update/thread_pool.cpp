#include "update/thread_pool.h"

#include <fmt/format.h>

#include "app/error.h"

namespace lorv {

ThreadPool::ThreadPool(std::int64_t workers) {
    if (workers < 1) throw Error(fmt::format("Numero de workers invalido: {}", workers));
    workers_.reserve(static_cast<std::size_t>(workers));
    for (std::int64_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { join(); }

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw Error("ThreadPool encerrado");
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::cancel_pending() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    // Destroying the packaged tasks outside the lock breaks their promises.
}

void ThreadPool::join() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace lorv
