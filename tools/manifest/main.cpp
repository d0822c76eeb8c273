// lorv-manifest: publishes a client folder for the launcher by writing its manifest.
// See usage() for the options; README.md shows the whole publishing routine.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "tools/manifest/glob.h"
#include "tools/manifest/manifest_builder.h"
#include "tools/manifest/progress_bar.h"
#include "update/format.h"
#include "update/http_session.h"

namespace {

namespace fs = std::filesystem;
using namespace lorv;
using namespace lorv::tools;

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

std::int64_t default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

void usage(std::FILE* out) {
    std::fputs(fmt::format(R"(Usage: lorv-manifest --url URL [options] FOLDER

Writes the LorvOnline manifest of a client folder: every file under FOLDER with the MD5
digest of its content, as the launcher reads it:
  {{"url": URL, "files": [["runtime/LorvClient.exe", "<md5>"], ...]}}
Serve FOLDER's files under URL, and the manifest at the launcher's MANIFEST_URL.

Options:
  -u, --url URL        address the files of FOLDER are served from (http:// or https://);
                       a file's address is URL, "/", and its path
  -o, --output FILE    write the manifest to FILE, replacing it in one step, instead of
                       to standard output
  -x, --exclude GLOB   leave out matching files and folders; may be repeated.
                       Without "/", GLOB matches a name at any depth ("*.log", ".git");
                       with "/", the path from FOLDER's top ("runtime/cache");
                       a trailing "/" matches folders only. "*" and "?" stay within
                       one name, "**" crosses folders, "[a-z]" is a set.
  -j, --jobs N         hashing threads (default: {}, one per core)
  -q, --quiet          no progress bar and no summary on standard error
  -h, --help           show this text

Paths are listed relative to FOLDER with "/" between names, in the byte order of
their UTF-8 text. Blanks and non-ASCII letters are fine: the launcher percent-encodes
them in the download address. Names the launcher could not install are refused:
unsafe paths, names that are not UTF-8 or hold ":", "\", "#", "?" or "%", names
Windows cannot create or would shorten (a trailing dot or blank), names that differ
only in letter case, and "x.part" beside "x" (the launcher downloads "x" through it).

Exit status: 0 when the manifest was written, 1 when FOLDER cannot be published as
it is (the message says why), 2 for a wrong command line.
)",
                           default_jobs())
                   .c_str(),
               out);
}

struct Options {
    std::string url;
    std::string output;  // empty: standard output
    std::vector<std::string> excludes;
    std::int64_t jobs = default_jobs();
    bool quiet = false;
    std::string folder;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The launcher fetches nothing but http:// and https:// addresses; this one also names a host.
bool valid_url(std::string_view url) {
    if (!has_web_scheme(url) || url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    const auto host = url.find("//") + 2;
    return url.size() > host && url[host] != '/';
}

// Returns nullopt when --help was asked for.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg == "-" || !arg.starts_with("-")) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::optional<std::string> inline_value;
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            inline_value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        const auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= argc) throw UsageError(fmt::format("{} needs a value", arg));
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") return std::nullopt;
        if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "-u" || arg == "--url") {
            o.url = value();
        } else if (arg == "-o" || arg == "--output") {
            o.output = value();
            if (o.output == "-") o.output.clear();
        } else if (arg == "-x" || arg == "--exclude") {
            o.excludes.push_back(value());
            if (o.excludes.back().empty()) throw UsageError("--exclude needs a non-empty pattern");
        } else if (arg == "-j" || arg == "--jobs") {
            const auto text = value();
            std::size_t used = 0;
            try {
                o.jobs = std::stoll(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != text.size() || o.jobs < 1 || o.jobs > 256)
                throw UsageError(fmt::format("--jobs wants a number from 1 to 256, not \"{}\"", text));
        } else {
            throw UsageError(fmt::format("unknown option {}", arg));
        }
    }
    if (positional.size() != 1)
        throw UsageError(positional.empty() ? "name the client folder to list"
                                            : "name exactly one client folder");
    o.folder = positional.front();
    if (o.url.empty()) throw UsageError("--url is required: the address the files are served from");
    if (!valid_url(o.url))
        throw UsageError(
            fmt::format("--url wants an absolute http:// or https:// address, not \"{}\"", o.url));
    return o;
}

// The output file's path inside the listed folder, or nullopt when it is elsewhere.
std::optional<std::string> output_inside(const fs::path& root, const std::string& output) {
    const auto target = fs::weakly_canonical(fs::absolute(u8path(output)));
    const auto rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    const auto text = rel.generic_u8string();
    return std::string(text.begin(), text.end());
}

void write_output(const std::string& output, const std::string& text) {
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0) throw PublishError("cannot write to standard output");
        return;
    }
    // A manifest being served must never be seen half written.
    const auto target = u8path(output);
    auto temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw PublishError(fmt::format("cannot write {}", to_utf8(temporary)));
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw PublishError(fmt::format("cannot write {}: {}", output, ec.message()));
    }
}

int run(const Options& o) {
    const auto started = std::chrono::steady_clock::now();
    const auto folder = u8path(o.folder);
    ExcludeList excludes;
    for (const auto& pattern : o.excludes) excludes.add(pattern);

    auto files = ManifestBuilder::list(folder, excludes);
    if (!o.output.empty()) {
        if (const auto rel = output_inside(fs::canonical(folder), o.output); rel && !excludes.excludes(*rel))
            throw PublishError(fmt::format(
                "the output {} is inside the folder being listed; write it elsewhere or leave it out "
                "with --exclude '{}'",
                o.output, *rel));
    }

    std::uint64_t total_bytes = 0;
    for (const auto& f : files) total_bytes += f.size;
    HashProgress progress;
    std::optional<ProgressBar> bar;
    if (!o.quiet && stderr_is_terminal()) bar.emplace(stderr, files.size(), total_bytes);
    ManifestBuilder::hash(files, o.jobs, progress, [&] {
        if (bar) bar->draw(progress.files, progress.bytes);
    });
    if (bar) bar->finish(progress.files, progress.bytes);

    write_output(o.output, ManifestBuilder::text(o.url, files));
    if (!o.quiet) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::fputs(fmt::format("lorv-manifest: {} files, {} in {:.1f} s; manifest written to {}\n",
                               files.size(), fmt_bytes(static_cast<double>(total_bytes)), took.count(),
                               o.output.empty() ? "standard output" : o.output)
                       .c_str(),
                   stderr);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fputs(fmt::format("lorv-manifest: {}\nTry 'lorv-manifest --help'.\n", e.what()).c_str(), stderr);
        return EXIT_USAGE;
    }
    if (!options) {
        usage(stdout);
        return 0;
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        std::fputs(fmt::format("lorv-manifest: {}\n", e.what()).c_str(), stderr);
        return EXIT_REFUSED;
    }
}
