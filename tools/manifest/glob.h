#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lorv::tools {

// Whether a "/"-separated path matches a glob pattern as shells and .gitignore read them:
// "*" is any run of characters within one folder name, "?" one character (not "/"),
// "[abc]", "[a-z]" and "[!a]" one character of a set, "**" any run that may cross folders
// ("a/**/b" also matches "a/b"), and "\" takes the next character literally. Characters
// are UTF-8 code points, not bytes.
bool glob_match(std::string_view pattern, std::string_view path);

// The files a manifest leaves out, given as glob patterns:
// - a pattern without "/" is tried against every name along the path ("*.log", ".git");
// - a pattern with "/" is tried against the whole path from the folder's top (a leading "/"
//   or "./" is allowed and ignored: "/runtime/cache");
// - a trailing "/" makes a pattern match folders only ("logs/");
// - leaving out a folder leaves out everything inside it.
class ExcludeList {
public:
    void add(std::string pattern);
    bool empty() const { return patterns_.empty(); }

    // Whether `path` (relative, "/"-separated) or one of the folders holding it is left out.
    // `is_folder` tells what the last segment is.
    bool excludes(std::string_view path, bool is_folder = false) const;

private:
    struct Pattern {
        std::string glob;
        bool anchored = false;      // held a "/": matched against the whole path
        bool folders_only = false;  // ended with "/"
    };
    bool matches(const Pattern& p, std::string_view path, std::string_view name, bool is_folder) const;

    std::vector<Pattern> patterns_;
};

}  // namespace lorv::tools
