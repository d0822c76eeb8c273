#pragma once
// A large download cut short (the launcher killed, the connection lost) is continued at the next
// run from its ".part": the bytes there are kept and the rest asked for with a Range request whose
// If-Range names the validator the first answer gave, so a file that changed on the store since
// comes whole instead. The whole file's MD5 decides, as always.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "net/http_session.h"

namespace lorv {

// Files smaller than this start again from empty: their ".part" costs little to fetch again.
inline constexpr std::uint64_t RESUME_MIN_BYTES = 1ULL << 20;

// The validator of an answer for If-Range: its ETag when it is a strong one (a weak one may not
// stand in If-Range), else its Last-Modified; nothing when it has neither.
std::optional<std::string> validator_of(const Response& head);

// The validators of the large downloads under way, by manifest path, kept in the install
// folder's RESUME_FILE (update/path_rules.h), each change written in one step. Failures to read
// or write it only cost a resume: they are logged and never fail a download. Safe to use from
// several threads.
class PartValidators {
public:
    // Reads the record of `install_folder`; an empty one when there is none or it is unreadable.
    explicit PartValidators(std::filesystem::path install_folder);

    std::optional<std::string> of(std::string_view path) const;
    void record(std::string_view path, const std::string& validator);
    void forget(std::string_view path);
    // Forgets every path `wanted` does not hold: a ".part" that no download of this run continues
    // has gone (removed once its file was current) or will be started afresh.
    void keep_only(const std::set<std::string, std::less<>>& wanted);

private:
    void save();  // with mutex_ held

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> validators_;
};

}  // namespace lorv
