/*
 * Chooses the working folder for a start through PATH and moves the process there.
 * enter_game_folder gathers the start folder and the environment, and game_folder_for decides from
 * what it is given, without touching the disk. The working folder is the shared state: after such
 * a start root_folder reads it, so it must be called after the move.
 */
#include "frame/game_folder.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "base/paths.h"
#include "frame/config.h"
#include "platform/platform.h"

namespace lorv {
namespace {

bool absolute_path(const char* text) { return text && *text == '/'; }

}  // namespace

std::optional<std::filesystem::path> user_game_folder(const char* xdg_data_home, const char* home) {
    if (absolute_path(xdg_data_home)) return u8path(xdg_data_home) / "lorvonline";
    // With XDG_DATA_HOME "data" and HOME "/home/u" this gives /home/u/.local/share/lorvonline.
    if (absolute_path(home)) return u8path(home) / ".local" / "share" / "lorvonline";
    return std::nullopt;
}

bool holds_game(const std::filesystem::path& folder) {
    std::error_code ec;
    // With `ec` a failed look does not throw: it counts as not there.
    return std::filesystem::exists(folder / u8path(Config::CONFIG_FILE()), ec) ||
           std::filesystem::is_directory(folder / u8path(Config::RUNTIME_DIR()), ec);
}

std::filesystem::path game_folder_for(const std::filesystem::path& start, bool start_holds_game,
                                      const std::optional<std::filesystem::path>& user_folder) {
    if (start_holds_game || !user_folder) return start;
    return *user_folder;
}

std::string enter_game_folder() {
    if (!platform::started_through_path()) return {};
    std::error_code ec;
    const auto start = std::filesystem::current_path(ec);
    if (ec) return {};  // no folder to start from: whatever opens a file reports it
    const auto chosen = game_folder_for(start, holds_game(start),
                                        user_game_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
    if (chosen == start) return {};
    try {
        // A relative runtime folder brings `chosen` into being as its parent, which the move below
        // needs.
        std::filesystem::create_directories(chosen / u8path(Config::RUNTIME_DIR()));
        std::filesystem::current_path(chosen);
    } catch (const std::filesystem::filesystem_error& e) {
        // Moving is the last step tried, so after a failure the process is still in `start`.
        return fmt::format("Pasta do jogo {} indisponivel ({}), usando {}", to_utf8(chosen),
                           e.code().message(), to_utf8(start));
    }
    return {};
}

std::filesystem::path root_folder() {
    if (platform::started_through_path()) return std::filesystem::current_path();
    return platform::executable_path().parent_path();
}

}  // namespace lorv
