/*
 * Turns manifest paths into one canonical spelling inside the working folder, and uses it to
 * refuse unsafe, clashing or uninstallable names. resolved_path does the lexical work, and
 * claim_key adds the system's rules on letter case and trailing characters. FileClaims hashes
 * those keys into an open-addressing table, where an accepted path holds one key for its file and
 * one for its temporary file. The launcher's own files are claimed first, so later entries clash
 * with them. name_problem is a separate check that stops at the first reason it finds.
 */
#include "update/path_rules.h"

#include <fmt/format.h>

#include <QString>
#include <algorithm>
#include <array>
#include <bit>
#include <functional>

#include "base/paths.h"
#include "base/text.h"
#include "frame/install_lock.h"

namespace lorv {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Applies the segments of `path` to `stack`: "" and "." stay put, ".." climbs (never above
// the root, as the file system does it).
void apply_segments(std::string_view path, std::vector<std::string_view>& stack) {
    std::size_t start = 0;
    // "<=" lets the loop see the empty segment after a final separator, and ends it once start
    // passes the size. The same loop shape recurs in the functions below.
    while (start <= path.size()) {
        auto end = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(start), path.end(), is_separator) -
                   path.begin();
        const auto segment = path.substr(start, static_cast<std::size_t>(end) - start);
        if (segment == "..") {
            // Climbing at the root does nothing, so "/../a" still gives "a".
            if (!stack.empty()) stack.pop_back();
        } else if (!segment.empty() && segment != ".") {
            stack.push_back(segment);
        }
        start = static_cast<std::size_t>(end) + 1;
    }
}

// Whether resolving `path` changes nothing: "/" between segments, none of them "", "." or
// "..". Most paths of a manifest are written so, and need no resolving.
bool is_plain(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        // A missing separator gives npos, which min turns into the end of the path.
        const auto end = std::min(path.find_first_of("/\\", start), path.size());
        if (end < path.size() && path[end] == '\\') return false;
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Each segment without the dots and blanks that end it; a segment of nothing else stays.
std::string without_trailing_dots_and_blanks(std::string_view path) {
    std::string out;
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        auto segment = path.substr(start, end - start);
        // Only the end of a segment is cut: "Data./Maps. " becomes "Data/Maps", while "..." has
        // nothing to keep and is left whole.
        if (const auto kept = segment.find_last_not_of(". "); kept != std::string_view::npos)
            segment = segment.substr(0, kept + 1);
        if (start > 0) out += '/';
        out += segment;
        start = end + 1;
    }
    return out;
}

// Device names that Windows reserves in every folder, with any extension.
bool is_reserved_on_windows(std::string_view segment) {
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    // Everything from the first dot on is ignored and case is folded, so "NUL", "con.txt" and
    // "com1.tar.gz" are all caught.
    const std::string stem = lower_ascii(std::string(segment.substr(0, segment.find('.'))));
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    // Only one digit from 1 to 9 counts: "lpt9" is reserved, "com0" and "com10" are not.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

std::optional<std::string> segment_problem(std::string_view segment) {
    if (is_reserved_on_windows(segment))
        return fmt::format("\"{}\" is a device name on Windows, where it cannot be a file or folder",
                           segment);
    // "." and ".." are exempt because they are steps in a path and not names.
    if (segment.ends_with('.') && segment != "." && segment != "..")
        return fmt::format("\"{}\" ends with a dot, which Windows drops from names", segment);
    if (segment.ends_with(' '))
        return fmt::format("\"{}\" ends with a blank, which Windows drops from names", segment);
    return std::nullopt;
}

std::uint32_t hash_of(const std::string& key) {
    const auto h = std::hash<std::string>{}(key);
    // The upper half is folded in so that it still counts after the cut to 32 bits. Different keys
    // may share a hash, which is why find compares the keys too.
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

// ---- where a path leads ----

std::optional<std::string> resolved_path(std::string_view path, std::string_view working_folder) {
    if (working_folder.empty()) return std::nullopt;  // no folder known: nothing can be inside it
    if (path.empty() || is_separator(path.front())) return std::nullopt;
    if (path.find(':') != std::string_view::npos) return std::nullopt;
    // The operating system would end the name at a NUL, so the checked and the opened path
    // would differ.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    // Must come after the checks above, since is_plain looks at neither colons nor NUL bytes.
    if (is_plain(path)) return std::string(path);

    std::vector<std::string_view> base;
    apply_segments(working_folder, base);
    // Resolving starts from the folder's own segments, so a path may climb out and come back in.
    // The segments are views into both arguments, which outlive them.
    std::vector<std::string_view> resolved = base;
    apply_segments(path, resolved);
    // Both tests are needed. In "/games/lorv", "a/.." ends on the folder itself and fails the size
    // test; "../other/x" has three segments, enough for the size test, but "other" differs from
    // "lorv".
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

std::filesystem::path local_path(std::string_view manifest_path) {
    std::string p(manifest_path);
    // Backslashes are rewritten because outside Windows they would be ordinary characters in a
    // file name.
    std::replace(p.begin(), p.end(), '\\', '/');
    return u8path(p);
}

std::optional<std::string> claim_key(std::string_view path, std::string_view working_folder,
                                     platform::FileNameRules names) {
    auto resolved = resolved_path(path, working_folder);
    if (!resolved) return std::nullopt;
    // Runs after resolving, when no "." or ".." segment is left to be mistaken for a name with
    // trailing dots.
    if (names.drops_trailing_dots_and_blanks) resolved = without_trailing_dots_and_blanks(*resolved);
    if (names.ignores_case) {
        // Unicode's folding of ASCII text is its ASCII lower case: most paths are folded so,
        // without the conversions.
        const bool ascii = std::all_of(resolved->begin(), resolved->end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        resolved = ascii ? lower_ascii(std::move(*resolved))
                         : QString::fromUtf8(*resolved).toCaseFolded().toStdString();
    }
    return resolved;
}

std::string temporary_name(std::string_view path) { return std::string(path) + ".part"; }

// ---- which files entries claim ----

FileClaims::FileClaims(std::string working_folder, platform::FileNameRules names, std::size_t expected)
    : working_folder_(std::move(working_folder)), names_(names) {
    // The launcher's own files first.
    constexpr std::size_t own = 4;
    claimants_.reserve(expected + own);
    // Two keys a claimant, the table at most half full.
    slots_.resize(std::bit_ceil(std::max<std::size_t>(16, 4 * (expected + own))));
    // These take the lowest claimant indexes, which is how claim recognises them later. The names
    // are constants, so the stored views stay valid.
    claim(MANIFEST_STATE_FILE);
    claim(INSTALLED_FILES_LIST);
    claim(INSTALL_LOCK_FILE);
    claim(RESUME_FILE);
    // Counted from what was really claimed: with an empty working folder no path is accepted and
    // this stays 0.
    reserved_ = claimants_.size();
}

std::optional<std::string> FileClaims::key_of(std::string_view path, bool temporary) const {
    // The suffix is added before the key is made, so the temporary name goes through the same case
    // and trailing-character rules as a real file.
    if (temporary) return claim_key(temporary_name(path), working_folder_, names_);
    return claim_key(path, working_folder_, names_);
}

std::uint32_t FileClaims::find(const std::string& key, std::uint32_t hash) const {
    // The table size is a power of two, so the mask does the work of a modulo.
    const std::size_t mask = slots_.size() - 1;
    // Linear probing without a bound: it ends because insert keeps at least half of the slots
    // empty.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const auto& slot = slots_[i];
        // The holder marks a free slot, not the hash, since 0 is a valid hash. Nothing is ever
        // removed, so a free slot proves the key absent.
        if (slot.holder == EMPTY) return EMPTY;
        // The cheap hash comparison comes first, as key_of builds the string again. Holder 7 is
        // the temporary file of claimant 3, holder 6 its own file.
        if (slot.hash == hash && key_of(claimants_[slot.holder / 2], slot.holder % 2 == 1) == key)
            return slot.holder;
    }
}

void FileClaims::insert(std::uint32_t hash, std::uint32_t holder) {
    // Grows before the table would pass half full: with 16 slots the eighth key still fits, and
    // the ninth makes 18 > 16 and doubles the table first. The caller must already know that the
    // key is absent.
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].holder != EMPTY) i = (i + 1) & mask;
    slots_[i] = {hash, holder};
    ++used_;
}

void FileClaims::grow() {
    // The stored hashes are enough to place the slots again, so no key is rebuilt. used_ stays the
    // same because the keys do.
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const auto& slot : old) {
        if (slot.holder == EMPTY) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].holder != EMPTY) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

std::optional<FileClaims::Clash> FileClaims::claim(std::string_view path) {
    const auto file = key_of(path, false);
    // An unsafe path also returns nothing, so an empty result does not prove that the path was
    // claimed.
    if (!file) return std::nullopt;
    const auto temporary = key_of(path, true);
    const auto file_hash = hash_of(*file);
    const auto temporary_hash = temporary ? hash_of(*temporary) : 0;

    // Turns a holder into a clash. A claimant below reserved_ overrides the kind passed in, and
    // the launcher's file is then named exactly, with its suffix when the temporary file was hit.
    const auto clash = [&](std::uint32_t holder, Clash::Kind kind) -> Clash {
        const auto other = claimants_[holder / 2];
        if (holder / 2 < reserved_)
            return {Clash::Kind::LaunchersOwn, holder % 2 ? temporary_name(other) : std::string(other)};
        return {kind, std::string(other)};
    };
    // Both lookups come before any insert, so a refused path leaves the table unchanged. With "a"
    // claimed, "a.part" hits an odd holder here and is IsOthersTemporary.
    if (const auto holder = find(*file, file_hash); holder != EMPTY)
        return clash(holder, holder % 2 ? Clash::Kind::IsOthersTemporary : Clash::Kind::SameFile);
    if (temporary) {
        // The reverse order is caught here: with "a.part" claimed first, "a" has a free file key,
        // but its temporary key hits an even holder and gives TemporaryIsOthers.
        if (const auto holder = find(*temporary, temporary_hash); holder != EMPTY)
            return clash(holder, holder % 2 ? Clash::Kind::SameFile : Clash::Kind::TemporaryIsOthers);
    }
    const auto claimant = static_cast<std::uint32_t>(claimants_.size());
    claimants_.push_back(path);
    // An even holder stands for the file and the next odd one for its temporary; find and the
    // clash code rely on this.
    insert(file_hash, 2 * claimant);
    if (temporary) insert(temporary_hash, 2 * claimant + 1);
    return std::nullopt;
}

std::string FileClaims::refusal(const Clash& clash) {
    switch (clash.kind) {
        case Clash::Kind::SameFile:
            return fmt::format("o mesmo arquivo que {}, que o manifest lista antes", clash.other);
        case Clash::Kind::IsOthersTemporary:
            return fmt::format("e o arquivo temporario de {}, que o manifest lista antes", clash.other);
        case Clash::Kind::LaunchersOwn:
            return fmt::format("e o arquivo {} do proprio launcher", clash.other);
        case Clash::Kind::TemporaryIsOthers:
            // This kind gets its text after the switch, so every path returns a string.
            break;
    }
    return fmt::format("seu arquivo temporario seria {}, que o manifest lista antes", clash.other);
}

// ---- names the launcher could not install ----

std::optional<std::string> name_problem(std::string_view path) {
    // Comes first because the later steps put the name into messages and count its UTF-16 units.
    if (!is_valid_utf8(path)) return "is not valid UTF-8 (the manifest is UTF-8 text)";
    // Going byte by byte is enough: in UTF-8 the bytes of a non-ASCII letter are all 0x80 or
    // above, so none can match a character tested here.
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "holds a control character";
        switch (c) {
            case '\\':
                return "holds a backslash, which the launcher reads as a folder separator";
            case ':':
                return "holds a colon, which the launcher refuses as a drive letter";
            // The launcher percent-encodes blanks and non-ASCII letters in the download
            // address, but these three keep their meaning there.
            case '#':
                return "holds \"#\", which would end the download address";
            case '?':
                return "holds \"?\", which would start the query of the download address";
            case '%':
                return "holds \"%\", which the web server would read as an escape";
            case '<':
            case '>':
            case '"':
            case '|':
            case '*':
                return fmt::format("holds \"{}\", which Windows does not allow in names", c);
            default:
                break;
        }
    }
    // Lexical safety as the launcher judges it (a relative path strictly inside the folder).
    if (!is_safe_path(path, "/client")) return "is not a safe path for the launcher";
    // Backslashes were refused above, so "/" is the only separator left.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (auto problem = segment_problem(path.substr(start, end - start))) return problem;
        start = end + 1;
    }
    return length_problem(path);
}

std::optional<std::string> length_problem(std::string_view path) {
    // Windows counts UTF-16 units, not bytes: "é" is two bytes but one unit, and a character
    // beyond U+FFFF is two units.
    const auto units = [](std::string_view text) {
        return static_cast<std::size_t>(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size());
    };
    // The suffix adds 5 units, so the longest path accepted is 31995 units.
    if (const auto total = units(path) + temporary_name("").size(); total > MAX_PATH_UNITS)
        return fmt::format(
            "the whole path is {} characters long with its \".part\", more than the {} the "
            "launcher installs on Windows below its folder",
            total, MAX_PATH_UNITS);
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find_first_of("/\\", start), path.size());
        const auto segment = path.substr(start, end - start);
        // The file's own name is written through its temporary name first.
        const auto length = units(segment) + (end == path.size() ? temporary_name("").size() : 0);
        // A file name of 250 units makes 255 with its suffix and passes, and 251 does not; a
        // folder name may use all 255.
        if (length > MAX_NAME_UNITS)
            return fmt::format("\"{}\" is {} characters long{}, more than the {} of a name on Windows",
                               segment, length, end == path.size() ? " with its \".part\"" : "",
                               MAX_NAME_UNITS);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace lorv
