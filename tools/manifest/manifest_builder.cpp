/*
 * Turns a folder of game files into the JSON manifest text, in three steps that the caller runs in
 * order. ManifestBuilder::list() walks the folder and either returns the files sorted by path or
 * throws a PublishError naming what stands in the way. hash() then reads each listed file on a
 * thread pool and fills in its digest and size, and text() prints the result. Running text()
 * before hash() would print empty digests, since list() leaves them blank. The vector of
 * ClientFile is the only state carried from one step to the next.
 */
#include "tools/manifest/manifest_builder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/paths.h"
#include "tools/manifest/progress_bar.h"
#include "update/block_map.h"
#include "update/md5.h"
#include "update/path_rules.h"
#include "update/thread_pool.h"

namespace lorv::tools {
namespace fs = std::filesystem;

namespace {

// Problems are gathered so that one run names all of them; past this many, only a count.
constexpr std::size_t SHOWN_PROBLEMS = 20;

// Never returns. With 23 problems the text holds the headline, the first 20 and "... and 3 more".
[[noreturn]] void refuse(const std::string& headline, const std::vector<std::string>& problems) {
    std::string text = headline;
    for (std::size_t i = 0; i < problems.size() && i < SHOWN_PROBLEMS; ++i) text += "\n  " + problems[i];
    if (problems.size() > SHOWN_PROBLEMS)
        text += fmt::format("\n  ... and {} more", problems.size() - SHOWN_PROBLEMS);
    throw PublishError(text);
}

// Joins folders with forward slashes on every platform, so a path reads the same wherever the
// manifest is built. The copy through iterators is needed because u8string types hold char8_t in
// C++20, which does not convert to std::string.
std::string generic_utf8(const fs::path& p) {
    const auto text = p.generic_u8string();
    return {text.begin(), text.end()};
}

// Pairs of listed names that one install folder could not hold side by side, judged as the
// launcher judges a manifest on Windows, where most players are (Linux keeps names apart that
// Windows merges). `files` is in byte order, so "x" comes before "x.part".
void find_clashes(const std::vector<ClientFile>& files, std::vector<std::string>& problems) {
    // Claims build up in this object, so each file is judged against those before it and a pair is
    // reported once, at the later name.
    FileClaims claims("/client", platform::WINDOWS_FILE_NAMES, files.size());
    for (const auto& f : files) {
        const auto clash = claims.claim(f.path);
        if (!clash) continue;
        switch (clash->kind) {
            case FileClaims::Clash::Kind::SameFile:
                // Trailing dots and blanks are refused on their own: only letter case is left.
                problems.push_back(
                    fmt::format("{}: differs from {} only in letter case, and Windows keeps one of them",
                                f.path, clash->other));
                break;
            case FileClaims::Clash::Kind::IsOthersTemporary:
                problems.push_back(
                    fmt::format("{}: the launcher writes {} through a temporary file of this name", f.path,
                                clash->other));
                break;
            // The reverse of the case above, reached when byte order puts the other name first:
            // "X.part" sorts before "x", because capitals have lower byte values, so the clash
            // only shows once "x" is claimed.
            case FileClaims::Clash::Kind::TemporaryIsOthers:
                problems.push_back(fmt::format(
                    "{}: the launcher would write it through a temporary file that is {} on Windows", f.path,
                    clash->other));
                break;
            case FileClaims::Clash::Kind::LaunchersOwn:
                problems.push_back(fmt::format("{}: is the launcher's own file {}, which no entry may name",
                                               f.path, clash->other));
                break;
        }
    }
}

// The two overloads let one comparator take a ClientFile and a plain name in either order, as
// std::binary_search calls it both ways round.
std::string_view path_of(const ClientFile& file) { return file.path; }
std::string_view path_of(std::string_view path) { return path; }

// Fills in the file's digest and size, from the bytes read.
void hash_one(ClientFile& file, HashProgress& progress) {
    std::vector<char> block(std::size_t{256} * 1024);
    std::ifstream in;
    // Turns off the stream's own buffer, so reads go straight into the block. It has to come
    // before open(), as a later call may have no effect.
    in.rdbuf()->pubsetbuf(nullptr, 0);
    // Cleared so that fail() reports this call's error and not a stale one; if the library sets
    // nothing, fail() falls back to EIO.
    errno = 0;
    in.open(file.local, std::ios::binary);
    const auto fail = [&] {
        throw PublishError(
            fmt::format("cannot read {}: {}", file.path,
                        std::error_code(errno ? errno : EIO, std::generic_category()).message()));
    };
    if (!in) fail();
    Md5 md5;
    std::uintmax_t size = 0;
    for (;;) {
        errno = 0;
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = in.gcount();
        // Only bad() means a read error. A short last block sets eof and fail as well, and its
        // bytes still have to be hashed: a 600 KiB file arrives as 256, 256 and 88 KiB.
        if (in.bad()) fail();
        md5.update(block.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uintmax_t>(got);
        progress.bytes += static_cast<std::uint64_t>(got);
        // A file whose length is an exact multiple of the block takes one more read, which gets 0
        // bytes and ends the loop. An empty file ends the same way on its first read.
        if (in.eof() || got == 0) break;
    }
    ++progress.files;
    // Set only after the last block, so a failed read leaves the entry as it was. The size counted
    // here replaces the one from list(), which keeps size and digest describing the same bytes
    // even if the file changed in between.
    file.md5 = md5.hex_digest();
    file.size = size;
}

}  // namespace

std::vector<ClientFile> ManifestBuilder::list(const fs::path& folder, const ExcludeList& excludes,
                                              const ExcludeList& programs) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw PublishError(fs::exists(folder, ec) ? fmt::format("{} is not a folder", to_utf8(folder))
                                                  : fmt::format("no such folder: {}", to_utf8(folder)));
    }
    std::vector<ClientFile> files;
    std::vector<std::string> problems;
    std::vector<std::string> maps;  // names ending in BLOCK_MAP_SUFFIX
    // Kept apart from ec: an error in walk ends the loop and fails the listing, while ec is
    // overwritten by the queries on single entries.
    std::error_code walk;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, walk);
    // Remembers the latest entry reached, because a failed step leaves the iterator at its end
    // with no path to name. It starts as the folder itself in case that cannot be opened.
    fs::path last = folder;
    for (; !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
        const auto& entry = *it;
        last = entry.path();
        const auto rel = generic_utf8(entry.path().lexically_relative(folder));
        const bool link = entry.is_symlink(ec);
        const auto target = entry.status(ec);  // follows links; not_found for a dangling one
        // The iterator does not follow links to folders, so only a real folder is descended into.
        const bool walked_into = !link && fs::is_directory(target);
        // Comes before every other check, so an excluded name is never reported as a problem.
        if (excludes.excludes(rel, fs::is_directory(target))) {
            // Prunes the whole subtree: nothing below an excluded folder is visited or matched.
            // Without it the walk would go on into the folder.
            if (walked_into) it.disable_recursion_pending();
            continue;
        }
        if (walked_into) continue;
        if (fs::is_regular_file(target)) {
            // Judged once every file is listed: the map of one of them is the tool's own.
            if (rel.ends_with(BLOCK_MAP_SUFFIX)) {
                maps.push_back(rel);
                continue;
            }
            if (auto problem = name_problem(rel)) {
                problems.push_back(fmt::format("{}: {}", rel, *problem));
                continue;
            }
            // A failed query yields a huge value, hence the 0 stored below. That 0 never reaches
            // the caller, as the problem recorded here makes list() throw.
            const auto size = fs::file_size(entry.path(), ec);
            if (ec) problems.push_back(fmt::format("{}: {}", rel, ec.message()));
            constexpr auto runnable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
            files.push_back(ClientFile{.path = rel,
                                       .local = entry.path(),
                                       .size = ec ? 0 : size,
                                       .md5 = {},
                                       .executable = (target.permissions() & runnable) != fs::perms::none ||
                                                     (!programs.empty() && programs.excludes(rel))});
        } else if (link && fs::is_directory(target)) {
            problems.push_back(fmt::format("{}: is a link to a folder, which is not followed", rel));
        } else if (link && !fs::exists(target)) {
            problems.push_back(fmt::format("{}: is a link to nothing", rel));
        } else {
            problems.push_back(fmt::format("{}: is neither a file nor a folder", rel));
        }
    }
    // A broken walk has seen only part of the folder, so it is reported at once, ahead of the
    // problems gathered so far.
    if (walk) throw PublishError(fmt::format("cannot list {}: {}", to_utf8(last), walk.message()));

    // std::string compares as unsigned bytes: the byte order of the UTF-8 paths.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    // A map beside a listed file is left out (a map lorv-manifest wrote, or will replace); any
    // other would be served under a map's name without being one.
    for (const auto& map : maps) {
        // Strips the suffix to get the name the map belongs to. The lookup relies on the sort
        // above, and a file already turned down for its name is not in the list, so its map is
        // reported too.
        const auto file = std::string_view(map).substr(0, map.size() - BLOCK_MAP_SUFFIX.size());
        if (!std::binary_search(files.begin(), files.end(), file,
                                [](const auto& a, const auto& b) { return path_of(a) < path_of(b); }))
            problems.push_back(fmt::format(
                "{}: ends in {}, the name of a file's block map, and no file {} is listed beside it (a map "
                "left from a file removed or left out since? delete it)",
                map, BLOCK_MAP_SUFFIX, file));
    }
    find_clashes(files, problems);
    if (!problems.empty())
        refuse(
            fmt::format("{} cannot be published as it is (leave files out with --exclude):", to_utf8(folder)),
            problems);
    return files;
}

