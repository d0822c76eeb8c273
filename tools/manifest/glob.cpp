/*
 * Matches "/"-separated paths against glob patterns and decides from a list of them what is left
 * out. glob_match() decodes both texts to code points and hands them to a recursive matcher, which
 * tries the lengths a star may take. ExcludeList::add() turns a pattern into a glob and two flags
 * once; excludes() then tests the folders along a path from the top down, and the path itself
 * last.
 */
#include "tools/manifest/glob.h"

#include <algorithm>

#include "base/text.h"

namespace lorv::tools {
namespace {

using Text = std::u32string_view;

// Parses the set "[...]" that starts at p[at] and tests c against it. Returns the index after
// its "]", or npos when the set is not closed (the "[" is then an ordinary character). A "]"
// right after "[" or "[!" belongs to the set.
std::size_t match_set(Text p, std::size_t at, char32_t c, bool& matched) {
    std::size_t i = at + 1;
    const bool negated = i < p.size() && (p[i] == U'!' || p[i] == U'^');
    if (negated) ++i;
    // Remembered so that a "]" here is a member, not the end: "[]a]" holds "]" and "a".
    const std::size_t first = i;
    bool hit = false;
    while (i < p.size()) {
        if (p[i] == U']' && i > first) {
            // A set does not match "/", not even a negated one: "[!a]" must stay within a folder
            // name.
            matched = hit != negated && c != U'/';
            return i + 1;
        }
        const char32_t low = p[i];
        char32_t high = low;
        // "a-z" is a range; in "[a-]" the "-" comes right before the "]" and stands for itself.
        if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
            high = p[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (low <= c && c <= high) hit = true;
    }
    return Text::npos;
}

bool match_from(Text p, std::size_t pi, Text s, std::size_t si) {
    while (pi < p.size()) {
        const char32_t c = p[pi];
        if (c == U'*') {
            const bool at_segment_start = pi == 0 || p[pi - 1] == U'/';
            std::size_t after = pi;
            while (after < p.size() && p[after] == U'*') ++after;
            if (after - pi >= 2) {
                // "**/" may stand for no folder at all.
                if (at_segment_start && after < p.size() && p[after] == U'/' &&
                    match_from(p, after + 1, s, si))
                    return true;
                for (std::size_t k = si; k <= s.size(); ++k)
                    if (match_from(p, after, s, k)) return true;
                return false;
            }
            for (std::size_t k = si; k <= s.size(); ++k) {
                if (match_from(p, after, s, k)) return true;
                // The rest was tried at this "/" first, so "*" can end right before it but not
                // cross it: "*.log" fails on "a/b.log".
                if (k < s.size() && s[k] == U'/') break;
            }
            return false;
        }
        if (si >= s.size()) return false;
        if (c == U'?') {
            if (s[si] == U'/') return false;
            ++pi, ++si;
            continue;
        }
        if (c == U'[') {
            bool matched = false;
            const auto next = match_set(p, pi, s[si], matched);
            if (next != Text::npos) {
                if (!matched) return false;
                pi = next, ++si;
                continue;
            }
        }
        // Also reached by a "[" without its "]"; a "\" that ends the pattern stands for itself.
        char32_t literal = c;
        if (c == U'\\' && pi + 1 < p.size()) literal = p[++pi];
        if (literal != s[si]) return false;
        ++pi, ++si;
    }
    return si == s.size();
}

std::string_view last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
    const auto p = decode_utf8(pattern);
    const auto s = decode_utf8(path);
    return match_from(p, 0, s, 0);
}

void ExcludeList::add(std::string pattern) {
    Pattern p;
    while (pattern.size() > 1 && pattern.back() == '/') {
        pattern.pop_back();
        p.folders_only = true;
    }
    // Tested after the trailing "/" is cut and before the leading one is: "logs/" stays a name
    // pattern for any depth, while "/logs" is tied to the top.
    p.anchored = pattern.find('/') != std::string::npos;
    // "/x" and "./x" both name x at the folder's top.
    while (pattern.starts_with('/') || pattern.starts_with("./")) pattern.erase(0, pattern[0] == '/' ? 1 : 2);
    p.glob = std::move(pattern);
    patterns_.push_back(std::move(p));
}

bool ExcludeList::matches(const Pattern& p, std::string_view path, std::string_view name,
                          bool is_folder) const {
    if (p.folders_only && !is_folder) return false;
    return glob_match(p.glob, p.anchored ? path : name);
}

bool ExcludeList::excludes(std::string_view path, bool is_folder) const {
    if (patterns_.empty()) return false;
    // Each folder along the path, then the path itself.
    for (std::size_t end = path.find('/'); end != std::string_view::npos; end = path.find('/', end + 1)) {
        const auto folder = path.substr(0, end);
        for (const auto& p : patterns_)
            if (matches(p, folder, last_segment(folder), true)) return true;
    }
    // Only here does is_folder count, since what was tested above is a folder anyway: "logs/"
    // leaves out "logs/a.txt" but not a file named "logs".
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const Pattern& p) { return matches(p, path, last_segment(path), is_folder); });
}

}  // namespace lorv::tools
