/*
 * Decides which response statuses count as failed attempts and how long to wait before the next
 * one. next_wait prefers a usable Retry-After and falls back to the doubling backoff; sleep then
 * waits through the function given at construction.
 */
#include "net/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "base/text.h"

namespace lorv {
RetryPolicy::RetryPolicy(Sleep sleep, Clock clock) : sleep_(std::move(sleep)), clock_(std::move(clock)) {
    // Clamped only so that an absurd Retry-After cannot overflow the clock's arithmetic.
    if (!sleep_) sleep_ = [](Seconds wait) { std::this_thread::sleep_for(std::min(wait, Seconds(1e9))); };
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

bool RetryPolicy::is_retry_status(long status, bool has_retry_after) {
    switch (status) {
        case 403:
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        case 413:
            return has_retry_after;
        default:
            return false;
    }
}

RetryPolicy::Seconds RetryPolicy::backoff(int failed_attempts) {
    if (failed_attempts <= 1) return Seconds(0);
    // The cap takes hold at the eighth failure: 2^7 is 128, cut to 120, while the seventh still
    // waits 64.
    return Seconds(std::min(BACKOFF_MAX, BACKOFF_FACTOR * std::pow(2.0, failed_attempts - 1)));
}

std::optional<RetryPolicy::Seconds> RetryPolicy::parse_retry_after(std::string_view value) const {
    value = trim_ascii_space(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Summed as a double, so a long run of digits cannot overflow an integer; a huge value can
        // reach infinity, which next_wait cuts to BACKOFF_MAX.
        double seconds = 0;
        for (char c : value) seconds = seconds * 10 + (c - '0');
        return Seconds(seconds);
    }
    // curl_getdate needs a terminated string, which a string_view does not promise.
    const std::string text(value);
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto wait = std::chrono::system_clock::from_time_t(when) - clock_();
    // A date 30 seconds ahead gives 30; one 5 seconds past gives -5, raised to 0.
    return std::max(Seconds(0), std::chrono::duration_cast<Seconds>(wait));
}

RetryPolicy::Wait RetryPolicy::next_wait(int failed_attempts,
                                         std::optional<std::string_view> retry_after) const {
    if (retry_after) {
        if (auto asked = parse_retry_after(*retry_after))
            return {std::min(*asked, Seconds(BACKOFF_MAX)), asked};
    }
    return {backoff(failed_attempts)};
}

void RetryPolicy::sleep(Seconds wait) const { sleep_(wait); }

}  // namespace lorv
