#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace lorv {

// When a request is tried again and how long to wait first. Sleeping and the wall clock are
// injectable so that tests check the schedule without waiting through it.
class RetryPolicy {
public:
    using Seconds = std::chrono::duration<double>;
    using Sleep = std::function<void(Seconds)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr int TOTAL_RETRIES = 5;  // so at most 6 attempts
    static constexpr double BACKOFF_FACTOR = 1.0;
    static constexpr double BACKOFF_MAX = 120.0;

    // Real sleeping and the system clock by default.
    explicit RetryPolicy(Sleep sleep = {}, Clock clock = {});

    static int max_attempts() { return TOTAL_RETRIES + 1; }

    // A policy that never tries again, for plain one-shot requests such as news images.
    static RetryPolicy none() {
        RetryPolicy policy;
        policy.retries_ = 0;
        return policy;
    }
    // How many failed attempts may be followed by another.
    int total_retries() const { return retries_; }

    // Whether a certificate that does not verify is tried again like any failed connection (the
    // launcher's way: a portal or a proxy in the way may be gone at the next attempt), or ends
    // the request at once as a NetworkError of kind Certificate (an operator's check, who
    // learns nothing by waiting).
    bool retries_certificate_failures() const { return certificate_retries_; }
    RetryPolicy& without_certificate_retries() {
        certificate_retries_ = false;
        return *this;
    }

    // Whether a response head with this status is a failed attempt rather than an answer.
    // 413 counts only when the server says when to come back.
    static bool is_retry_status(long status, bool has_retry_after);

    // Backoff after the n-th consecutive failed attempt (n >= 1): 0, 2, 4, 8, 16 ... capped.
    static Seconds backoff(int failed_attempts);

    // A Retry-After value as a wait from now: whole seconds, or an HTTP date (a date in the
    // past gives 0). Nothing for a value that is neither.
    std::optional<Seconds> parse_retry_after(std::string_view value) const;

    // A wait before the next attempt, and what the server asked for, if it did.
    struct Wait {
        Seconds wait{0};
        std::optional<Seconds> asked{};  // a usable Retry-After, as it came
        bool capped() const { return asked && *asked > wait; }
    };

    // The wait before the next attempt: what Retry-After asks for when the failed response
    // carried a usable one, the backoff otherwise; never above BACKOFF_MAX, which is as long
    // as the program lets a server keep it waiting between two attempts.
    Wait next_wait(int failed_attempts, std::optional<std::string_view> retry_after) const;
    Seconds wait_after(int failed_attempts, std::optional<std::string_view> retry_after) const {
        return next_wait(failed_attempts, retry_after).wait;
    }

    void sleep(Seconds wait) const;

private:
    Sleep sleep_;
    Clock clock_;
    int retries_ = TOTAL_RETRIES;
    bool certificate_retries_ = true;
};

}  // namespace lorv
