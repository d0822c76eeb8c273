#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "news/news_client.h"
#include "ui/wrapped_label.h"
#include "update/http_session.h"
#include "update/status_sink.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lorv {

class CircularProgress;
class InfoLine;
class NewsPanel;
class ShimmerLabel;

// The program's only window: header with the animated title, the progress ring with the
// status lines and Play on the left, the news on the right, the version in the footer.
// Its status operations may be called from any thread: each posts one action to the UI thread,
// which shows what a status means in the theme's colours.
class LorvUpdaterApp : public QWidget {
    Q_OBJECT
public:
    // Builds the window and, as its last acts, starts the news loader and the update run on
    // background threads (unless told not to, for tests that drive the window themselves).
    explicit LorvUpdaterApp(bool start_background_work = true);
    ~LorvUpdaterApp() override;

    void toggle_fullscreen();
    void enter_fullscreen();
    void exit_fullscreen();

    // The status operations as one object that outlives the window, for background threads.
    std::shared_ptr<StatusSink> status_sink() const;

    // The colour of Play's border now.
    const QString& play_border() const { return play_border_; }

    // The minimum size, fixed.
    static constexpr int MIN_W = 700;
    static constexpr int MIN_H = 460;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Sink;
    friend struct LorvUpdaterAppTestPeer;

    // The five status operations; callable from any thread.
    void _set_status(const std::string& text, StatusMeaning meaning = StatusMeaning::Plain);
    void _set_info(const std::string& text);
    void _set_progress(double ratio);
    void _set_circle_label(const std::string& label, StatusMeaning meaning = StatusMeaning::Plain);
    void _enable_play();

    void _render_news(const std::vector<NewsItem>& items);
    void _on_play();
    void _start_btn_pulse();
    void _btn_pulse_step();

    std::shared_ptr<HttpSession> session;
    int _btn_pulse_idx = 0;
    bool _btn_pulse_running = false;
    bool _is_fullscreen = false;

    QPushButton* btn_fs = nullptr;
    ShimmerLabel* lbl_title = nullptr;
    QLabel* lbl_subtitle = nullptr;
    CircularProgress* circle = nullptr;
    WrappedLabel* lbl_status = nullptr;
    WrappedLabel* lbl_info = nullptr;
    // Writes lbl_info: texts at once, progress figures once per frame.
    InfoLine* info_line = nullptr;
    QPushButton* btn_play = nullptr;
    QScrollArea* news_scroll = nullptr;
    QLabel* news_loading = nullptr;

    // The news loader's body, on its own thread: fetch, then one post of the rendering.
    static void _load_news(std::shared_ptr<HttpSession> session, const std::shared_ptr<Sink>& sink);

    void _build_window();
    void _apply_window_icon();
    void _build_header();
    void _build_body();
    void _build_footer();
    void set_play_border(const QString& color);

    std::shared_ptr<Sink> sink_;
    QVBoxLayout* root_ = nullptr;
    QWidget* header_ = nullptr;
    NewsPanel* news_panel_ = nullptr;
    QString play_border_;
};

}  // namespace lorv
