#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorv::tools {

// What a started client can see of its own start.
struct HandshakeFacts {
    std::vector<std::string> args;       // the command line after the program's name
    std::optional<std::string> session;  // the session file's content; nullopt when missing
    std::int64_t parent_pid = 0;
    std::string parent_name;  // base name of the parent's executable; empty when unknown
};

struct HandshakeCheck {
    bool passed = false;
    std::string text;
};

// The client's three checks of the launch handshake: a well-formed token on the command
// line, the same token in the session file, and the launcher as the parent process.
struct HandshakeVerdict {
    std::vector<HandshakeCheck> checks;

    bool accepted() const;
    std::string headline() const;
    // The headline and one line per check, for the terminal.
    std::string report() const;
};

inline constexpr const char* LAUNCHER_NAME = "LorvOnline";
inline constexpr const char* SESSION_FILE = ".lorv_session";

HandshakeVerdict judge_handshake(const HandshakeFacts& facts);

}  // namespace lorv::tools
