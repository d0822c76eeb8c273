#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "frame/install_lock.h"
#include "net/http_session.h"
#include "news/news_client.h"
#include "update/update_run.h"

namespace lorv {

class WindowStatusSink;

// The window's work away from the UI thread: the news loader and the update run, each on a
// daemon thread that nobody waits for, and the update run again after one that failed. The
// threads hold the session and the status sink, never the window: they reach it only through
// actions posted with the sink, which a window that is gone drops. Its operations run on the
// UI thread, and it lives exactly as long as its window.
class BackgroundWork {
public:
    // What the work shows on the window, on the UI thread.
    struct Screen {
        std::function<void(const std::vector<NewsItem>&)> show_news;
        // A run has failed: the player may run the update again.
        std::function<void()> offer_retry;
        // A run started (true) or ended (false).
        std::function<void(bool)> run_going = {};
    };

    // `folder_lock`: the install folder's lock the program holds, for every update run (none:
    // each run takes it for itself).
    BackgroundWork(std::shared_ptr<HttpSession> session, std::shared_ptr<WindowStatusSink> sink,
                   Screen screen, std::shared_ptr<const InstallLock> folder_lock = {});

    // The news loader, then the update run; once.
    void start();
    // The update again from its first step, when the last run failed: true when it started.
    // Runs never overlap: the retry opens only once the failed run's thread has let go of it,
    // and the new run closes it.
    bool retry();
    // The update again with every file hashed ("Verificar arquivos"), when no run is going:
    // true when it started.
    bool verify();

private:
    void _start_update_run(UpdateRun::Check check = UpdateRun::Check::AsConfigured);
    // On the UI thread, once the run's thread has let go of it.
    void _run_ended(UpdateRun::Outcome outcome);
    // The news loader's body, on its own thread: fetch, then one post of the rendering.
    static void _load_news(std::shared_ptr<HttpSession> session,
                           const std::shared_ptr<WindowStatusSink>& sink,
                           std::function<void(const std::vector<NewsItem>&)> show_news);

    std::shared_ptr<HttpSession> session_;
    std::shared_ptr<WindowStatusSink> sink_;
    Screen screen_;
    std::shared_ptr<const InstallLock> folder_lock_;
    bool retry_open_ = false;
    bool run_going_ = false;  // from a run's start until its end reached the UI thread
};

}  // namespace lorv
