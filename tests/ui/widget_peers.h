#pragma once
// The tests' way into what the widgets keep to themselves: each peer is the friend its class
// names, and passes calls straight through. Tests drive the timer chains by hand with them
// and look at the window's parts.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/circular_progress.h"
#include "ui/full_screen_button.h"
#include "ui/main_window.h"
#include "ui/news/news_card.h"
#include "ui/shimmer_label.h"
#include "ui/wrapped_label.h"

namespace lorv {

struct LorvUpdaterAppTestPeer {
    using Window = LorvUpdaterApp;
    static void _set_info(Window& w, const std::string& text) { w._set_info(text); }
    static void _set_progress(Window& w, double ratio) { w._set_progress(ratio); }
    static void _enable_play(Window& w) { w._enable_play(); }
    static void _render_news(Window& w, const std::vector<NewsItem>& items) { w._render_news(items); }
    static void _on_play(Window& w) { w._on_play(); }
    static void _btn_pulse_step(Window& w) { w._btn_pulse_step(); }
    static void _offer_retry(Window& w) { w._offer_retry(); }
    static void _on_f5(Window& w) { w._on_f5(); }
    // What Play's action says on the window once it started the game.
    static void set_circle_label(Window& w, const std::string& label) {
        w.set_circle_label(label, PlayScreen::Tone::Success);
    }

    // These two return references to the members, so a test can set the pulse's index and flag as
    // well as read them; is_fullscreen below returns a copy.
    static int& btn_pulse_idx(Window& w) { return w._btn_pulse_idx; }
    static bool& btn_pulse_running(Window& w) { return w._btn_pulse_running; }
    static bool is_fullscreen(const Window& w) { return w._is_fullscreen; }
    // Handing out a reference adds no owner, so looking at the session leaves its use count
    // unchanged.
    static const std::shared_ptr<HttpSession>& session(const Window& w) { return w.session; }

    static FullScreenButton* btn_fs(const Window& w) { return w.btn_fs; }
    static ShimmerLabel* lbl_title(const Window& w) { return w.lbl_title; }
    static CircularProgress* circle(const Window& w) { return w.circle; }
    static WrappedLabel* lbl_status(const Window& w) { return w.lbl_status; }
    static WrappedLabel* lbl_info(const Window& w) { return w.lbl_info; }
    static QPushButton* btn_play(const Window& w) { return w.btn_play; }
    static QPushButton* btn_retry(const Window& w) { return w.btn_retry; }
    static QPushButton* btn_verify(const Window& w) { return w.btn_verify; }
    static QScrollArea* news_scroll(const Window& w) { return w.news_scroll; }
    static QLabel* news_loading(const Window& w) { return w.news_loading; }
};

// Each call performs one step at once. The highlight falls by 5 degrees per glow step, so 315
// means nine steps from 360.
struct CircularProgressTestPeer {
    static void _animate_step(CircularProgress& ring) { ring._animate_step(); }
    static void _glow_step(CircularProgress& ring) { ring._glow_step(); }
};

struct ShimmerLabelTestPeer {
    static void _step(ShimmerLabel& label) { label._step(); }
    static QString _interp(const ShimmerLabel& label, double t) { return label._interp(t); }
    // Like the two colour conversions below, this calls a static member and needs no label;
    // _interp and _char_color do.
    static double _intensity(double d, double shine_width) {
        return ShimmerLabel::_intensity(d, shine_width);
    }
    static QString _char_color(const ShimmerLabel& label, int i) { return label._char_color(i); }
    static std::array<int, 3> _hex_to_rgb(const QString& color) { return ShimmerLabel::_hex_to_rgb(color); }
    static QString _rgb_to_hex(int r, int g, int b) { return ShimmerLabel::_rgb_to_hex(r, g, b); }
};

// The width is an argument, so a test can choose one without resizing the card.
struct NewsCardTestPeer {
    static void _on_enter(NewsCard& card) { card._on_enter(); }
    static void _on_leave(NewsCard& card) { card._on_leave(); }
    static void _on_configure(NewsCard& card, int width) { card._on_configure(width); }
    static void _do_reflow(NewsCard& card, int width) { card._do_reflow(width); }
};

}  // namespace lorv
