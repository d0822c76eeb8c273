#include "ui/background_work.h"

#include <thread>

#include "base/error.h"
#include "frame/log.h"
#include "ui/window_status_sink.h"

namespace lorv {

BackgroundWork::BackgroundWork(std::shared_ptr<HttpSession> session, std::shared_ptr<WindowStatusSink> sink,
                               Screen screen, std::shared_ptr<const InstallLock> folder_lock)
    : session_(std::move(session)),
      sink_(std::move(sink)),
      screen_(std::move(screen)),
      folder_lock_(std::move(folder_lock)) {}

void BackgroundWork::start() {
    std::thread([session = session_, sink = sink_, show_news = screen_.show_news] {
        _load_news(session, sink, show_news);
    }).detach();
    _start_update_run();
}

bool BackgroundWork::retry() {
    if (!retry_open_) return false;
    retry_open_ = false;
    log().info("Nova tentativa de atualizacao");
    _start_update_run();
    return true;
}

bool BackgroundWork::verify() {
    if (run_going_) return false;
    retry_open_ = false;
    log().info("Verificacao completa dos arquivos pedida");
    _start_update_run(UpdateRun::Check::Full);
    return true;
}

void BackgroundWork::_start_update_run(UpdateRun::Check check) {
    auto run = std::make_shared<UpdateRun>(session_, sink_, ManifestClient::Clock{}, std::filesystem::path{},
                                           folder_lock_, check);
    run_going_ = true;
    if (screen_.run_going) screen_.run_going(true);
    std::thread([work = this, run = std::move(run), sink = sink_]() mutable {
        const auto outcome = run->run();
        // The run, with its downloader, is gone before another may start.
        run.reset();
        // Dropped with the window, and `work` with it.
        sink->post([work, outcome] { work->_run_ended(outcome); });
    }).detach();
}

void BackgroundWork::_run_ended(UpdateRun::Outcome outcome) {
    run_going_ = false;
    if (screen_.run_going) screen_.run_going(false);
    if (outcome != UpdateRun::Outcome::Failed) return;
    retry_open_ = true;
    screen_.offer_retry();
}

void BackgroundWork::_load_news(std::shared_ptr<HttpSession> session,
                                const std::shared_ptr<WindowStatusSink>& sink,
                                std::function<void(const std::vector<NewsItem>&)> show_news) {
    auto items = NewsClient(std::move(session)).fetch();
    try {
        if (!sink->post([show_news = std::move(show_news), items = std::move(items)] { show_news(items); }))
            throw Error("a janela ja foi fechada");
    } catch (...) {
        log().exception("Erro ao carregar news");
    }
}

}  // namespace lorv
