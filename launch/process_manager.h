#pragma once
#include <string>

namespace lorv {

class PlayAction;

// Ends running copies of the game client and passes Play's request to the launch.
class ProcessManager {
public:
    ProcessManager() = delete;

    // Ends at once every process of this user (on Windows, in this session) whose image name
    // is the client file's name, in any letter case; other accounts' copies are left running
    // and not counted. A failure to list the processes reaches the caller.
    static void kill_client();
    // ClientLauncher::launch.
    static bool launch_client();

private:
    // Play names the client it started, or could not start, in the status line.
    friend class PlayAction;
    friend struct ProcessManagerTestPeer;

    // The client file's name in its own letter case, or the empty text.
    static std::string _client_exe_basename();
};

}  // namespace lorv
