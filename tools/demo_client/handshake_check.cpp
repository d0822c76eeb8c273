/*
 * Judges from facts gathered beforehand whether the program was started by the launcher, with no
 * system access of its own. judge_handshake() adds one entry each for token, session file and
 * parent, and goes on after a failure, so the verdict lists all three. Acceptance, headline and
 * report text are all derived from that list.
 */
#include "tools/demo_client/handshake_check.h"

#include <fmt/format.h>

#include <algorithm>

namespace lorv::tools {
namespace {

constexpr std::string_view TOKEN_ARG = "--lorv-token=";

bool is_token(const std::string& s) {
    // Upper-case digits are refused too, so a token has one spelling and can be compared as plain
    // text.
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The token is a one-time secret: only its start is shown.
std::string shown(const std::string& token) { return token.substr(0, 8) + "..."; }

}  // namespace

HandshakeVerdict judge_handshake(const HandshakeFacts& facts) {
    HandshakeVerdict v;
    std::vector<std::string> tokens;
    for (const auto& a : facts.args)
        if (a.starts_with(TOKEN_ARG)) tokens.push_back(a.substr(TOKEN_ARG.size()));

    // Exactly one token counts: even the same token given twice is refused. A false token_ok also
    // ends the session condition below before front() is reached on an empty list.
    const bool token_ok = tokens.size() == 1 && is_token(tokens.front());
    if (tokens.empty())
        v.checks.push_back({false, "no --lorv-token= argument on the command line"});
    else if (tokens.size() > 1)
        v.checks.push_back(
            {false, fmt::format("{} --lorv-token= arguments on the command line", tokens.size())});
    else if (!token_ok)
        v.checks.push_back({false, "the token on the command line is not 64 lower-case hexadecimal digits"});
    else
        v.checks.push_back({true, fmt::format("token on the command line: {}", shown(tokens.front()))});

    // The comparison is exact: a session file with a line break after the token fails.
    if (!facts.session)
        v.checks.push_back({false, fmt::format("no session file {} in the working folder", SESSION_FILE)});
    else if (!token_ok || *facts.session != tokens.front())
        v.checks.push_back(
            {false, fmt::format("the session file {} does not hold that token", SESSION_FILE)});
    else
        v.checks.push_back({true, fmt::format("the session file {} holds the same token", SESSION_FILE)});

    // Windows names the image with its extension.
    if (facts.parent_name == LAUNCHER_NAME || facts.parent_name == std::string(LAUNCHER_NAME) + ".exe")
        v.checks.push_back({true, fmt::format("started by {} (pid {})", LAUNCHER_NAME, facts.parent_pid)});
    else
        v.checks.push_back(
            {false, fmt::format("the parent process (pid {}) is {}, not {}", facts.parent_pid,
                                facts.parent_name.empty() ? "unknown" : "\"" + facts.parent_name + "\"",
                                LAUNCHER_NAME)});
    return v;
}

bool HandshakeVerdict::accepted() const {
    // all_of is true for an empty list, so without the first test a verdict holding no checks
    // would count as accepted.
    return !checks.empty() &&
           std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.passed; });
}

std::string HandshakeVerdict::headline() const {
    return accepted() ? "Handshake accepted: started by the launcher."
                      : "Handshake refused: not a launcher start.";
}

std::string HandshakeVerdict::report() const {
    std::string out = headline() + "\n";
    for (const auto& c : checks) out += fmt::format("  [{}] {}\n", c.passed ? "ok" : "FAILED", c.text);
    return out;
}

}  // namespace lorv::tools
