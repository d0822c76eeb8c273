#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/ui_thread.h"
#include "update/status_sink.h"

namespace lorv {

class CircularProgress;
class InfoLine;
class WrappedLabel;

// The window's status operations as an object that background threads may keep after the
// window is gone: each call posts one action to the UI thread and returns at once; the actions
// run in the order posted, and one whose window has been destroyed does nothing. It shows what
// a status means in the theme's colours.
class WindowStatusSink : public StatusSink {
public:
    // What the status operations change. The widgets and the action belong to the window; the
    // action runs on the UI thread.
    struct Parts {
        WrappedLabel* status;
        InfoLine* info;
        CircularProgress* ring;
        // Play's side of enable_play: the button enabled, with the focus and its pulse.
        std::function<void()> enable_play_button;
    };

    WindowStatusSink(QWidget& window, Parts parts);

    void set_status(const std::string& text, StatusMeaning meaning) override;
    // The status line's tooltip: which files failed and why.
    void set_status_details(const std::string& text) override;
    void set_info(const std::string& text) override;
    void set_info_figures(const InfoFigures& figures) override;
    void set_progress(double ratio) override;
    void set_circle_label(const std::string& label, StatusMeaning meaning) override;
    void enable_play() override;

    // Runs `action` on the UI thread, unless the window is gone by then. False when the UI
    // takes no more posts (its event loop has ended).
    template <class Action>
    bool post(Action action) {
        // The widgets and the window's actions live exactly as long as the window.
        return UiThread::post([window = window_, action = std::move(action)] {
            if (window) action();
        });
    }

private:
    QPointer<QWidget> window_;  // dereferenced on the UI thread only
    Parts parts_;
};

}  // namespace lorv
