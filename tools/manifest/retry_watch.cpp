#include "tools/manifest/retry_watch.h"

#include <thread>

#include "base/per_thread.h"

namespace lorv::tools {
namespace {

// Failed attempts of the request this thread makes now; the session sleeps on the thread
// that made the request.
thread_local PerThread<int> failed_attempts = 0;

}  // namespace

void RetryWatch::new_request() { failed_attempts = 0; }

RetryPolicy RetryWatch::policy() {
    RetryPolicy policy([this](RetryPolicy::Seconds wait) { waiting(wait); });
    // A certificate that does not verify now will not verify in 30 s: the operator hears at once.
    policy.without_certificate_retries();
    return policy;
}

void RetryWatch::waiting(RetryPolicy::Seconds wait) {
    ++failed_attempts;
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::min(wait, RetryPolicy::Seconds(1e6)));
    std::uint64_t mine = 0;
    {
        const std::lock_guard lock(mutex_);
        latest_ = Wait{failed_attempts, until};
        mine = ++serial_;
    }
    std::this_thread::sleep_until(until);
    const std::lock_guard lock(mutex_);
    if (serial_ == mine) latest_.reset();
}

std::optional<RetryWatch::Wait> RetryWatch::current() const {
    const std::lock_guard lock(mutex_);
    if (latest_ && latest_->until <= Clock::now()) return std::nullopt;
    return latest_;
}

}  // namespace lorv::tools
