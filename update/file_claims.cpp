/*
 * Keeps a map from each claimed local file to the entry that holds it, so that clashes between
 * manifest entries show up before anything is downloaded. claim() reduces a path and its ".part"
 * name to keys, looks both up and records them only if both are free; refusal() words the clash it
 * returns.
 */
#include "update/file_claims.h"

#include <fmt/format.h>

#include <QString>

#include "update/safe_path.h"

namespace lorv {

namespace {

// Each segment without the dots and blanks that end it; a segment of nothing else stays.
std::string without_trailing_dots_and_blanks(std::string_view path) {
    std::string out;
    // The `<=` gives a path ending in "/" its last, empty segment, so the slash is kept. "dir.
    // /a.txt." becomes "dir/a.txt", while ".." stays.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        auto segment = path.substr(start, end - start);
        if (const auto kept = segment.find_last_not_of(". "); kept != std::string_view::npos)
            segment = segment.substr(0, kept + 1);
        if (start > 0) out += '/';
        out += segment;
        start = end + 1;
    }
    return out;
}

}  // namespace

FileClaims::FileClaims(std::string working_folder, platform::FileNameRules names)
    : working_folder_(std::move(working_folder)), names_(names) {}

std::optional<std::string> FileClaims::key(std::string_view path) const {
    auto resolved = resolved_path(path, working_folder_);
    if (!resolved) return std::nullopt;
    if (names_.drops_trailing_dots_and_blanks) resolved = without_trailing_dots_and_blanks(*resolved);
    // Folds by Unicode rules, so accented letters match across case too.
    if (names_.ignores_case) resolved = QString::fromUtf8(*resolved).toCaseFolded().toStdString();
    return resolved;
}

std::optional<FileClaims::Clash> FileClaims::claim(std::string_view path) {
    const auto file = key(path);
    if (!file) return std::nullopt;
    const auto temporary = key(std::string(path) + ".part");
    // Both lookups come before any insertion, so a clash leaves the map unchanged. After "a", the
    // path "a.part" is IsOthersTemporary; in the opposite order, "a" gets TemporaryIsOthers.
    if (const auto it = claimed_.find(*file); it != claimed_.end())
        return Clash{it->second.temporary ? Clash::Kind::IsOthersTemporary : Clash::Kind::SameFile,
                     it->second.path};
    if (temporary) {
        if (const auto it = claimed_.find(*temporary); it != claimed_.end())
            return Clash{it->second.temporary ? Clash::Kind::SameFile : Clash::Kind::TemporaryIsOthers,
                         it->second.path};
    }
    // Holds the path as the manifest spells it, not the key, because the refusal text quotes it.
    claimed_.emplace(*file, Holder{std::string(path), false});
    if (temporary) claimed_.emplace(*temporary, Holder{std::string(path), true});
    return std::nullopt;
}

std::string FileClaims::refusal(const Clash& clash) {
    switch (clash.kind) {
        case Clash::Kind::SameFile:
            return fmt::format("o mesmo arquivo que {}, que o manifest lista antes", clash.other);
        case Clash::Kind::IsOthersTemporary:
            return fmt::format("e o arquivo temporario de {}, que o manifest lista antes", clash.other);
        case Clash::Kind::TemporaryIsOthers:
            break;
    }
    return fmt::format("seu arquivo temporario seria {}, que o manifest lista antes", clash.other);
}

}  // namespace lorv
