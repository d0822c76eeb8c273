#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lorv::platform {

enum class ArgQuoting {
    WhenNeeded,  // only an empty argument or one holding a blank or a tab
    Always,      // every argument, as the elevated restart passes them on
};

// One argument as the Windows C runtime (and CommandLineToArgvW) reads it back unchanged:
// enclosed in double quotes when `quoting` asks for it, a double quote inside escaped with
// a backslash, and backslashes doubled where they stand before a double quote.
std::string quote_argument(std::string_view arg, ArgQuoting quoting = ArgQuoting::WhenNeeded);

// The arguments quoted one by one and joined by single blanks: a Windows command line.
std::string join_arguments(const std::vector<std::string>& args, ArgQuoting quoting = ArgQuoting::WhenNeeded);

}  // namespace lorv::platform
