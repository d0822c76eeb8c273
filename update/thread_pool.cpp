/*
 * Runs numbered tasks on a fixed set of threads, with one mutex guarding the counters that the
 * caller and the workers share. run_indexed resets them, wakes the workers and sleeps until
 * batch_over holds; a worker claims the next number under the lock, runs the task unlocked, then
 * locks again to record its end. Batches must not overlap, since they would share those counters.
 */
#include "update/thread_pool.h"

#include <fmt/format.h>

#include <utility>

#include "base/error.h"

namespace lorv {

ThreadPool::ThreadPool(std::int64_t workers) {
    if (workers < 1) throw Error(fmt::format("Numero de workers invalido: {}", workers));
    try {
        workers_.reserve(static_cast<std::size_t>(workers));
        for (std::int64_t i = 0; i < workers; ++i)
            workers_.emplace_back([this, worker = static_cast<std::size_t>(i)] { work(worker); });
    } catch (const std::exception& e) {
        // The system gave fewer threads than asked for: those made so far end before the
        // failure goes on (a destroyed thread still running would end the whole process).
        stop();
        throw Error(fmt::format("Nao foi possivel criar {} threads de trabalho: {}", workers, e.what()));
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker between testing its condition and falling asleep cannot
        // miss the wake-up.
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

// If task 5 failed while 3 still runs, prefix_ is 3 and task 6 may start; once 0 to 4 have ended,
// prefix_ passes 5 and nothing more does.
bool ThreadPool::may_start() const {
    return task_ != nullptr && next_ < count_ && !(failed_ != NONE && prefix_ >= failed_);
}

// Equal counts mean no task is running; a batch of zero tasks is over at once.
bool ThreadPool::batch_over() const { return finished_ == next_ && !may_start(); }

void ThreadPool::run_indexed(std::size_t count, const std::function<void(std::size_t)>& task) {
    run_indexed(count, [&task](std::size_t index, std::size_t) { task(index); });
}

void ThreadPool::run_indexed(std::size_t count, const std::function<void(std::size_t, std::size_t)>& task) {
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = finished_ = prefix_ = 0;
    failed_ = NONE;
    failure_ = nullptr;
    ended_.assign(count, 0);
    work_ready_.notify_all();
    // One wake-up per batch, not one per task: the workers report only the end.
    batch_done_.wait(lock, [this] { return batch_over(); });
    // The pointer refers to the caller's function, which may be gone after the return.
    task_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ThreadPool::work(std::size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || may_start(); });
        if (!may_start()) return;  // stopping, and nothing left to start
        const std::size_t index = next_++;
        const auto* task = task_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*task)(index, worker);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        ended_[index] = 1;
        ++finished_;
        // Failures can arrive out of order: 4 failing after 7 replaces it.
        if (failure && (failed_ == NONE || index < failed_)) {
            failed_ = index;
            failure_ = failure;
        }
        while (prefix_ < count_ && ended_[prefix_]) ++prefix_;
        if (batch_over()) batch_done_.notify_all();
    }
}

}  // namespace lorv
