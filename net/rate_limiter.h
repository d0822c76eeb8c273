#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

namespace lorv {

// One budget of bytes per second shared by every transfer that carries it (a token bucket).
// A transfer asks for each piece of body before handing it on and waits its turn: the turns go
// in the order asked, so transfers that ask alike progress alike. A piece larger than what the
// bucket holds is let through on credit, repaid by the waits of whoever asks next. Rate 0: no
// limit, no wait. Safe to use from several threads.
class RateLimiter {
public:
    // Seconds on a steady clock; and a wait of that many seconds. Injectable for tests.
    using Clock = std::function<double()>;
    using Sleeper = std::function<void(double seconds)>;

    // What the bucket holds when full, in seconds of the rate: a transfer that paused may
    // catch up that much at once, never more.
    static constexpr double BURST_SECONDS = 0.1;

    explicit RateLimiter(std::uint64_t bytes_per_second, Clock clock = {}, Sleeper sleep = {});

    // A new rate for what is asked from now on (0: no limit); what was granted stands.
    void set_rate(std::uint64_t bytes_per_second);
    std::uint64_t rate() const;

    // Books `bytes` and returns how long the caller must wait before it uses them: 0 when the
    // bucket holds them.
    double reserve(std::uint64_t bytes);
    // Books `bytes` and waits that long.
    void take(std::uint64_t bytes);

private:
    // Fills the bucket for the time since it was last filled. Under the lock.
    void refill(double now);
    double capacity() const { return static_cast<double>(rate_) * BURST_SECONDS; }

    Clock clock_;
    Sleeper sleep_;
    mutable std::mutex mutex_;
    std::uint64_t rate_;
    double tokens_;  // bytes; below 0: granted on credit
    double filled_at_;
};

}  // namespace lorv
