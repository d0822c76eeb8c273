// lorv-manifest: publishes a client folder for the launcher by writing its manifest, and
// checks a published update as players' launchers will meet it.
// See usage() for the options; README.md shows the whole publishing routine.
#include <fmt/format.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/build_info.h"
#include "app/config.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/platform.h"
#include "tools/manifest/glob.h"
#include "tools/manifest/manifest_builder.h"
#include "tools/manifest/progress_bar.h"
#include "tools/manifest/store_check.h"
#include "update/format.h"
#include "update/http_session.h"

namespace {

namespace fs = std::filesystem;
using namespace lorv;
using namespace lorv::tools;

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;  // 3: unreachable, from check_exit_status

std::int64_t default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

void usage(std::FILE* out) {
    std::fputs(fmt::format(R"(Usage: lorv-manifest --url URL [options] FOLDER
  or:  lorv-manifest --check MANIFEST_URL [--jobs N] [--quiet] [--json]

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
  -j, --jobs N         hashing threads (default: {}, one per core); with --check, files
                       fetched at once (default: {}, as the launcher)
  -q, --quiet          no progress bar and no summary on standard error; with --check,
                       no progress bar
  -h, --help           show this text
  -V, --version        show the version

Paths are listed relative to FOLDER with "/" between names, in the byte order of
their UTF-8 text. Blanks and non-ASCII letters are fine: the launcher percent-encodes
them in the download address. Names the launcher could not install are refused:
unsafe paths, names that are not UTF-8 or hold ":", "\", "#", "?" or "%", names
Windows cannot create or would shorten (a trailing dot or blank), names that differ
only in letter case, and "x.part" beside "x" (the launcher downloads "x" through it).

Checking a published update:
  --check MANIFEST_URL
                       fetch the manifest, then every file it lists, as players'
                       launchers will: the same requests, time-outs, retries and
                       rules, each file hashed as it streams. Nothing is written.
                       Standard output gets one line per file that would not
                       install and per warning, "{{path}}: {{what}}", then a summary.
                       On a terminal, standard error shows what it is doing: the
                       manifest, the size probes, the downloads, and every wait
                       for a server that did not answer before it tries again.
  --json               the report as one JSON object instead; each finding has its
                       "path", "severity", "kind", "status" (the HTTP status, or
                       null), "url" (the address fetched, or null),
                       "expected_digest" and "served_digest" (or null), "message"

Exit status: 0 when the manifest was written, 1 when FOLDER cannot be published as
it is (the message says why), 2 for a wrong command line. With --check: 0 when every
file would install (warnings alone leave it 0), 1 when any would not, 3 when the
manifest or the store could not be reached at all (no connection, TLS failure,
time-out, retries used up): nothing could be checked.
)",
                           default_jobs(), Config::MAX_WORKERS_DL())
                   .c_str(),
               out);
}

