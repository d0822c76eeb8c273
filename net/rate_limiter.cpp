#include "net/rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace lorv {
namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

RateLimiter::RateLimiter(std::uint64_t bytes_per_second, Clock clock, Sleeper sleep)
    : clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      sleep_(sleep ? std::move(sleep) : Sleeper(sleep_seconds)),
      rate_(bytes_per_second),
      tokens_(capacity()),
      filled_at_(clock_()) {}

void RateLimiter::refill(double now) {
    const double elapsed = std::max(0.0, now - filled_at_);
    filled_at_ = std::max(filled_at_, now);
    tokens_ = std::min(capacity(), tokens_ + elapsed * static_cast<double>(rate_));
}

void RateLimiter::set_rate(std::uint64_t bytes_per_second) {
    const std::lock_guard lock(mutex_);
    const double now = clock_();
    refill(now);
    if (rate_ == 0 || bytes_per_second == 0) {
        // No limit keeps no account: a limit set afterwards starts with a full bucket, and
        // nothing granted under the old one is owed.
        rate_ = bytes_per_second;
        tokens_ = capacity();
        return;
    }
    rate_ = bytes_per_second;
    tokens_ = std::min(tokens_, capacity());  // credit stays owed, repaid at the new rate
}

std::uint64_t RateLimiter::rate() const {
    const std::lock_guard lock(mutex_);
    return rate_;
}

double RateLimiter::reserve(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    if (rate_ == 0) return 0;
    refill(clock_());
    tokens_ -= static_cast<double>(bytes);
    return tokens_ >= 0 ? 0 : -tokens_ / static_cast<double>(rate_);
}

void RateLimiter::take(std::uint64_t bytes) {
    // The wait happens outside the lock: the others book their turns meanwhile.
    if (const double wait = reserve(bytes); wait > 0) sleep_(wait);
}

}  // namespace lorv
