#pragma once
#include <string>

#include "update/format.h"

namespace lorv {

// What a status says, which the window shows in its own colours. The engine never names a
// colour: it says that something went well or failed, and the window decides how that looks.
enum class StatusMeaning {
    Plain,     // nothing to stress: a status in the main text colour, a caption in the ring's colour as it is
    Progress,  // work under way
    Success,
    Failure,
};

// How the update run reports to the player. The main window implements it; every operation
// may be called from any thread and returns at once.
class StatusSink {
public:
    virtual ~StatusSink() = default;

    virtual void set_status(const std::string& text, StatusMeaning meaning = StatusMeaning::Plain) = 0;
    // The status at more length, for whoever asks (the window's tooltip on the status line):
    // which files failed and why. Empty for nothing more to say.
    virtual void set_status_details(const std::string& /*text*/) {}
    virtual void set_info(const std::string& text) = 0;
    // The info line from figures. A sink that draws may write the text only when it draws;
    // one that does not gets the text at once.
    virtual void set_info_figures(const InfoFigures& figures) { set_info(figures.text()); }
    virtual void set_progress(double ratio) = 0;
    virtual void set_circle_label(const std::string& label, StatusMeaning meaning = StatusMeaning::Plain) = 0;
    virtual void enable_play() = 0;
};

}  // namespace lorv
