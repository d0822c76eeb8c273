#include "net/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace lorv {
namespace {

// A clock that moves only when told to.
struct FakeTime {
    double now = 0;
    RateLimiter make(std::uint64_t rate) {
        return RateLimiter(
            rate, [this] { return now; }, [](double) { ADD_FAILURE() << "reserve() never sleeps"; });
    }
};

// What the bucket asks of each caller, step by step: 1000 B/s holds 100 bytes when full.
TEST(RateLimiter, WaitsFollowTheRateTheBurstAndTheCredit) {
    struct Step {
        double at;                 // the clock when the step happens
        enum { Take, Rate } what;  // a reservation, or a change of rate
        std::uint64_t value;       // bytes, or bytes per second
        double wait = 0;           // for Take: what the caller must wait
    };
    const struct {
        std::string name;
        std::uint64_t rate;
        std::vector<Step> steps;
    } cases[] = {
        {"a full bucket lets its bytes through at once, then one byte costs a thousandth",
         1000,
         {{0, Step::Take, 100, 0}, {0, Step::Take, 1, 0.001}}},
        {"a piece larger than the bucket waits for the rest", 1000, {{0, Step::Take, 600, 0.5}}},
        {"the next in line waits behind what the first was lent",
         1000,
         {{0, Step::Take, 600, 0.5}, {0, Step::Take, 600, 1.1}, {0, Step::Take, 300, 1.4}}},
        {"time repays the credit", 1000, {{0, Step::Take, 600, 0.5}, {0.5, Step::Take, 100, 0.1}}},
        {"an idle bucket fills up to its burst, never more",
         1000,
         {{0, Step::Take, 100, 0}, {10, Step::Take, 300, 0.2}}},
        {"a clock that goes back changes nothing",
         1000,
         {{5, Step::Take, 600, 0.5}, {4, Step::Take, 100, 0.6}}},
        {"no limit never waits", 0, {{0, Step::Take, 1'000'000'000, 0}, {0, Step::Take, 1, 0}}},
        {"a lower rate repays the credit more slowly",
         1000,
         {{0, Step::Take, 600, 0.5}, {0, Step::Rate, 100}, {0, Step::Take, 10, 5.1}}},
        {"a higher rate serves the next turns sooner",
         1000,
         {{0, Step::Take, 1100, 1.0}, {0, Step::Rate, 10000}, {0, Step::Take, 1000, 0.2}}},
        {"turned off, nothing is owed; turned on again, the bucket starts full",
         1000,
         {{0, Step::Take, 5000, 4.9},
          {0, Step::Rate, 0},
          {0, Step::Take, 1'000'000, 0},
          {1, Step::Rate, 1000},
          {1, Step::Take, 100, 0},
          {1, Step::Take, 100, 0.1}}},
        {"turned on from none",
         0,
         {{0, Step::Take, 50, 0}, {0, Step::Rate, 2000}, {0, Step::Take, 400, 0.1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        auto limiter = time.make(c.rate);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            time.now = step.at;
            if (step.what == Step::Rate) {
                limiter.set_rate(step.value);
                EXPECT_EQ(limiter.rate(), step.value);
            } else {
                EXPECT_NEAR(limiter.reserve(step.value), step.wait, 1e-9);
            }
        }
    }
}

// Five transfers asking for their pieces in turn, each as soon as its last wait is over (the
// schedule played out on the fake clock): every one progresses, turn for turn, and together
// they take the rate, never more.
TEST(RateLimiter, TransfersThatShareTheBudgetEachProgress) {
    const struct {
        std::string name;
        std::vector<std::uint64_t> pieces;  // each transfer's piece size
    } cases[] = {
        {"five alike", {16384, 16384, 16384, 16384, 16384}},
        {"one with small pieces among large ones", {512, 32768, 32768, 32768, 32768}},
        {"pieces larger than the bucket holds", {262144, 262144, 262144, 262144, 262144}},
    };
    constexpr std::uint64_t RATE = 1024 * 1024;
    constexpr double SPAN = 20.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        auto limiter = time.make(RATE);
        // (time the transfer asks again, order of asking, transfer): the earliest first, on a tie
        // the one that asked first.
        using Wake = std::tuple<double, std::size_t, std::size_t>;
        std::priority_queue<Wake, std::vector<Wake>, std::greater<>> wakes;
        std::size_t asked = 0;
        for (std::size_t t = 0; t < c.pieces.size(); ++t) wakes.emplace(0.0, asked++, t);
        std::vector<std::uint64_t> bytes(c.pieces.size()), turns(c.pieces.size());
        while (!wakes.empty()) {
            const auto [at, order, t] = wakes.top();
            wakes.pop();
            time.now = at;
            const double wait = limiter.reserve(c.pieces[t]);
            if (at + wait > SPAN) continue;  // its bytes would come after the span
            bytes[t] += c.pieces[t];
            ++turns[t];
            wakes.emplace(at + wait, asked++, t);
        }
        std::uint64_t total = 0;
        for (auto b : bytes) total += b;
        const auto burst = static_cast<std::uint64_t>(RATE * RateLimiter::BURST_SECONDS);
        EXPECT_LE(total, static_cast<std::uint64_t>(RATE * SPAN) + burst);
        EXPECT_GE(total, static_cast<std::uint64_t>(RATE * SPAN) -
                             *std::max_element(c.pieces.begin(), c.pieces.end()) * c.pieces.size());
        const auto [fewest, most] = std::minmax_element(turns.begin(), turns.end());
        EXPECT_GT(*fewest, 0u);
        EXPECT_LE(*most - *fewest, 1u) << "turns are taken in the order asked";
    }
}

// Threads booking at the same instant: no booking is lost or counted twice, whatever the
// interleaving, so the turns handed out are exactly one piece's time apart.
TEST(RateLimiter, ThreadsBookingAtOnceKeepTheAccountExact) {
    FakeTime time;
    auto limiter = time.make(100000);  // holds 10 000 bytes when full
    constexpr int THREADS = 5, PIECES = 200;
    constexpr std::uint64_t PIECE = 1000;
    std::vector<std::vector<double>> waits(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&limiter, &mine = waits[t]] {
            for (int i = 0; i < PIECES; ++i) mine.push_back(limiter.reserve(PIECE));
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    std::sort(all.begin(), all.end());
    // The first ten pieces come from the full bucket; then each waits 10 ms more than the last.
    for (std::size_t k = 0; k < all.size(); ++k) {
        const double expected = std::max(0.0, (static_cast<double>(k + 1) * PIECE - 10000) / 100000);
        ASSERT_NEAR(all[k], expected, 1e-9) << "booking " << k;
    }
}

// The one real wait: take() sleeps for what reserve() would say, on the steady clock.
TEST(RateLimiter, TakeSleepsItsTurn) {
    RateLimiter limiter(10000);
    const auto start = std::chrono::steady_clock::now();
    limiter.take(1000 + 1000);  // 1000 from the bucket, 1000 at 10 000 B/s: 0.1 s
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.099);
    RateLimiter none(0);
    none.take(std::uint64_t{1} << 40);  // no limit: at once
}

}  // namespace
}  // namespace lorv
