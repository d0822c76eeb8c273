#pragma once
#include <string>

namespace lorv {

// How the update run reports to the player. The main window implements it; every operation
// may be called from any thread and returns at once. An empty colour means "none".
class StatusSink {
public:
    virtual ~StatusSink() = default;

    virtual void set_status(const std::string& text, const std::string& color = {}) = 0;
    virtual void set_info(const std::string& text) = 0;
    virtual void set_progress(double ratio) = 0;
    virtual void set_circle_label(const std::string& label, const std::string& color = {}) = 0;
    virtual void enable_play() = 0;
};

}  // namespace lorv
