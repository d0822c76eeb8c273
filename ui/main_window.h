#pragma once
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "launch/play_screen.h"
#include "net/http_session.h"
#include "news/news_client.h"
#include "ui/wrapped_label.h"
#include "update/status_sink.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lorv {

class BackgroundWork;
class CircularProgress;
class FocusRing;
class InstallLock;
class FullScreenButton;
class InfoLine;
class NewsPanel;
class ShimmerLabel;
class WindowStatusSink;

// The program's only window: header with the animated title, the progress ring with the
// status lines and Play on the left, the news on the right, the version in the footer.
// Its status operations may be called from any thread: each posts one action to the UI thread
// (WindowStatusSink). Its work away from the UI thread is BackgroundWork's, Play's press
// PlayAction's; the window is what they show themselves on.
class LorvUpdaterApp : public QWidget, private PlayScreen {
    Q_OBJECT
public:
    // Builds the window and has the news loader and the update run start on background
    // threads (unless told not to, for tests that drive the window themselves) once its first
    // frame is drawn, or WORK_START_AT_LATEST_MS after it is built when it is not drawn by then
    // (a window started minimised): their first moments (hashing the install on every core, the
    // first connections) would otherwise hold up that frame.
    // `folder_lock`: the install folder's lock the program holds, for the update runs.
    explicit LorvUpdaterApp(bool start_background_work = true,
                            std::shared_ptr<const InstallLock> folder_lock = {});
    ~LorvUpdaterApp() override;

    void toggle_fullscreen();
    void enter_fullscreen();
    void exit_fullscreen();

    // The status operations as one object that outlives the window, for background threads.
    std::shared_ptr<StatusSink> status_sink() const;

    // The colour of Play's border now.
    const QString& play_border() const { return play_border_; }

    // The minimum size, unless the screen has less room (then all the room it has).
    static constexpr int MIN_W = 700;
    static constexpr int MIN_H = 460;

    // The ring's side for a left panel `panel_height` pixels high inside its border, holding
    // an info line `info_height` pixels high and, when `retry_shown`, the retry button: the
    // ring's full size, unless that would leave the status less than one line of
    // `status_line` pixels; then smaller, down to RING_MIN.
    static int ring_side(int panel_height, int info_height, bool retry_shown, int status_line);
    static constexpr int RING_SIZE = 170;
    static constexpr int RING_MIN = 64;
    static constexpr int RETRY_W = 180;
    static constexpr int RETRY_H = 30;
    static constexpr int WORK_START_AT_LATEST_MS = 250;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct LorvUpdaterAppTestPeer;

    // The five status operations; callable from any thread.
    void _set_status(const std::string& text, StatusMeaning meaning = StatusMeaning::Plain);
    void _set_info(const std::string& text);
    void _set_progress(double ratio);
    void _set_circle_label(const std::string& label, StatusMeaning meaning = StatusMeaning::Plain);
    void _enable_play();

    void _render_news(const std::vector<NewsItem>& items);
    void _on_play();
    // Once a run has failed: "Tentar novamente" shown, with the focus (not once Play is enabled).
    void _offer_retry();
    // "Tentar novamente" and F5: the update again from its first step, when a failed run
    // offered it.
    void _retry_update();
    // "Verificar arquivos", and F5 once Play is enabled: a new run that hashes every file, when
    // no run is going. Play waits for its end.
    void _verify_files();
    // F5: the retry where it is offered, else the full check while the ring says READY.
    void _on_f5();
    // The status lines and the ring as at the start, for a new run.
    void _show_new_run();
    // Play's side of enable_play: the button enabled, with the focus, and its pulse started.
    void _show_play_enabled();
    void _start_btn_pulse();
    void _btn_pulse_step();

    // What Play shows itself on.
    void stop_pulse() override;
    void stop_shimmer() override;
    void stop_glow() override;
    void set_status(const std::string& text, Tone tone) override;
    void set_circle_label(const std::string& label, Tone tone) override;

    std::shared_ptr<HttpSession> session;
    int _btn_pulse_idx = 0;
    bool _btn_pulse_running = false;
    bool _is_fullscreen = false;

    FullScreenButton* btn_fs = nullptr;
    ShimmerLabel* lbl_title = nullptr;
    QLabel* lbl_subtitle = nullptr;
    CircularProgress* circle = nullptr;
    WrappedLabel* lbl_status = nullptr;
    WrappedLabel* lbl_info = nullptr;
    // Writes lbl_info: texts at once, progress figures once per frame.
    InfoLine* info_line = nullptr;
    QPushButton* btn_play = nullptr;
    QPushButton* btn_retry = nullptr;
    QPushButton* btn_verify = nullptr;
    bool game_started_ = false;  // Play started the game (the ring says RUNNING)
    QScrollArea* news_scroll = nullptr;
    QLabel* news_loading = nullptr;

    void _build_window();
    void _apply_window_icon();
    void _build_header();
    void _build_body();
    void _build_footer();
    void set_play_border(const QString& color);
    // Size and minimum size within the screen's free area, the window manager's frame included.
    void fit_to_screen();
    void _fit_ring();

    std::shared_ptr<WindowStatusSink> sink_;
    std::unique_ptr<BackgroundWork> work_;
    bool work_waits_ = false;  // for the first frame, to start
    void _start_work();
    QVBoxLayout* root_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* left_panel_ = nullptr;
    FocusRing* focus_ring_ = nullptr;
    bool screen_watched_ = false;
    NewsPanel* news_panel_ = nullptr;
    QString play_border_;
};

}  // namespace lorv
