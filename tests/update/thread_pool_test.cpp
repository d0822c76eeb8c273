#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/error.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

TEST(ThreadPool, OneWorkerRunsTasksInSubmissionOrder) {
    std::vector<int> order;
    {
        ThreadPool pool(1);
        for (int i = 0; i < 20; ++i) pool.submit([&order, i] { order.push_back(i); });
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(ThreadPool, ResultsComeBackPerTaskWhateverTheFinishingOrder) {
    ThreadPool pool(4);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 8; ++i) {
        results.push_back(pool.submit([i] {
            std::this_thread::sleep_for(std::chrono::milliseconds((8 - i) * 5));
            return i * i;
        }));
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(ThreadPool, NeverRunsMoreTasksAtOnceThanWorkers) {
    std::atomic<int> running{0}, peak{0};
    {
        ThreadPool pool(3);
        for (int i = 0; i < 30; ++i) {
            pool.submit([&] {
                const int now = ++running;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
            });
        }
    }
    EXPECT_EQ(peak.load(), 3);
}

TEST(ThreadPool, FailureTravelsThroughTheFuture) {
    ThreadPool pool(2);
    auto f = pool.submit([]() -> int { throw Error("boom"); });
    EXPECT_THROW(f.get(), Error);
}

TEST(ThreadPool, CancelPendingDropsQueuedTasksAndLetsRunningOnesFinish) {
    std::promise<void> started, release;
    auto gate = release.get_future();
    std::atomic<int> ran{0};
    ThreadPool pool(1);
    auto first = pool.submit([&] {
        started.set_value();
        gate.wait();
        ++ran;
    });
    std::vector<std::future<void>> rest;
    for (int i = 0; i < 5; ++i) rest.push_back(pool.submit([&] { ++ran; }));
    started.get_future().wait();
    pool.cancel_pending();
    release.set_value();
    pool.join();
    first.get();
    EXPECT_EQ(ran.load(), 1);
    for (auto& f : rest) EXPECT_THROW(f.get(), std::future_error);
}

TEST(ThreadPool, RefusesZeroWorkers) { EXPECT_THROW(ThreadPool(0), Error); }

}  // namespace
}  // namespace lorv
