#pragma once

#include "launch/play_screen.h"

namespace lorv {

// Pressing Play: the idle animations stop, the client starts through the launch handshake, and
// the outcome is shown on the screen. Play stays enabled; each press starts the client again,
// with a new session token. UI thread only: the launch runs on it.
class PlayAction {
public:
    PlayAction() = delete;

    static void press(PlayScreen& screen);
};

}  // namespace lorv
