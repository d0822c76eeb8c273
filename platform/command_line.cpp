#include "platform/command_line.h"

namespace lorv::platform {

std::string quote_argument(std::string_view arg, ArgQuoting quoting) {
    const bool quoted =
        quoting == ArgQuoting::Always || arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (quoted) out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n backslashes and \" read back as n backslashes and a literal quote.
            out.append(2 * backslashes + 1, '\\');
        } else {
            // Backslashes not followed by a quote are taken literally.
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote the backslashes must be doubled, or it would be escaped.
    out.append(quoted ? 2 * backslashes : backslashes, '\\');
    if (quoted) out += '"';
    return out;
}

std::string join_arguments(const std::vector<std::string>& args, ArgQuoting quoting) {
    std::string out;
    for (const auto& arg : args) {
        if (&arg != &args.front()) out += ' ';
        out += quote_argument(arg, quoting);
    }
    return out;
}

}  // namespace lorv::platform
