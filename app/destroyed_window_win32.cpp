// On Windows only the thread that made a window can destroy it: there is nothing to watch.
#include "app/destroyed_window.h"

namespace lorv {

void when_a_window_is_destroyed(QApplication&, const std::function<void()>&) {}

}  // namespace lorv
