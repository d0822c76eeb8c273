#include "net/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lorv {
namespace {

using Seconds = RetryPolicy::Seconds;

TEST(RetryPolicy, BackoffScheduleIsZeroThenDoublingCappedAt120) {
    const double expected[] = {0, 2, 4, 8, 16, 32, 64, 120, 120};
    for (int n = 1; n <= 9; ++n) EXPECT_DOUBLE_EQ(RetryPolicy::backoff(n).count(), expected[n - 1]) << n;
    EXPECT_EQ(RetryPolicy::max_attempts(), 6);
}

TEST(RetryPolicy, RetriedStatuses) {
    const struct {
        long status;
        bool retry_after;
        bool retried;
    } cases[] = {
        {403, false, true},  {408, false, true},  {429, false, true},  {500, false, true},
        {502, false, true},  {503, false, true},  {504, false, true},  {413, false, false},
        {413, true, true},   {404, false, false}, {400, true, false},  {501, false, false},
        {200, false, false}, {301, false, false}, {505, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RetryPolicy::is_retry_status(c.status, c.retry_after), c.retried) << c.status;
    }
}

TEST(RetryPolicy, RetryAfterInSecondsOrAsHttpDate) {
    // Fri, 01 Mar 2024 12:00:00 GMT
    const auto now = std::chrono::system_clock::from_time_t(1709294400);
    RetryPolicy policy([](Seconds) {}, [now] { return now; });
    const struct {
        const char* value;
        double wait;  // < 0: not usable
    } cases[] = {
        {"3", 3},
        {" 120 ", 120},
        {"0", 0},
        {"Fri, 01 Mar 2024 12:00:07 GMT", 7},
        {"Friday, 01-Mar-24 12:01:00 GMT", 60},
        {"Fri Mar  1 12:00:30 2024", 30},
        {"Thu, 29 Feb 2024 12:00:00 GMT", 0},  // in the past
        {"-5", -1},
        {"1.5", -1},
        {"soon", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        const auto wait = policy.parse_retry_after(c.value);
        if (c.wait < 0) {
            EXPECT_FALSE(wait.has_value()) << c.value;
        } else {
            ASSERT_TRUE(wait.has_value()) << c.value;
            EXPECT_DOUBLE_EQ(wait->count(), c.wait) << c.value;
        }
    }
}

TEST(RetryPolicy, WaitPrefersAUsableRetryAfter) {
    RetryPolicy policy([](Seconds) {});
    EXPECT_DOUBLE_EQ(policy.wait_after(1, "3").count(), 3);
    EXPECT_DOUBLE_EQ(policy.wait_after(4, "3").count(), 3);
    EXPECT_DOUBLE_EQ(policy.wait_after(4, "whenever").count(), 8);
    EXPECT_DOUBLE_EQ(policy.wait_after(4, std::nullopt).count(), 8);
}

// A server may ask for any wait; the program waits at most the backoff's own cap, and knows
// what was asked for.
TEST(RetryPolicy, RetryAfterIsCappedAtTheBackoffsCap) {
    RetryPolicy policy([](Seconds) {});
    const struct {
        std::optional<std::string_view> retry_after;
        double wait;
        std::optional<double> asked;
    } cases[] = {
        {"100000", 120, 100000},
        {"121", 120, 121},
        {"120", 120, 120},
        {"3", 3, 3},
        {"99999999999999999999999", 120, 1e23},
        {std::nullopt, 8, std::nullopt},
        {"soon", 8, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto wait = policy.next_wait(4, c.retry_after);
        EXPECT_DOUBLE_EQ(wait.wait.count(), c.wait) << c.retry_after.value_or("none");
        EXPECT_EQ(wait.asked.has_value(), c.asked.has_value());
        if (c.asked) {
            EXPECT_DOUBLE_EQ(wait.asked->count(), *c.asked);
        }
        EXPECT_EQ(wait.capped(), c.asked && *c.asked > 120);
    }
}

TEST(RetryPolicy, SleepGoesToTheInjectedFunction) {
    std::vector<double> waits;
    RetryPolicy policy([&](Seconds s) { waits.push_back(s.count()); });
    policy.sleep(Seconds(0));
    policy.sleep(Seconds(2));
    EXPECT_EQ(waits, (std::vector<double>{0, 2}));
}

}  // namespace
}  // namespace lorv
