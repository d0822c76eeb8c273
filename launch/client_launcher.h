#pragma once
#include <optional>
#include <string>

#include "platform/platform.h"

namespace lorv {

// Finds the game client in the runtime folder and starts it with a fresh session token,
// handed over twice: on its command line and in the session file beside it.
class ClientLauncher {
public:
    ClientLauncher() = delete;

    // The first name in the runtime folder, by code points, that ends in ".exe" in any
    // letter case, joined to the folder; the empty text (and an error line) when none.
    static std::string resolve_exe();

    // Starts the client as a direct child with a new token. False (and a log line) when it
    // could not be started; the session file is removed then.
    static bool launch();
    // Removes the session file if a launch wrote one, and forgets it; never fails.
    static void cleanup_session() noexcept;
    // Removes a session file left by a launcher that did not reach its end (killed, say),
    // and logs "Sessao anterior removida: {path}"; never fails. Called at start, by the only
    // copy running.
    static void remove_stale_session() noexcept;

private:
    friend struct ClientLauncherTestPeer;

    // The root folder: the program's own folder, or the game folder of a launcher started
    // through PATH (frame/game_folder.h).
    static std::string _root_dir();
    // RUNTIME_DIR resolved against the root folder (an absolute one unchanged).
    static std::string _runtime_dir();
    // Writes the token as the whole content of the session file, readable by its owner
    // only, forced to disk and hidden, remembers its path and returns it. Throws on failure.
    static std::string _write_session_file(const std::string& token);
    // The session file, with nothing below the root folder followed (see platform::Place).
    static platform::Place _session_place();

    // The session file a launch wrote, until cleanup_session removes it. Main thread only.
    static std::optional<std::string> _session_file_path;
};

// 32 bytes from the system's secure random source as 64 lower-case hexadecimal digits.
std::string make_session_token();

}  // namespace lorv
