#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lorv {

// Whether a manifest path may be hashed or written: it is relative (no leading "/" or "\",
// no ":" anywhere, which rules out drive letters), and resolving its "." and ".." segments
// against `working_folder` lands strictly inside that folder. "\" and "/" both separate.
// Purely lexical: links on disk are not followed.
bool is_safe_path(std::string_view path, std::string_view working_folder);

// Where a safe path leads inside `working_folder`: its segments with "." and ".." resolved,
// joined by "/" ("a\.\b/../c" and "../lorv/a/c" in "/games/lorv" both give "a/c").
// nullopt when the path is not safe.
std::optional<std::string> resolved_path(std::string_view path, std::string_view working_folder);

// The same test against the process's working folder.
bool is_safe_path(std::string_view path);

// The local file a manifest path names, relative to the working folder, with "/" between
// segments ("a\b.dat" and "a/b.dat" are the same file).
std::filesystem::path local_path(std::string_view manifest_path);

}  // namespace lorv
