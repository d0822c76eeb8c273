#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "net/retry_policy.h"

namespace lorv::tools {

// Which request of the check waits for the server, and until when. A request whose attempt
// failed sleeps before the next one, as the launcher's retry policy says; the policy made here
// sleeps the same way and says so here first, so the progress line can show the wait.
class RetryWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Wait {
        int failed_attempts = 0;  // of this request so far
        Clock::time_point until;
    };

    // The launcher's policy, reporting its waits here, except that a certificate that does not
    // verify is not tried again. Keep this watch alive as long as it.
    RetryPolicy policy();

    // Called on a thread before each request it makes: its failed attempts count anew.
    static void new_request();

    // The latest wait that still runs, if any.
    std::optional<Wait> current() const;

private:
    void waiting(RetryPolicy::Seconds wait);

    mutable std::mutex mutex_;
    std::optional<Wait> latest_;
    std::uint64_t serial_ = 0;  // which wait latest_ is
};

}  // namespace lorv::tools
