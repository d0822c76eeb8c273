#pragma once
#include <cstddef>
#include <functional>

namespace lorv {

// Runs the news cards' image downloads on a small bounded set of workers, started in the order
// they were asked for. A feed of thousands of items queues its images here instead of starting
// a thread for each. Workers are daemon threads started on demand; each ends once nothing is
// waiting, none is ever joined, and the queue lives as long as the process, since a worker may
// still run when the program exits.
class ImageLoader {
public:
    ImageLoader() = delete;

    // Four downloads at once keep a page of cards filling quickly from one web server while
    // leaving the network and the cores to the update run's five downloads and six hashers.
    static constexpr int MAX_WORKERS = 4;

    // Queues `job` behind every job queued before it; any thread.
    static void submit(std::function<void()> job);

    // For tests: workers running now, the most that ever ran at once, jobs still waiting.
    static int workers();
    static int peak_workers();
    static std::size_t waiting();
};

}  // namespace lorv
