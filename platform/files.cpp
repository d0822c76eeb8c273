// The parts of the file layer that both systems share: how a setting's file name becomes a Place
// and a Place's names, the moves of an OpenFile, reading one whole.
#include <fmt/format.h>

#include <utility>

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

OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), mode_(other.mode_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    OpenFile taken(std::move(other));
    std::swap(handle_, taken.handle_);
    std::swap(path_, taken.path_);
    std::swap(mode_, taken.mode_);
    return *this;  // the file held before closes with `taken`
}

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

std::optional<std::vector<std::filesystem::path>> Place::names() const {
    std::vector<std::filesystem::path> names;
    for (const auto& part : relative) {
        // A separator at the start or the end of `relative` is no name.
        if (part.empty() || part == "." || part == part.root_directory()) continue;
        if (part == "..") return std::nullopt;
        names.push_back(part);
    }
    if (names.empty()) return std::nullopt;
    return names;
}

Place Place::in(const std::filesystem::path& folder, const std::filesystem::path& name) {
    const auto base = normal_folder(folder);
    const auto whole = (base / name).lexically_normal();  // an absolute name stands for itself
    const auto inside = whole.lexically_relative(base);
    if (!inside.empty() && inside != "." && *inside.begin() != ".." && inside.has_filename())
        return {base, inside};
    return of(whole);
}

std::filesystem::path Folder::path_of(const std::filesystem::path& name) const { return path_ / name; }

const std::filesystem::path& Folder::entry_name(const std::filesystem::path& name,
                                                const std::filesystem::path& folder) {
    if (name.empty() || name == "." || name == ".." || name != name.filename())
        throw OsError(std::make_error_code(std::errc::invalid_argument), "nao e um nome desta pasta",
                      folder / name);
    return name;
}

}  // namespace lorv::platform
