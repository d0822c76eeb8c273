#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lorv {

// A fixed number of workers for one batch of tasks at a time. Tasks are numbered; they start
// in number order as workers become free (first in, first out), and callers keep each task's
// result in a slot of their own under its number, so results come back in submission order.
// The pool belongs to the call that uses it.
class ThreadPool {
public:
    // Throws lorv::Error when `workers` is below 1 (such a pool would never run anything) or
    // when the system cannot make that many threads; the threads made so far have ended then.
    explicit ThreadPool(std::int64_t workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs task(0) ... task(count - 1) and returns when they have run. When a task fails,
    // no further task starts once every task numbered before it has finished (the moment an
    // in-order collection would reach it); tasks already running finish; then the failure
    // of the lowest-numbered failed task is rethrown.
    void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task);
    // The same, each task also told the number of the worker that runs it (0 to workers() - 1),
    // for state a worker keeps from task to task (a buffer) without a thread_local.
    void run_indexed(std::size_t count,
                     const std::function<void(std::size_t task, std::size_t worker)>& task);

    std::size_t workers() const { return workers_.size(); }

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    void work(std::size_t worker);
    // Ends the workers once they are idle and waits for them.
    void stop();
    bool may_start() const;
    bool batch_over() const;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;
    const std::function<void(std::size_t, std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;      // tasks started
    std::size_t finished_ = 0;  // tasks ended
    std::size_t prefix_ = 0;    // tasks 0 .. prefix_ - 1 have all ended
    std::size_t failed_ = NONE;
    std::exception_ptr failure_;
    std::vector<char> ended_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lorv
