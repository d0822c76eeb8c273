/*
 * Runs the updater once against a given manifest and prints its timings as one line, either
 * through the real main window drawn off screen or straight through the update engine with a sink.
 * The entry points first go through one setup step that enters the folder, attaches the log
 * outputs and points the settings at the store; it has to come before the run, which reads those
 * settings. The download time is not measured directly but taken from the log lines the run
 * writes. Success is judged by the final status text, so these strings must match the updater's
 * wording exactly.
 */
#include "window_run.h"

#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>

#include "frame/config.h"
#include "frame/log.h"
#include "net/http_session.h"
#include "ui/appearance.h"
#include "ui/circular_progress.h"
#include "ui/main_window.h"
#include "ui/ui_thread.h"
#include "update/update_run.h"
#include "widget_peers.h"

namespace {

// Steady clock, so a change of the system time during a run cannot distort the difference between
// two stamps.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Watches the log for the span that the comparison with curl and md5sum times: from the
// integrity check's summary line to the last "OK: {path}" line.
class DownloadSpan : public lorv::LogOutput {
public:
    // Each "OK: " line overwrites the stamp before it, so the last one written remains. Matching
    // is by prefix: rewording either log message would leave its stamp at 0.
    void write(const lorv::LogRecord& record) override {
        if (record.message.starts_with("Integridade:")) checked_ = now_seconds();
        if (record.message.starts_with("OK: ")) last_file_ = now_seconds();
    }
    // Clamped because a run that downloads nothing never sets last_file_: with checked_ at 120.0
    // the difference would be -120.0, and 0.0 is returned.
    double seconds() const { return std::max(0.0, last_file_.load() - checked_.load()); }

private:
    // Atomic, as the thread that logs need not be the one that calls seconds().
    std::atomic<double> checked_{0};
    std::atomic<double> last_file_{0};
};

// What both runs share: the install folder, its log and the settings pointing at the store.
std::shared_ptr<DownloadSpan> prepare(const std::string& manifest_url, const std::filesystem::path& dest) {
    // The folder must exist before current_path enters it, which throws otherwise.
    std::filesystem::create_directories(dest);
    std::filesystem::current_path(dest);
    lorv::log().add_output(std::make_shared<lorv::RotatingFileOutput>(dest / "LorvOnline.log"));
    auto span = std::make_shared<DownloadSpan>();
    lorv::log().add_output(span);
    lorv::Config::set("MANIFEST_URL", manifest_url);
    lorv::Config::set("NEWS_URL", manifest_url + ".no-news");  // a 404: the fallback item, at once
    lorv::Config::set("RUNTIME_DIR", (dest / "runtime").string());
    return span;
}

// Keeps the last status text, from which the runs without a window work out their exit code.
class CountingSink : public lorv::StatusSink {
public:
    void set_status(const std::string& text, lorv::StatusMeaning) override { last_status = text; }
    void set_info(const std::string&) override {}
    void set_progress(double) override {}
    void set_circle_label(const std::string&, lorv::StatusMeaning) override {}
    void enable_play() override { play = true; }
    std::string last_status;
    bool play = false;
};

}  // namespace

std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number follows the six characters of "VmHWM:"; stoull skips the blanks before it and
        // stops at the unit, so "VmHWM:   51200 kB" gives 51200.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

int engine_run_main(const std::string& manifest_url, const std::filesystem::path& dest) {
    const auto span = prepare(manifest_url, dest);
    QElapsedTimer clock;
    clock.start();
    auto sink = std::make_shared<CountingSink>();
    lorv::UpdateRun(lorv::make_session(), sink).run();
    std::cout << fmt::format("ENGINE {:.3f} {:.3f} {}\n", static_cast<double>(clock.elapsed()) / 1000.0,
                             span->seconds(), peak_rss_kib())
              << std::flush;
    return sink->last_status == "Atualizacao concluida!" ? 0 : 1;
}

// The expected final text differs from engine_run_main's: a run that had to install files ends
// with another status and returns 1 here.
int start_run_main(const std::string& manifest_url, const std::filesystem::path& dest, bool quick) {
    prepare(manifest_url, dest);
    lorv::Config::set("QUICK_CHECK", quick);
    QElapsedTimer clock;
    clock.start();
    auto sink = std::make_shared<CountingSink>();
    lorv::UpdateRun(lorv::make_session(), sink).run();
    std::cout << fmt::format("START {:.3f}\n", static_cast<double>(clock.elapsed()) / 1000.0) << std::flush;
    return sink->last_status == "Cliente atualizado!" ? 0 : 1;
}

int window_main(const std::string& manifest_url, const std::filesystem::path& dest) {
    // Qt picks its platform plugin when the application object is constructed, so this must be set
    // before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, hence the static storage.
    static int argc = 1;
    static char name[] = "bench_window";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    lorv::apply_dark_appearance(*app);
    lorv::UiThread::install();

    const auto span = prepare(manifest_url, dest);

    QElapsedTimer clock;
    clock.start();
    auto* window = new lorv::LorvUpdaterApp;
    window->show();

    // A heartbeat on the UI thread: the longest gap between two beats is how long the window
    // could not react. The ring's value changing between beats shows it animating.
    qint64 last_beat = clock.elapsed(), worst_gap = 0;
    int ring_frames = 0;
    // A start value the ring is not expected to show, so the first beat normally counts as one
    // frame.
    double last_value = -1;
    QTimer heartbeat;
    // The gap includes the timer's own interval: beats at 100, 116 and 316 ms give a worst gap of
    // 200, not 184. The lambda holds references to locals of this function, which stay valid
    // because exec() below returns before they go.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = clock.elapsed();
        worst_gap = std::max(worst_gap, now - last_beat);
        last_beat = now;
        if (lorv::LorvUpdaterAppTestPeer::circle(*window)->value() != last_value)
            ++ring_frames, last_value = lorv::LorvUpdaterAppTestPeer::circle(*window)->value();
        const auto status = lorv::LorvUpdaterAppTestPeer::lbl_status(*window)->text();
        if (status == "Atualizacao concluida!" || status.startsWith("Erro")) app->quit();
    });
    heartbeat.start(16);
    app->exec();

    // The loop also ends on a status starting with "Erro", so the text is read again to tell the
    // two apart.
    const bool ok = lorv::LorvUpdaterAppTestPeer::lbl_status(*window)->text() == "Atualizacao concluida!";
    std::cout << fmt::format("WINDOW {:.3f} {:.3f} {} {} {}\n", static_cast<double>(clock.elapsed()) / 1000.0,
                             span->seconds(), peak_rss_kib(), worst_gap, ring_frames)
              << std::flush;
    // Ends the process here instead of returning to the caller. quick_exit runs no static
    // destructors, so the result line has to be flushed beforehand.
    std::quick_exit(ok ? 0 : 1);  // the window's background threads are daemons
}
