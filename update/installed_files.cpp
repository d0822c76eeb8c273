/*
 * Keeps the list of installed files as UTF-16LE text in the install folder, encoding and decoding
 * it by hand. A change reads the old list, compares it in memory with the paths given, and
 * rewrites the whole file only if something differs. The noting methods sit on top of that: they
 * turn plan entries into listed paths and log a failure instead of passing it on. No lock spans
 * the read and the write, so changes to one folder's list must come one at a time.
 */
#include "update/installed_files.h"

#include <fmt/format.h>

#include <system_error>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

// A list of a million paths takes some 120 MB; anything much larger is not one.
constexpr std::size_t LIST_LIMIT = std::size_t{1} << 30;

constexpr std::string_view BOM = "\xFF\xFE";

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine: 0x0041 becomes 41 00.
void put_unit(std::string& out, char32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

// One line of the list: the path with "\" between names, then CR LF.
void put_line(std::string& out, std::string_view path) {
    for (char32_t c : decode_utf8(path)) {
        if (c == U'/') c = U'\\';
        // Code points past 16 bits take a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            put_unit(out, 0xD800 + ((c - 0x10000) >> 10));
            put_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put_unit(out, c);
        }
    }
    put_unit(out, U'\r');
    put_unit(out, U'\n');
}

// The paths of a list's bytes, "/" between names. Throws Error when they are no such list.
std::vector<std::string> parse(std::string_view bytes) {
    // The even length is what lets unit_at read bytes[i + 1] without a check of its own. An empty
    // file fails here for want of the mark; a file with the mark alone is a valid empty list.
    if (!bytes.starts_with(BOM) || bytes.size() % 2 != 0)
        throw Error(fmt::format("{} nao e uma lista UTF-16LE", INSTALLED_FILES_LIST));
    std::vector<std::string> paths;
    std::u32string line;
    const auto unit_at = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    for (std::size_t i = BOM.size(); i < bytes.size(); i += 2) {
        char32_t c = unit_at(i);
        // i + 3 must exist for the low half to be complete. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200, which is U+1F600, and the extra step of i skips the second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is past this range by now, so what remains is a half without its partner.
        if (c >= 0xD800 && c < 0xE000) throw Error(fmt::format("{}: UTF-16 invalido", INSTALLED_FILES_LIST));
        if (c == U'\r') continue;
        if (c == U'\n') {
            if (!line.empty()) paths.push_back(encode_utf8(line));
            line.clear();
            continue;
        }
        line += c == U'\\' ? U'/' : c;
    }
    // A last line without a line end still counts.
    if (!line.empty()) paths.push_back(encode_utf8(line));
    return paths;
}

}  // namespace

std::vector<std::string> InstalledFiles::read() const {
    const platform::Place place{folder_, u8path(INSTALLED_FILES_LIST)};
    // Tested before opening, so that a first run without a list yields no paths instead of an
    // OsError.
    if (platform::kind_of(place) == platform::FileKind::None) return {};
    auto file = platform::OpenFile::read(place);
    return parse(file.read_all(LIST_LIMIT));
}

std::vector<std::string> InstalledFiles::read_for_rewrite() const {
    try {
        return read();
    } catch (const platform::OsError&) {
        throw;  // the list may be whole: never written over without what it holds
    } catch (const Error& e) {
        // What is there is no list, so it counts as empty. add() then replaces it, while forget()
        // finds nothing to drop and leaves the file alone.
        log().warning(fmt::format("{}: escrita de novo", e.what()));
    }
    return {};
}

void InstalledFiles::add(const std::vector<std::string>& paths) const {
    if (paths.empty()) return;
    const auto listed = read_for_rewrite();
    // The set holds views into `listed` and `paths`, so neither may change while it is in use.
    // Inserting as it goes also drops duplicates within `paths`. The comparison is byte for byte,
    // unlike the one in forget().
    std::unordered_set<std::string_view> known(listed.begin(), listed.end());
    std::vector<std::string_view> added;
    for (const auto& path : paths) {
        if (known.insert(path).second) added.push_back(path);
    }
    if (added.empty()) return;
    write(listed, added);
}

void InstalledFiles::forget(const std::vector<std::string>& paths) const {
    if (paths.empty()) return;
    const auto folder = to_utf8(folder_);
    // Windows rules apply on every system, as that is where the list is read. A path that yields
    // no key is compared as written.
    const auto key = [&](const std::string& path) {
        return claim_key(path, folder, platform::WINDOWS_FILE_NAMES).value_or(path);
    };
    std::unordered_set<std::string> gone;
    for (const auto& path : paths) gone.insert(key(path));
    auto listed = read_for_rewrite();
    const auto before = listed.size();
    // One given path may remove several lines, since each listed spelling with the same key goes.
    std::erase_if(listed, [&](const std::string& path) { return gone.contains(key(path)); });
    if (listed.size() != before) write(listed, {});
}

void InstalledFiles::write(const std::vector<std::string>& listed,
                           const std::vector<std::string_view>& added) const {
    std::string bytes(BOM);
    for (const auto& path : listed) put_line(bytes, path);
    for (const auto path : added) put_line(bytes, path);

    const platform::Place place{folder_, u8path(INSTALLED_FILES_LIST)};
    const platform::Place temporary{folder_, u8path(temporary_name(INSTALLED_FILES_LIST))};
    {
        auto file = platform::OpenFile::create(temporary);
        file.write(bytes);
        // Synced and closed before the replace, so the list's name never comes to stand for
        // content still being written. If a step up to here throws, the old list is still in
        // place.
        file.sync();
        file.close();
    }
    platform::replace_file(temporary, place);
}

void InstalledFiles::note_current(const InstallPlan& plan, const EntryRefs& outdated) const noexcept {
    try {
        // Entries are matched by address, so `outdated` must point at the plan's own entries.
        // Building these sets can throw as well, hence a try here besides the one in note().
        const std::unordered_set<const ManifestEntry*> skip(outdated.begin(), outdated.end());
        EntryRefs current;
        for (const auto* entry : plan.entries()) {
            // A null digest is current for a missing file too: only a digest says one is there.
            if (!skip.contains(entry) && entry->digest()) current.push_back(entry);
        }
        note(plan, current);
    } catch (const std::exception& e) {
        log().warning(fmt::format("Lista de arquivos instalados nao gravada: {}", e.what()));
    }
}

void InstalledFiles::note_installed(const InstallPlan& plan, const EntryRefs& installed) const noexcept {
    note(plan, installed);
}

void InstalledFiles::note(const InstallPlan& plan, const EntryRefs& entries) const noexcept {
    try {
        std::vector<std::string> paths;
        paths.reserve(entries.size());
        for (const auto* entry : entries) {
            const auto file = plan.file(*entry);
            if (file.refused()) continue;
            // A name that is not UTF-8 has no spelling on Windows, where the list is read.
            auto inside = to_utf8(file.target.relative);
            if (is_valid_utf8(inside)) paths.push_back(std::move(inside));
        }
        // One call for the whole batch, so the list is read and written at most once however many
        // entries there are.
        add(paths);
    } catch (const std::exception& e) {
        log().warning(fmt::format("Lista de arquivos instalados nao gravada: {}", e.what()));
    }
}

}  // namespace lorv
