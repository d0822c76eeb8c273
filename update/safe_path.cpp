#include "update/safe_path.h"

#include <algorithm>
#include <vector>

#include "base/paths.h"

namespace lorv {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Applies the segments of `path` to `stack`: "" and "." stay put, ".." climbs (never above
// the root, as the file system does it).
void apply_segments(std::string_view path, std::vector<std::string_view>& stack) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(start), path.end(), is_separator) -
                   path.begin();
        const auto segment = path.substr(start, static_cast<std::size_t>(end) - start);
        if (segment == "..") {
            if (!stack.empty()) stack.pop_back();
        } else if (!segment.empty() && segment != ".") {
            stack.push_back(segment);
        }
        start = static_cast<std::size_t>(end) + 1;
    }
}

}  // namespace

std::optional<std::string> resolved_path(std::string_view path, std::string_view working_folder) {
    if (working_folder.empty()) return std::nullopt;  // no folder known: nothing can be inside it
    if (path.empty() || is_separator(path.front())) return std::nullopt;
    if (path.find(':') != std::string_view::npos) return std::nullopt;
    // The operating system would end the name at a NUL, so the checked and the opened path
    // would differ.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;

    std::vector<std::string_view> base;
    apply_segments(working_folder, base);
    std::vector<std::string_view> resolved = base;
    apply_segments(path, resolved);
    if (resolved.size() <= base.size() || !std::equal(base.begin(), base.end(), resolved.begin()))
        return std::nullopt;
    std::string inside;
    for (auto segment = resolved.begin() + static_cast<std::ptrdiff_t>(base.size());
         segment != resolved.end(); ++segment) {
        if (!inside.empty()) inside += '/';
        inside += *segment;
    }
    return inside;
}

bool is_safe_path(std::string_view path, std::string_view working_folder) {
    return resolved_path(path, working_folder).has_value();
}

bool is_safe_path(std::string_view path) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return false;
    return is_safe_path(path, to_utf8(cwd));
}

std::filesystem::path local_path(std::string_view manifest_path) {
    std::string p(manifest_path);
    std::replace(p.begin(), p.end(), '\\', '/');
    return u8path(p);
}

}  // namespace lorv
