#pragma once
// The game's folders for a launcher started through PATH: the installed one, whose own folder
// (under /opt, the player's to read only) cannot hold the game it updates.
#include <filesystem>
#include <optional>
#include <string>

namespace lorv {

// The per-user game folder: "lorvonline" in $XDG_DATA_HOME, or in $HOME/.local/share when that
// is unset, empty or relative (the XDG base directories ignore a relative one). None when HOME
// is no absolute path either.
std::optional<std::filesystem::path> user_game_folder(const char* xdg_data_home, const char* home);

// Whether `folder` holds a game: the override file or the runtime folder is there.
bool holds_game(const std::filesystem::path& folder);

// The working folder of a launcher started through PATH in `start`: `start` when it holds a
// game, otherwise the per-user folder, when there is one.
std::filesystem::path game_folder_for(const std::filesystem::path& start, bool start_holds_game,
                                      const std::optional<std::filesystem::path>& user_folder);

// Run first, before anything resolves a path against the working folder: a launcher started
// through PATH moves into its game folder, made with its runtime folder when new. A start by a
// path to the program (and every start on Windows) keeps the folder it was started in. Never
// fails: returns why the per-user folder could not be used, or the empty text.
std::string enter_game_folder();

// The root folder, below which the runtime folder lies: the executable's own folder; for a
// launcher started through PATH, the working folder, the game's. Throws platform::OsError.
std::filesystem::path root_folder();

}  // namespace lorv
