// The parts of the file layer that need no system call: how a setting's file name becomes a
// Place, and the program's own refusals.
#include <fmt/format.h>

#include "base/paths.h"
#include "platform/platform.h"

namespace lorv::platform {
namespace {

// "/games/lorv/" and "/games/lorv" name one folder; lexical comparisons need the second form.
std::filesystem::path normal_folder(const std::filesystem::path& folder) {
    auto normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

OsError::OsError(std::error_code code, const std::string& reason, const std::filesystem::path& path,
                 std::source_location where)
    : Error(fmt::format("{}: {}", reason, to_utf8(path)), where), code_(code), reason_(reason) {}

std::string OpenFile::read_all(std::size_t limit) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const auto n = read_some(buffer);
        if (n == 0) return text;
        if (text.size() + n > limit)
            throw OsError(std::make_error_code(std::errc::file_too_large),
                          fmt::format("maior que {} bytes", limit), path_);
        text.append(buffer, n);
    }
}

Place Place::of(const std::filesystem::path& path) {
    const auto normal = path.lexically_normal();
    return {normal.parent_path(), normal.filename()};
}

Place Place::in(const std::filesystem::path& folder, const std::filesystem::path& name) {
    const auto base = normal_folder(folder);
    const auto whole = (base / name).lexically_normal();  // an absolute name stands for itself
    const auto inside = whole.lexically_relative(base);
    if (!inside.empty() && inside != "." && *inside.begin() != ".." && inside.has_filename())
        return {base, inside};
    return of(whole);
}

const std::filesystem::path& Folder::entry_name(const std::filesystem::path& name,
                                                const std::filesystem::path& folder) {
    if (name.empty() || name == "." || name == ".." || name != name.filename())
        throw OsError(std::make_error_code(std::errc::invalid_argument), "nao e um nome desta pasta",
                      folder / name);
    return name;
}

}  // namespace lorv::platform
