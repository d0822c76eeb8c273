#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace lorv {

// A fixed number of workers taking tasks first in, first out. Each task's result (or
// failure) comes back through its future, so callers collect in submission order. The pool
// is owned by the call that uses it; its destructor runs what is queued and joins.
class ThreadPool {
public:
    // Throws lorv::Error when `workers` is below 1: such a pool would never run anything.
    explicit ThreadPool(std::int64_t workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    template <class F>
    auto submit(F&& task) -> std::future<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
        auto future = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return future;
    }

    // Drops every task that has not started; their futures report a broken promise.
    // Tasks already running go on.
    void cancel_pending();

    // Runs what is still queued, then ends and joins every worker. Idempotent.
    void join();

private:
    void enqueue(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lorv
