#pragma once

namespace lorv {

// Finds and starts the game client (filled in with the launch handshake).
class ClientLauncher {
public:
    ClientLauncher() = delete;

    // Removes the session file if a launch wrote one; never fails.
    static void cleanup_session();
};

}  // namespace lorv