// Each task writes only its own element, so the vector must not be resized while the pool runs;
// progress is shared by all of them. If this throws, some entries may already be filled in and
// others not.
void ManifestBuilder::hash(std::vector<ClientFile>& files, std::int64_t workers, HashProgress& progress,
                           const std::function<void()>& tick) {
    ThreadPool pool(workers);
    // Rethrows the first failure in listing order, if any.
    run_ticking([&] { pool.run_indexed(files.size(), [&](std::size_t i) { hash_one(files[i], progress); }); },
                tick);
}

// The layout is written by hand, with one line per file, but strings go through json::dump() for
// quoting and escaping. By default dump() throws on text that is not valid UTF-8.
std::string ManifestBuilder::text(const ManifestHead& head, const std::vector<ClientFile>& files,
                                  const ManifestLists& lists) {
    using nlohmann::json;
    std::string out = fmt::format("{{\n  \"url\": {},\n", json(head.url).dump());
    if (!lists.mirrors.empty()) {
        std::vector<std::string> mirrors;
        for (const auto& m : lists.mirrors) mirrors.push_back(json(m).dump());
        out += fmt::format("  \"mirrors\": [{}],\n", fmt::join(mirrors, ", "));
    }
    out += fmt::format("  \"version\": {},\n  \"expires\": \"{}\",\n", head.version, utc_text(head.expires));
    if (!lists.removed.empty()) {
        out += "  \"removed\": [";
        // The separator goes before each entry rather than after it, since JSON allows no trailing
        // comma.
        for (std::size_t i = 0; i < lists.removed.size(); ++i)
            out += fmt::format("{}[{}, {}]", i == 0 ? "\n    " : ",\n    ",
                               json(lists.removed[i].path).dump(), json(lists.removed[i].md5).dump());
        out += "\n  ],\n";
    }
    out += "  \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += i == 0 ? "\n    [" : ",\n    [";
        std::vector<std::string> options;
        if (files[i].executable) options.emplace_back(R"("executable": true)");
        // Neither list() nor hash() sets blocks, so this option appears only if it was filled in
        // before the call.
        if (const auto& map = files[i].blocks)
            options.push_back(
                fmt::format(R"("blocks": {{"size": {}, "md5": {}}})", map->size, json(map->md5).dump()));
        // A plain file gives three elements, and options add an object as a fourth: ["bin/run",
        // "<md5>", 12, {"executable": true}]. In the format string, doubled braces print as single
        // ones.
        out +=
            fmt::format("{}, {}, {}{}]", json(files[i].path).dump(), json(files[i].md5).dump(), files[i].size,
                        options.empty() ? "" : fmt::format(", {{{}}}", fmt::join(options, ", ")));
    }
    // With no files the bracket closes on the same line, giving "files": [].
    out += files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace lorv::tools
