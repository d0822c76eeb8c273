#pragma once
#include <string>

namespace lorv {

// What Play shows itself on: the window implements it. Play says whether an outcome went well
// or not; the screen decides how that looks. Called on the UI thread.
class PlayScreen {
public:
    enum class Tone { Success, Failure };

    virtual ~PlayScreen() = default;

    // The idle animations: Play's border pulse ends at its next step and keeps the colour it
    // has then; the title's shimmer stops; the ring's glow goes at once.
    virtual void stop_pulse() = 0;
    virtual void stop_shimmer() = 0;
    virtual void stop_glow() = 0;
    // The status line, and the ring's caption and colour.
    virtual void set_status(const std::string& text, Tone tone) = 0;
    virtual void set_circle_label(const std::string& label, Tone tone) = 0;
};

}  // namespace lorv
