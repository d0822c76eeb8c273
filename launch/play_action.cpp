#include "launch/play_action.h"

#include <fmt/format.h>

#include "launch/process_manager.h"

namespace lorv {

void PlayAction::press(PlayScreen& screen) {
    screen.stop_pulse();
    try {
        screen.stop_shimmer();
    } catch (...) {
        // The title only decorates: Play goes on without it.
    }
    screen.stop_glow();
    const bool started = ProcessManager::launch_client();
    // Looked up after the launch, which lists the runtime folder again: the file's own name.
    auto name = ProcessManager::_client_exe_basename();
    if (name.empty()) name = "client";
    if (!started) {
        screen.set_status(fmt::format("Nao foi possivel iniciar\n{}", name), PlayScreen::Tone::Failure);
        return;
    }
    screen.set_status(fmt::format("{} em execucao.\nO updater pode ser fechado.", name),
                      PlayScreen::Tone::Success);
    try {
        screen.set_circle_label("RUNNING", PlayScreen::Tone::Success);
    } catch (...) {
        // The status line has said it already.
    }
}

}  // namespace lorv
