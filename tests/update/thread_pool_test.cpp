#include "update/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv {
namespace {

struct Failure : std::runtime_error {
    explicit Failure(std::size_t i) : std::runtime_error("task " + std::to_string(i)), index(i) {}
    std::size_t index;
};

TEST(ThreadPool, OneWorkerRunsTasksInOrder) {
    std::vector<std::size_t> order;
    ThreadPool pool(1);
    pool.run_indexed(20, [&](std::size_t i) { order.push_back(i); });
    std::vector<std::size_t> expected(20);
    for (std::size_t i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(ThreadPool, EveryTaskRunsOnceAndNeverMoreAtOnceThanWorkers) {
    std::atomic<int> running{0}, peak{0};
    std::vector<int> runs(200, 0);
    ThreadPool pool(3);
    for (int batch = 0; batch < 2; ++batch) {  // a pool serves one batch after another
        pool.run_indexed(100, [&](std::size_t i) {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // tasks overlap
            ++runs[batch * 100 + i];
            --running;
        });
    }
    EXPECT_EQ(peak.load(), 3);
    for (int r : runs) EXPECT_EQ(r, 1);
    pool.run_indexed(0, [](std::size_t) { FAIL(); });
}

// A worker's number names state of its own (a buffer): never two tasks on one number at once.
TEST(ThreadPool, EachWorkerNumberRunsOneTaskAtATime) {
    ThreadPool pool(4);
    ASSERT_EQ(pool.workers(), 4u);
    std::vector<std::atomic<int>> busy(pool.workers());
    std::atomic<bool> overlap{false}, out_of_range{false};
    std::mutex lock;
    std::vector<std::size_t> numbers_seen;
    pool.run_indexed(200, [&](std::size_t, std::size_t worker) {
        if (worker >= busy.size()) {
            out_of_range = true;
            return;
        }
        if (++busy[worker] != 1) overlap = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // an overlap would show
        --busy[worker];
        const std::lock_guard guard(lock);
        numbers_seen.push_back(worker);
    });
    EXPECT_FALSE(out_of_range);
    EXPECT_FALSE(overlap);
    std::sort(numbers_seen.begin(), numbers_seen.end());
    numbers_seen.erase(std::unique(numbers_seen.begin(), numbers_seen.end()), numbers_seen.end());
    EXPECT_GT(numbers_seen.size(), 1u);  // the work was shared
}

TEST(ThreadPool, NoTaskStartsAfterAFailureOnceEverythingBeforeItEnded) {
    std::vector<std::size_t> ran;
    ThreadPool pool(1);
    try {
        pool.run_indexed(10, [&](std::size_t i) {
            ran.push_back(i);
            if (i == 4) throw Failure(i);
        });
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.index, 4u);
    }
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(ThreadPool, TasksGoOnWhileAnEarlierOneStillRuns) {
    // Task 1 fails at once, but task 0 is still running: the collection has not reached the
    // failure, so later tasks keep starting until task 0 ends.
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> later{0};
    ThreadPool pool(2);
    std::thread releaser([&] {
        while (later.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.set_value();
    });
    try {
        pool.run_indexed(10, [&](std::size_t i) {
            if (i == 0) gate.wait();
            if (i == 1) throw Failure(1);
            if (i >= 2) ++later;
        });
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.index, 1u);
    }
    releaser.join();
    EXPECT_EQ(later.load(), 8);
}

TEST(ThreadPool, LowestNumberedFailureWins) {
    ThreadPool pool(4);
    try {
        pool.run_indexed(6, [&](std::size_t i) {
            if (i == 3) throw Failure(3);
            if (i == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // fails after task 3
                throw Failure(1);
            }
        });
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.index, 1u);
    }
}

TEST(ThreadPool, RefusesZeroWorkers) { EXPECT_THROW(ThreadPool(0), Error); }

// A system that gives fewer threads than asked for: the pool ends the ones it made and fails
// like any other failure (before, the threads made were destroyed while joinable, which ends the
// process with "terminate called without an active exception"). In a copy of this process whose
// address space leaves room for only a few thread stacks.
TEST(ThreadPool, FewerThreadsThanAskedForIsAFailureNotAnEnd) {
    if (test::instrumented())
        GTEST_SKIP() << "a sanitizer's shadow memory needs the address space this test takes away";
    const auto outcome = platform::run_in_copy([] {
        std::ifstream status("/proc/self/status");
        std::uint64_t size_kib = 0;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) size_kib = std::stoull(line.substr(7));
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = (size_kib + 40 * 1024) * 1024;  // room for about four 8 MiB stacks
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            ThreadPool pool(64);
            std::fputs("made all 64\n", stderr);
        } catch (const Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    });
    ASSERT_TRUE(outcome) << "no copy of the process could be made";
    EXPECT_TRUE(outcome->exited) << "ended by signal " << outcome->signal << ": " << outcome->said;
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_TRUE(outcome->said.starts_with("Nao foi possivel criar 64 threads de trabalho: "))
        << outcome->said;
}

}  // namespace
}  // namespace lorv
