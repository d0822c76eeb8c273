#pragma once
#include <functional>

class QApplication;

namespace lorv {

// Calls `then` (posted, on the UI thread) when another program destroys one of the program's
// windows or boxes, which the toolkit would otherwise outlive without a window: X11 lets any
// client destroy any window. Linux: destroyed_window_x11.cpp. Windows: nothing to watch, a
// window there is destroyed only by its own thread (destroyed_window_win32.cpp).
void when_a_window_is_destroyed(QApplication& app, const std::function<void()>& then);

}  // namespace lorv
