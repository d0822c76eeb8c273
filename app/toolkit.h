#pragma once
#include <array>
#include <optional>
#include <string>

class QApplication;

namespace lorv {

// The GUI toolkit, started when the program first needs it (the refusal box or the window),
// not at load: an elevated restart needs none, and a toolkit that cannot start is a failure
// the entry reports after its first lines are in the log.
class Toolkit {
public:
    explicit Toolkit(std::string program_name) : program_name_(std::move(program_name)) {}
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    // Starts the toolkit once and returns its application object, which is never destroyed:
    // the dark appearance, a guard that keeps a failing event handler from ending the loop,
    // and the quit signals (SIGINT, SIGTERM, SIGHUP) or a window destroyed by another program
    // closing every window, modal boxes included. The toolkit is given the
    // program's name alone: the program reads no options, and the toolkit none of its own.
    // Throws Error when it cannot start here (no display, or one that does not answer), each
    // time it is asked.
    QApplication& start();

private:
    std::string program_name_;
    int argc_ = 1;
    std::array<char*, 2> argv_{};
    QApplication* app_ = nullptr;
    std::optional<std::string> failure_;
};

}  // namespace lorv