struct Options {
    std::string url;
    std::string output;  // empty: standard output
    std::vector<std::string> excludes;
    std::optional<std::int64_t> jobs;  // unset: the mode's own default
    bool quiet = false;
    std::string folder;
    std::string check_url;  // set: check this published manifest instead of writing one
    bool json = false;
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

std::string text_of(const QString& s) { return s.toStdString(); }

// Qt's own message, in the tool's style: "Missing value after '-x'." -> "missing value after '-x'".
std::string qt_message(const QString& error) {
    auto text = text_of(error);
    if (text.ends_with('.')) text.pop_back();
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    return text;
}

std::int64_t jobs_value(const std::string& text) {
    std::int64_t jobs = 0;
    std::size_t used = 0;
    try {
        jobs = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || jobs < 1 || jobs > 256)
        throw UsageError(fmt::format("--jobs wants a number from 1 to 256, not \"{}\"", text));
    return jobs;
}

// What the command line asks for beside the work itself.
enum class Asked { Work, Help, Version };

// Returns nullopt when --help or --version was asked for (`asked` says which).
std::optional<Options> parse(int argc, char** argv, Asked& asked) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        if (!is_valid_utf8(argv[i])) throw UsageError("the command line must be UTF-8 text");
        arguments << QString::fromUtf8(argv[i]);
    }
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version({"V", "version"}, "");
    const QCommandLineOption quiet({"q", "quiet"}, "");
    const QCommandLineOption url({"u", "url"}, "", "URL");
    const QCommandLineOption output({"o", "output"}, "", "FILE");
    const QCommandLineOption exclude({"x", "exclude"}, "", "GLOB");
    const QCommandLineOption jobs({"j", "jobs"}, "", "N");
    const QCommandLineOption check("check", "", "MANIFEST_URL");
    const QCommandLineOption json("json", "");
    QCommandLineParser parser;
    parser.addOptions({help, version, quiet, url, output, exclude, jobs, check, json});
    if (!parser.parse(arguments)) {
        const auto unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const auto name = text_of(unknown.front());
            throw UsageError(fmt::format("unknown option {}{}", name.size() == 1 ? "-" : "--", name));
        }
        throw UsageError(qt_message(parser.errorText()));
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        asked = parser.isSet(help) ? Asked::Help : Asked::Version;
        return std::nullopt;
    }

    Options o;
    o.quiet = parser.isSet(quiet);
    o.json = parser.isSet(json);
    if (parser.isSet(jobs)) o.jobs = jobs_value(text_of(parser.value(jobs)));
    const auto positional = parser.positionalArguments();

    if (parser.isSet(check)) {
        o.check_url = text_of(parser.value(check));
        if (!valid_url(o.check_url))
            throw UsageError(
                fmt::format("--check wants the manifest's absolute http:// or https:// address, not \"{}\"",
                            o.check_url));
        if (parser.isSet(url) || parser.isSet(output) || parser.isSet(exclude) || !positional.isEmpty())
            throw UsageError(
                "--check reads the store's address from the manifest: it takes no --url, "
                "--output, --exclude or FOLDER");
        return o;
    }
    if (o.json) throw UsageError("--json goes with --check");

    o.url = text_of(parser.value(url));
    o.output = text_of(parser.value(output));
    if (o.output == "-") o.output.clear();
    for (const auto& pattern : parser.values(exclude)) {
        o.excludes.push_back(text_of(pattern));
        if (o.excludes.back().empty()) throw UsageError("--exclude needs a non-empty pattern");
    }
    if (positional.size() != 1)
        throw UsageError(positional.empty() ? "name the client folder to list"
                                            : "name exactly one client folder");
    o.folder = text_of(positional.front());
    if (!parser.isSet(url)) throw UsageError("--url is required: the address the files are served from");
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
    if (!o.quiet && platform::stderr_terminal_columns()) bar.emplace(stderr, files.size(), total_bytes);
    ManifestBuilder::hash(files, o.jobs.value_or(default_jobs()), progress, [&] {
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

// The session of the check: the launcher's own, whose waits between attempts the progress
// line shows.
std::shared_ptr<HttpSession> check_session(RetryWatch& retries) {
    SessionOptions options;
    options.user_agent = make_session()->user_agent();
    options.retry = retries.policy();
    return std::make_shared<HttpSession>(std::move(options));
}

// What the check is doing, for the progress line; nullopt while it downloads (the bar shows).
std::optional<std::string> check_activity(const CheckProgress& progress) {
    if (const auto wait = progress.retries.current()) {
        const std::chrono::duration<double> left = wait->until - RetryWatch::Clock::now();
        return fmt::format("waiting for the server: attempt {}, next in {} s", wait->failed_attempts,
                           static_cast<long long>(std::ceil(std::max(0.0, left.count()))));
    }
    switch (progress.phase.load()) {
        case CheckProgress::Phase::Manifest:
            return "fetching the manifest";
        case CheckProgress::Phase::Probing:
            return fmt::format("probing file sizes: {}/{}", progress.probed.load(),
                               progress.files_total.load());
        case CheckProgress::Phase::Downloading:
            break;
    }
    return std::nullopt;
}

// Checks a published update; the report goes to standard output.
int run_check(const Options& o) {
    CheckProgress progress;
    const StoreCheck check(check_session(progress.retries), o.jobs.value_or(Config::MAX_WORKERS_DL()));
    // Made now, so that its speed counts from the start, as the launcher's does.
    std::optional<ProgressBar> bar;
    if (!o.quiet && platform::stderr_terminal_columns()) bar.emplace(stderr, 0, 0);
    bool drawing = false;
    CheckReport report;
    run_ticking([&] { report = check.run(o.check_url, progress); },
                [&] {
                    if (!bar) return;
                    if (const auto activity = check_activity(progress)) {
                        bar->say(*activity);
                        return;
                    }
                    // The bar appears with the downloads, once the size probes gave the total.
                    if (!drawing) bar->set_totals(progress.files_total, progress.bytes_total);
                    drawing = true;
                    bar->draw(progress.files, progress.bytes);
                });
    if (drawing)
        bar->finish(progress.files, progress.bytes);
    else if (bar)
        bar->clear();  // the last words go: the report follows on the same terminal
    write_output({}, o.json ? report_json(report) : report_text(report));
    return check_exit_status(report);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    Asked asked = Asked::Work;
    try {
        options = parse(argc, argv, asked);
    } catch (const UsageError& e) {
        std::fputs(fmt::format("lorv-manifest: {}\nTry 'lorv-manifest --help'.\n", e.what()).c_str(), stderr);
        return EXIT_USAGE;
    }
    if (asked == Asked::Version) {
        std::fputs(fmt::format("lorv-manifest {}\n", build_info::version).c_str(), stdout);
        return 0;
    }
    if (!options) {
        usage(stdout);
        return 0;
    }
    try {
        return options->check_url.empty() ? run(*options) : run_check(*options);
    } catch (const std::exception& e) {
        std::fputs(fmt::format("lorv-manifest: {}\n", e.what()).c_str(), stderr);
        return EXIT_REFUSED;
    }
}
