#pragma once
// Runs build/bin/lorv-manifest as an operator would, for the tests of its command line.
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace lorv::test {

struct ToolOutcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs lorv-manifest in `cwd` with its standard output in a file (outside `cwd`).
inline ToolOutcome run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    TempDir out_dir;
    const auto out_file = out_dir / "stdout";
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$TOOL_STDOUT\"",
                                  bin_path("lorv-manifest").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool(argv, cwd, {{"TOOL_STDOUT", out_file.string()}});
    ToolOutcome o;
    o.code = tool.wait();
    o.err = tool.stderr_text();
    o.out = std::filesystem::exists(out_file) ? read_file(out_file) : "";
    return o;
}

}  // namespace lorv::test
