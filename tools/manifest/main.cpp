// lorv-manifest: publishes a client folder for the launcher by writing its manifest, and
// checks a published update as players' launchers will meet it.
// See usage() for the options; README.md shows the whole publishing routine.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "frame/build_info.h"
#include "frame/config.h"
#include "frame/install_lock.h"
#include "net/http_session.h"
#include "platform/platform.h"
#include "tools/manifest/block_maps.h"
#include "tools/manifest/earlier_release.h"
#include "tools/manifest/glob.h"
#include "tools/manifest/manifest_builder.h"
#include "tools/manifest/progress_bar.h"
#include "tools/manifest/release_store.h"
#include "tools/manifest/signing.h"
#include "tools/manifest/store_check.h"
#include "update/format.h"
#include "update/path_rules.h"
#include "update/store_signature.h"

namespace {

namespace fs = std::filesystem;
using namespace lorv;
using namespace lorv::tools;

// What main returns for any std::exception thrown by the chosen command; mistakes on the command
// line get EXIT_USAGE instead.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;  // 3: unreachable, from check_exit_status

// How long a manifest stays good unless --expires says otherwise.
constexpr std::chrono::days DEFAULT_VALIDITY{30};

// hardware_concurrency may return 0 when the number of cores is unknown, and max turns that into
// one thread. The limit of 256 applies to --jobs only, not to this default.
std::int64_t default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

// The text goes through fmt::format, so a literal brace must be doubled: "{{path}}" prints as
// "{path}". Each plain "{}" takes the next argument after the text, first the download count and
// then the three file names, so a new placeholder needs its argument at the matching position.
void usage(std::FILE* out) {
    std::fputs(
        fmt::format(R"(Usage: lorv-manifest --url URL [options] FOLDER
  or:  lorv-manifest --store STORE --url STORE_ADDRESS [options] FOLDER
  or:  lorv-manifest --store STORE --switch rN
  or:  lorv-manifest --store STORE --rollback rN [--sign KEYFILE]... [--expires WHEN]
  or:  lorv-manifest --store STORE --prune KEEP
  or:  lorv-manifest --check MANIFEST_URL [--key KEY]... [--live MANIFEST_URL]
                      [--changed-since PREVIOUS_MANIFEST] [--cacert FILE] [--jobs N] [--quiet] [--json]
  or:  lorv-manifest --keygen KEYFILE

Writes the LorvOnline manifest of a client folder: every file under FOLDER with the MD5
digest of its content and its size, as the launcher reads it:
  {{"url": URL, "version": N, "expires": TIME,
   "files": [["runtime/LorvClient.exe", "<md5>", <bytes>, {{"executable": true}}],
             ["data/world.pak", "<md5>", <bytes>], ...]}}
Serve FOLDER's files under URL, and the manifest at the launcher's MANIFEST_URL.
A program (a file anyone may run: any x bit; on Windows a name ending in .exe,
.com, .bat or .cmd) is marked executable, and launchers on Linux install it so
that it runs (mode 0755; other new files 0644).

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
      --executable GLOB
                       mark matching files executable too, whatever their mode
                       (patterns as for --exclude; may be repeated): a Linux
                       client published from Windows, say
  -s, --sign KEYFILE   sign the manifest with the store's private key (see --keygen);
                       may be repeated (old and new key during a change of keys): one
                       signature per key goes inside the manifest, and the first key's
                       signature of the whole file beside it, as FILE.sig, for
                       launchers released before signatures moved inside
      --mirror ADDRESS another store's base address holding the same files; may be
                       repeated. With --store, ADDRESS is that store's address, as --url
      --previous FILE  the manifest this one replaces (default: the output file, when it
                       exists, else index.json beside it); the new "version" is one above
                       its own, and "removed" lists the files it had that FOLDER has not.
                       A FILE that does not exist is refused unless --manifest-version
                       is given; with no manifest replaced, the version is 1
      --manifest-version N
                       the new manifest's "version" instead (a whole number above the
                       previous one)
      --delta-from DIR the folder of an earlier release, as players hold it; may be
                       repeated (the releases before it). A file of 4 MiB or more that
                       differs from its copy in one of them gets its block map beside
                       it in FOLDER, "{{path}}.lorvblocks", named in its entry: a
                       launcher with an older copy fetches only the blocks it lacks.
                       A file new to all of them gets none, and the map left beside
                       any file that gets none is removed. The summary says what a
                       player on the first DIR fetches with the maps and without.
                       With --store every file of 4 MiB or more gets its map anyway,
                       counted against the live release, or before the first switch
                       against the first DIR
      --expires WHEN   when launchers with the store's key stop accepting the manifest:
                       a UTC time in the future ("2037-01-31T12:00:00Z") or a number of
                       days ("30d"); default: 30 days from now. Publish a new one before
                       then.
  -j, --jobs N         hashing threads (default: one per core); with --check, files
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
only in letter case, "x.part" beside "x" (the launcher downloads "x" through it),
names ending in ".lorvblocks" but a file's block map beside it (which is not listed), and
the launcher's own {}, {} and {}.

A store of releases (see README.md, "Publishing an update"):
  --store STORE        with FOLDER: publish FOLDER as release N, one above every release
                       in STORE and the live one: its files into STORE/client/rN/ (those
                       the live release has unchanged hard-linked from it), its manifest
                       into STORE/updater/rN.json, its "url" STORE_ADDRESS/client/rN/. The
                       live pointer, STORE/updater/index.json, is not touched; the commands
                       that check and switch the release are printed
  --switch rN          make release N live: index.json (and .sig) becomes a copy of its
                       manifest, in one step; refused for a release that is not whole or
                       not above the live one
  --rollback rN        publish release N's files again as a new release above every
                       other, "removed" computed against the live one, and switch to it
  --prune KEEP         remove every release but the KEEP newest, the live one and those
                       a kept manifest names
  One lorv-manifest at a time works on a store (STORE/.lorv-manifest.lock).

Signing:
  --keygen KEYFILE     make the store's key pair: the private key goes into KEYFILE
                       (readable by its owner only; an existing file is never
                       replaced), the public key is printed on standard output, for
                       the launcher's STORE_PUBLIC_KEY (or cmake -DLORV_STORE_PUBLIC_KEY)

Checking a published update:
  --check MANIFEST_URL
                       fetch the manifest, then every file it lists, as players'
                       launchers will: the same requests, time-outs, retries and
                       rules, each file hashed as it streams and measured against
                       its listed size. Nothing is written.
                       Standard output gets one line per finding, "{{path}}: {{what}}",
                       then a summary that counts the files that would not install.
                       A file's block map, when its entry names one, is fetched
                       with it ("{{path}}.lorvblocks", its size and digest checked;
                       HEAD for a file only asked for): a map missing or wrong is
                       a warning, as launchers then fetch the file whole.
                       A manifest past its "expires" fails, and one with less than
                       7 days left warns, key or not: launchers with the store's
                       key refuse it then. Its version must be above the live
                       manifest's (see --live).
                       On a terminal, standard error shows what it is doing: the
                       manifest, the size probes, the downloads, and every wait
                       for a server that did not answer before it tries again. A
                       certificate that does not verify is reported at once.
  -k, --key KEY        with --check: the store's public key, as the launchers have it;
                       the manifest's signature, and that it has a version and an
                       expiry, are then checked as they check them. May be repeated.
      --live MANIFEST_URL
                       with --check: the live manifest, whose version the checked
                       one must be above (default: index.json in the checked
                       manifest's folder, unless that is the one checked; none
                       there yet, HTTP 404: nothing to compare)
      --changed-since PREVIOUS_MANIFEST
                       with --check: fetch only the files that are new or changed
                       (path, digest or size) since that manifest, a file or an
                       http:// or https:// address; the summary counts the others
      --cacert FILE    with --check: trust the certificates of this PEM file instead
                       of the system's (a staging store with its own CA)
  --json               the report as one JSON object instead: "manifest" ("url",
                       "fetched_url" after redirects, "version", "expires"), "live"
                       ("url", "version", or null), "store", the counts ("files",
                       "fetched", "unchanged", "files_failing", "files_warned",
                       "failures", "warnings"), and the findings, each with its
                       "path", "severity", "kind", "status" (the HTTP status, or
                       null), "url" (the address fetched, or null),
                       "expected_digest" and "served_digest" (or null), "message"

Exit status: 0 when the manifest was written, 1 when FOLDER cannot be published as
it is (the message says why), 2 for a wrong command line. With --check: 0 when every
file would install (warnings alone leave it 0), 1 when any would not, 3 when the
manifest or the store could not be reached at all (no connection, a certificate
that does not verify, time-out, retries used up): nothing could be checked. With --keygen: 0 when the key
pair was made, 1 when it was not (KEYFILE exists, say).
)",
                    Config::MAX_WORKERS_DL(), MANIFEST_STATE_FILE, INSTALLED_FILES_LIST, INSTALL_LOCK_FILE)
            .c_str(),
        out);
}

// The command line after checking. There is no field for the mode: main finds it from which of
// keygen, check_url, switch_to, rollback, prune and store is set, and parse makes sure that the
// modes don't mix. Paths stay UTF-8 strings here and become fs::path through u8path where they are
// used.
struct Options {
    std::string url;
    std::string output;  // empty: standard output
    std::vector<std::string> excludes;
    std::vector<std::string> programs;  // --executable
    std::optional<std::int64_t> jobs;   // unset: the mode's own default
    bool quiet = false;
    std::string folder;
    std::string check_url;  // set: check this published manifest instead of writing one
    bool json = false;
    std::vector<std::string> keys;     // --check: the store's public keys, raw
    std::string cacert;                // --check: the PEM file of the roots to trust; empty: the system's
    std::string live;                  // --check: the live manifest; empty: index.json beside the checked one
    std::string changed_since;         // --check: the previous manifest, a file or an address
    std::string keygen;                // set: make a key pair into this file instead
    std::vector<std::string> signs;    // sign with the private key of each of these files
    std::vector<std::string> mirrors;  // other stores' base addresses
    std::string previous;              // the manifest the new one replaces; empty: found (see run)
    std::vector<std::string> delta_from;  // folders of earlier releases, to write block maps against
    // The release store's commands: set, STORE; then publish FOLDER, or one of these.
    std::string store;
    // At most one of switch_to, rollback and prune is set, since read_store_command accepts
    // exactly one command. They are optionals so that a value of 0, as in "--prune 0", still
    // differs from an option that was not given.
    std::optional<std::uint64_t> switch_to;
    std::optional<std::uint64_t> rollback;
    std::optional<std::size_t> prune;
    // Unset means that the version is worked out from the manifest being replaced. For a store the
    // value is handed on unset, and ReleaseStore picks the number.
    std::optional<std::uint64_t> manifest_version;
    std::optional<UtcSeconds> expires;
};

// A type of its own lets main tell a wrong command line (exit status 2, with a hint at --help)
// from a command that failed while working (exit status 1).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The launcher fetches nothing but http:// and https:// addresses; this one also names a host.
bool valid_url(std::string_view url) {
    // The scheme test must come first, because the next line takes it for granted that "//" is
    // there. A blank, tab or line break anywhere in the address refuses it.
    if (!has_web_scheme(url) || url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    // In an https address "//" is found at index 6, so the host starts at 8. An address that ends
    // there, or goes on with a third slash, names no host and is refused.
    const auto host = url.find("//") + 2;
    return url.size() > host && url[host] != '/';
}

std::string text_of(const QString& s) { return s.toStdString(); }

// Qt's own message, in the tool's style: "Missing value after '-x'." -> "missing value after '-x'".
std::string qt_message(const QString& error) {
    // Only one final full stop is dropped and only an ASCII capital is lowered, so a message that
    // starts with a quote or a non-ASCII letter keeps its first character.
    auto text = text_of(error);
    if (text.ends_with('.')) text.pop_back();
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    return text;
}

// Reads the whole text as a number from 1 to 256. `used` is how many characters stoll took: "8x"
// gives 1 against a size of 2 and is refused.
std::int64_t jobs_value(const std::string& text) {
    std::int64_t jobs = 0;
    std::size_t used = 0;
    try {
        jobs = std::stoll(text, &used);
    } catch (const std::exception&) {
        // stoll throws when there is no number or it doesn't fit. Setting `used` to 0 makes the
        // size test below fail for any non-empty text, and empty text has a test of its own, since
        // there 0 would equal its size.
        used = 0;
    }
    if (text.empty() || used != text.size() || jobs < 1 || jobs > 256)
        throw UsageError(fmt::format("--jobs wants a number from 1 to 256, not \"{}\"", text));
    return jobs;
}

std::uint64_t version_value(const std::string& text) {
    std::uint64_t version = 0;
    // from_chars takes no leading blank or sign for an unsigned type, so " 5", "+5" and "-1" fail.
    // A number too large for 64 bits is reported through ec, and "12a" stops before the "a", which
    // the comparison of `end` catches.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError(fmt::format("--manifest-version wants a whole number, not \"{}\"", text));
    return version;
}

// Takes either a number of days or a UTC time, told apart by a final "d". Whatever fits neither
// form reaches the throw at the end; a well-formed time that has passed gets its own message.
UtcSeconds expires_value(const std::string& text) {
    if (text.ends_with('d')) {
        int days = 0;
        // The range leaves out the final "d", so "30d" must be used up to the end of "30". A bare
        // "d" leaves an empty range and is refused.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, days);
        // "0d" and "36601d" are both refused. The upper limit also keeps the sum below far from
        // overflowing the clock's range.
        if (text.size() > 1 && ec == std::errc() && end == text.data() + text.size() - 1 && days > 0 &&
            days <= 36600)
            return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                   std::chrono::days(days);
    } else if (const auto time = parse_utc_text(text)) {
        if (*time <= std::chrono::system_clock::now())
            throw UsageError(
                fmt::format("--expires {} is not in the future: launchers with the store's key "
                            "would refuse the manifest at once",
                            text));
        return *time;
    }
    throw UsageError(fmt::format(
        "--expires wants a UTC time such as 2027-01-31T12:00:00Z or a number of days such as 30d, not \"{}\"",
        text));
}

// A public key as the launcher's settings give it.
std::string key_value(const std::string& text) {
    // What is returned is the decoded key, not its base64 text, which is why Options::keys holds
    // raw bytes. Text that decodes to any other length than PUBLIC_KEY_BYTES is refused along with
    // text that is not base64.
    auto raw = base64_decode(text);
    if (!raw || raw->size() != PUBLIC_KEY_BYTES)
        throw UsageError(
            fmt::format("--key wants a public key as --keygen prints it (base64 of {} bytes), not \"{}\"",
                        PUBLIC_KEY_BYTES, text));
    return *raw;
}

// A file of trusted roots, found now rather than at the first https request.
std::string cacert_value(const std::string& file) {
    // An empty value must be refused here: Options::cacert uses the empty string for "the system's
    // certificates", so passing it on would quietly ignore the option.
    if (file.empty()) throw UsageError("--cacert needs the PEM file of the certificates to trust");
    std::error_code ec;
    const auto status = fs::status(u8path(file), ec);
    if (ec) throw UsageError(fmt::format("--cacert {}: {}", file, ec.message()));
    // status follows symbolic links, so a link to a PEM file is accepted, while a folder or a
    // device is not.
    if (!fs::is_regular_file(status)) throw UsageError(fmt::format("--cacert {}: not a file", file));
    return file;
}

// A folder of an earlier release, found now rather than after the long hashing.
std::string delta_from_value(const std::string& folder) {
    if (folder.empty()) throw UsageError("--delta-from needs the folder of an earlier release");
    std::error_code ec;
    const auto status = fs::status(u8path(folder), ec);
    // Tested before ec, because a missing folder can set ec as well and would then get the
    // system's wording instead of this message.
    if (status.type() == fs::file_type::not_found)
        throw UsageError(fmt::format("--delta-from {}: no such folder", folder));
    if (ec) throw UsageError(fmt::format("--delta-from {}: {}", folder, ec.message()));
    if (!fs::is_directory(status))
        throw UsageError(
            fmt::format("--delta-from {}: not a folder (name the folder of an earlier release)", folder));
    return folder;
}

// The release store's options (see ReleaseStore); --sign, --expires and --manifest-version
// serve both forms.
void add_store_options(QCommandLineParser& parser) {
    // These options have no variables in parse, so the code asks for them by name: a name changed
    // here must change in each isSet, value and values call too, as well as in the lists of
    // allowed options.
    parser.addOptions({QCommandLineOption("store", "", "STORE"), QCommandLineOption("mirror", "", "ADDRESS"),
                       QCommandLineOption("switch", "", "rN"), QCommandLineOption("rollback", "", "rN"),
                       QCommandLineOption("prune", "", "KEEP")});
}

// True for a command given without --store as well. That way "--switch r3" alone reaches
// read_store_command, which says that --store is missing, instead of being taken for a plain
// manifest without a folder.
bool store_command(const QCommandLineParser& parser) {
    return parser.isSet("store") || parser.isSet("switch") || parser.isSet("rollback") ||
           parser.isSet("prune");
}

// `option` serves only the message, so that --switch and --rollback each name themselves in it.
std::uint64_t release_value(const std::string& option, const std::string& text) {
    const auto n = release_name_number(text);
    if (!n)
        throw UsageError(fmt::format("--{} wants a release as the store names it (r1, r2, ...), not \"{}\"",
                                     option, text));
    return *n;
}

// Shared by rollback and by both ways of publishing a folder. It checks only the form of the
// values: whether a key file exists and can be read comes out later, in signing_keys.
void read_signing_options(const QCommandLineParser& parser, Options& o) {
    // The order on the command line is kept, and it matters: the signature file beside the
    // manifest is made with the first key.
    for (const auto& file : parser.values("sign")) {
        o.signs.push_back(text_of(file));
        if (o.signs.back().empty()) throw UsageError("--sign needs a private key file");
    }
    for (const auto& address : parser.values("mirror")) {
        // Stored first and checked after, so that the message can quote the stored text; the throw
        // abandons the whole Options object, so a refused address is not used.
        o.mirrors.push_back(text_of(address));
        if (!valid_url(o.mirrors.back()))
            throw UsageError(fmt::format("--mirror wants an absolute http:// or https:// address, not \"{}\"",
                                         o.mirrors.back()));
    }
    if (parser.isSet("expires")) o.expires = expires_value(text_of(parser.value("expires")));
}

// Reads a command on a release store into `o`. Returns false for publishing, whose options the
// caller reads as those of a manifest written to a file.
bool read_store_command(const QCommandLineParser& parser, Options& o) {
    // Publishing has no option of its own: a positional argument, the client folder, is what asks
    // for it.
    const bool publishing = !parser.positionalArguments().isEmpty();
    // Counts the things asked for, and only a count of 1 passes below. "--store S" alone gives 0,
    // and "--switch r2" together with a folder gives 2.
    const int commands = int{parser.isSet("switch")} + int{parser.isSet("rollback")} +
                         int{parser.isSet("prune")} + int{publishing};
    if (!parser.isSet("store"))
        throw UsageError("--switch, --rollback and --prune need the store: --store STORE");
    o.store = text_of(parser.value("store"));
    if (o.store.empty()) throw UsageError("--store needs the store's folder");
    if (commands != 1)
        throw UsageError(
            "--store wants one thing to do: a client FOLDER to publish, --switch rN, --rollback rN "
            "or --prune KEEP");
    if (parser.isSet("output") || parser.isSet("previous"))
        throw UsageError(
            "--store writes the release's manifest into the store and reads the live one there: it "
            "takes no --output or --previous");
    // By now o.store is set and --output and --previous are ruled out, so the caller can go on to
    // read --url, --exclude and the rest, and both fields stay empty.
    if (publishing) return false;
    // Finds the first option that is not in the list. optionNames gives the names as they were
    // typed, so the lists must hold both spellings of an option, such as "q" and "quiet".
    const auto others = [&](const QStringList& allowed) {
        for (const auto& name : parser.optionNames())
            if (!allowed.contains(name)) return text_of(name);
        return std::string();
    };
    const auto refuse_others = [&](const std::string& command, const QStringList& allowed) {
        // The length of the name tells which dashes to print: "j" is shown as "-j" and "jobs" as
        // "--jobs".
        if (const auto other = others(allowed); !other.empty())
            throw UsageError(
                fmt::format("--{} takes no {}{}", command, other.size() == 1 ? "-" : "--", other));
    };
    if (parser.isSet("switch")) {
        refuse_others("switch", {"store", "switch", "q", "quiet"});
        o.switch_to = release_value("switch", text_of(parser.value("switch")));
    } else if (parser.isSet("rollback")) {
        // Rollback makes a new manifest, so it takes the signing keys and an expiry. It takes no
        // --url, --mirror or --manifest-version, which is why run_rollback leaves those fields of
        // its options empty.
        refuse_others("rollback", {"store", "rollback", "sign", "s", "expires", "q", "quiet"});
        o.rollback = release_value("rollback", text_of(parser.value("rollback")));
        read_signing_options(parser, o);
    } else {
        refuse_others("prune", {"store", "prune", "q", "quiet"});
        const auto text = text_of(parser.value("prune"));
        std::size_t keep = 0;
        // The same strict reading as version_value: no sign, no blanks, nothing after the digits.
        // 0 is a valid count here, and what is kept beyond the count is for ReleaseStore::prune to
        // decide.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), keep);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            throw UsageError(
                fmt::format("--prune wants how many of the newest releases to keep, not \"{}\"", text));
        o.prune = keep;
    }
    return true;
}

// What the command line asks for beside the work itself.
enum class Asked { Work, Help, Version };

// Returns nullopt when --help or --version was asked for (`asked` says which).
std::optional<Options> parse(int argc, char** argv, Asked& asked) {
    // The list starts with argv[0], because QCommandLineParser::parse takes the first element for
    // the program's name and skips it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // fromUtf8 replaces bytes it cannot decode, so a file name in another encoding would
        // silently become a different name. Refusing it here means that the text the code works on
        // is the text that was typed.
        if (!is_valid_utf8(argv[i])) throw UsageError("the command line must be UTF-8 text");
        arguments << QString::fromUtf8(argv[i]);
    }
    // A third argument is the value's name, and having one is what makes Qt expect a value;
    // options without it are plain switches. The descriptions are empty because usage() holds the
    // help text.
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version({"V", "version"}, "");
    const QCommandLineOption quiet({"q", "quiet"}, "");
    const QCommandLineOption url({"u", "url"}, "", "URL");
    const QCommandLineOption output({"o", "output"}, "", "FILE");
    const QCommandLineOption exclude({"x", "exclude"}, "", "GLOB");
    const QCommandLineOption executable("executable", "", "GLOB");
    const QCommandLineOption jobs({"j", "jobs"}, "", "N");
    const QCommandLineOption check("check", "", "MANIFEST_URL");
    const QCommandLineOption json("json", "");
    const QCommandLineOption key({"k", "key"}, "", "KEY");
    const QCommandLineOption cacert("cacert", "", "FILE");
    const QCommandLineOption live("live", "", "MANIFEST_URL");
    const QCommandLineOption changed_since("changed-since", "", "PREVIOUS_MANIFEST");
    const QCommandLineOption keygen("keygen", "", "KEYFILE");
    const QCommandLineOption sign({"s", "sign"}, "", "KEYFILE");
    const QCommandLineOption previous("previous", "", "FILE");
    const QCommandLineOption manifest_version("manifest-version", "", "N");
    const QCommandLineOption expires("expires", "", "WHEN");
    const QCommandLineOption delta_from("delta-from", "", "DIR");
    QCommandLineParser parser;
    parser.addOptions({help, version, quiet, url, output, exclude, executable, jobs, check, json, key, keygen,
                       sign, previous, manifest_version, expires});
    parser.addOptions({cacert, live, changed_since, delta_from});
    add_store_options(parser);
    // parse reports failure by its return value, whereas Qt's process would print its own message
    // and end the program, with no chance for this tool's wording and exit status.
    if (!parser.parse(arguments)) {
        const auto unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Qt gives the name without its dashes, so they are put back by its length. Only the
            // first unknown option is reported.
            const auto name = text_of(unknown.front());
            throw UsageError(fmt::format("unknown option {}{}", name.size() == 1 ? "-" : "--", name));
        }
        throw UsageError(qt_message(parser.errorText()));
    }
    // Comes before the checks of the other options, so "--help" works beside an incomplete
    // command, but after the syntax check, so an unknown option still wins. With both switches
    // given, help is shown.
    if (parser.isSet(help) || parser.isSet(version)) {
        asked = parser.isSet(help) ? Asked::Help : Asked::Version;
        return std::nullopt;
    }

    Options o;
    o.quiet = parser.isSet(quiet);
    o.json = parser.isSet(json);
    // Checked before the mode is known, so a bad number is refused in each mode. When it is not
    // given, o.jobs stays unset, because hashing and checking have different defaults.
    if (parser.isSet(jobs)) o.jobs = jobs_value(text_of(parser.value(jobs)));
    const auto positional = parser.positionalArguments();
    // True when anything was given that only makes sense for writing a manifest. --keygen and
    // --check use it to refuse such options instead of ignoring them. The store's commands are not
    // part of it and are tested beside it with store_command, so a new option for writing must be
    // added here.
    const bool writing_options = parser.isSet(url) || parser.isSet(output) || parser.isSet(exclude) ||
                                 parser.isSet(executable) || parser.isSet(sign) || parser.isSet(previous) ||
                                 parser.isSet(manifest_version) || parser.isSet(expires) ||
                                 parser.isSet("mirror") || parser.isSet(delta_from) || !positional.isEmpty();

    // Tested before --check and the store, so a mix of modes ends in this branch's message. Of the
    // other options, only --quiet is let through, and run_keygen uses it.
    if (parser.isSet(keygen)) {
        o.keygen = text_of(parser.value(keygen));
        if (o.keygen.empty()) throw UsageError("--keygen needs the file to write the private key to");
        if (writing_options || store_command(parser) || parser.isSet(check) || parser.isSet(key) ||
            parser.isSet(cacert) || parser.isSet(live) || parser.isSet(changed_since) || o.json || o.jobs)
            throw UsageError("--keygen makes a key pair and nothing else: it takes no other option");
        return o;
    }
    // names() lists the short name first where there is one, so back() gives "key" for -k and
    // "cacert" for an option with one name. Each of these takes the two dashes in the message.
    for (const auto* option : {&key, &cacert, &live, &changed_since})
        if (parser.isSet(*option) && !parser.isSet(check))
            throw UsageError(fmt::format("--{} goes with --check", text_of(option->names().back())));
    // Decoding waits until the loop above has made sure that --check is there, so a misplaced
    // --key is reported as misplaced and not as malformed.
    for (const auto& text : parser.values(key)) o.keys.push_back(key_value(text_of(text)));

    if (parser.isSet(check)) {
        o.check_url = text_of(parser.value(check));
        if (!valid_url(o.check_url))
            throw UsageError(
                fmt::format("--check wants the manifest's absolute http:// or https:// address, not \"{}\"",
                            o.check_url));
        if (writing_options || store_command(parser))
            throw UsageError(
                "--check reads the store's address from the manifest: it takes no --url, "
                "--output, --exclude or FOLDER, marks no program, and it signs nothing");
        // An absent option gives empty text, which stands for the default. isSet is therefore
        // needed to tell it from an option given with an empty value, which is refused; --live and
        // --changed-since work the same way.
        o.cacert = text_of(parser.value(cacert));
        if (parser.isSet(cacert)) o.cacert = cacert_value(o.cacert);
        o.live = text_of(parser.value(live));
        if (parser.isSet(live) && !valid_url(o.live))
            throw UsageError(fmt::format(
                "--live wants the live manifest's absolute http:// or https:// address, not \"{}\"", o.live));
        o.changed_since = text_of(parser.value(changed_since));
        if (parser.isSet(changed_since) && o.changed_since.empty())
            throw UsageError("--changed-since needs the previous manifest: a file or an http(s) address");
        return o;
    }
    // A check has already returned above, so --json at this point belongs to another mode.
    if (o.json) throw UsageError("--json goes with --check");
    // A finished store command returns here. When publishing into a store, read_store_command
    // returns false and the code below reads the folder, address and patterns just as it does for
    // a manifest written to a file.
    if (store_command(parser) && read_store_command(parser, o)) return o;

    o.url = text_of(parser.value(url));
    o.output = text_of(parser.value(output));
    // "-" is the usual name for standard output, which the rest of the code knows as an empty
    // string. It must become empty before the --sign test below, which then refuses it like a
    // missing --output.
    if (o.output == "-") o.output.clear();
    for (const auto& pattern : parser.values(exclude)) {
        o.excludes.push_back(text_of(pattern));
        if (o.excludes.back().empty()) throw UsageError("--exclude needs a non-empty pattern");
    }
    for (const auto& pattern : parser.values(executable)) {
        o.programs.push_back(text_of(pattern));
        if (o.programs.back().empty()) throw UsageError("--executable needs a non-empty pattern");
    }
    if (positional.size() != 1)
        throw UsageError(positional.empty() ? "name the client folder to list"
                                            : "name exactly one client folder");
    o.folder = text_of(positional.front());
    // The missing option has its own message; without this test the empty address would fail
    // valid_url and be quoted back as "".
    if (!parser.isSet(url)) throw UsageError("--url is required: the address the files are served from");
    if (!valid_url(o.url))
        throw UsageError(
            fmt::format("--url wants an absolute http:// or https:// address, not \"{}\"", o.url));
    read_signing_options(parser, o);
    // A signature file needs a manifest file to stand beside. Publishing into a store is exempt:
    // it never has an --output, and its manifest and signature go into the store.
    if (!o.signs.empty() && o.output.empty() && o.store.empty())
        throw UsageError("--sign needs --output: the signature goes beside the manifest file, as FILE.sig");
    o.previous = text_of(parser.value(previous));
    for (const auto& folder : parser.values(delta_from))
        o.delta_from.push_back(delta_from_value(text_of(folder)));
    if (parser.isSet(manifest_version))
        o.manifest_version = version_value(text_of(parser.value(manifest_version)));
    return o;
}

// The output file's path inside the listed folder, or nullopt when it is elsewhere.
std::optional<std::string> output_inside(const fs::path& root, const std::string& output) {
    // weakly_canonical resolves the part of the path that exists and accepts a file not written
    // yet. The root must already be canonical, as the caller makes it, since the comparison below
    // looks at text only and a symbolic link would hide that one holds the other.
    const auto target = fs::weakly_canonical(fs::absolute(u8path(output)));
    // For the root /a, /a/out/m.json gives "out/m.json" and /b/m.json gives "../b/m.json", whose
    // first part shows that it lies outside. The result is empty when no relative path exists, as
    // between two Windows drives.
    const auto rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    // The generic form has "/" on every platform, as the exclude patterns expect. The bytes are
    // then copied into a std::string.
    const auto text = rel.generic_u8string();
    return std::string(text.begin(), text.end());
}

void write_output(const std::string& output, const std::string& text) {
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // fwrite may only fill the buffer, so a full disk or a closed pipe can first show when it
        // is flushed. Without this test a cut-off manifest could end with exit status 0.
        if (std::fflush(stdout) != 0) throw PublishError("cannot write to standard output");
        return;
    }
    write_replacing(u8path(output), text);
}

// Goes to standard error because standard output may be carrying the manifest or a report that
// another program reads.
void say(const Options& o, const std::string& text) {
    if (!o.quiet) std::fputs(fmt::format("lorv-manifest: {}\n", text).c_str(), stderr);
}

// The default counts from the moment of the call, cut down to whole seconds. The callers take it
// once, before hashing, so a long run uses up part of the period.
UtcSeconds expiry(const Options& o) {
    return o.expires.value_or(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                              DEFAULT_VALIDITY);
}

// The private keys of --sign, read before the long hashing, so a wrong one is found at once.
std::vector<SigningKey> signing_keys(const Options& o) {
    // Keeps the order of --sign. An empty result means an unsigned manifest, which run and
    // signed_by test for.
    std::vector<SigningKey> keys;
    for (const auto& file : o.signs) keys.push_back(read_signing_key(u8path(file)));
    return keys;
}

std::string signed_by(const std::vector<SigningKey>& keys) {
    return keys.empty() ? "unsigned" : fmt::format("signed by {}", public_keys_text(keys));
}

// FOLDER's files, listed and hashed, with a progress bar on a terminal. `written`: the file or
// folder the tool writes into, which must not be listed.
std::vector<ClientFile> hashed_files(const Options& o, const std::string& written,
                                     std::uint64_t& total_bytes) {
    const auto folder = u8path(o.folder);
    ExcludeList excludes;
    for (const auto& pattern : o.excludes) excludes.add(pattern);
    // The same pattern matcher put to another use: a match in this list marks a file as executable
    // instead of leaving it out.
    ExcludeList programs;
    for (const auto& pattern : o.programs) programs.add(pattern);

    auto files = ManifestBuilder::list(folder, excludes, programs);
    if (!written.empty()) {
        // A manifest inside the folder would be listed with the size and digest of its old
        // content, which stop being true as soon as it is replaced. An output that the patterns
        // leave out is fine. For a store, `written` is the store's folder, which would otherwise
        // be published into itself.
        if (const auto rel = output_inside(fs::canonical(folder), written); rel && !excludes.excludes(*rel))
            throw PublishError(fmt::format(
                "the output {} is inside the folder being listed; write it elsewhere or leave it out "
                "with --exclude '{}'",
                written, *rel));
    }
    total_bytes = 0;
    // The sum goes back through the parameter because the callers need it again, for the bar of
    // the block maps and for the summary.
    for (const auto& f : files) total_bytes += f.size;
    HashProgress progress;
    std::optional<ProgressBar> bar;
    // Left empty under --quiet or when standard error is not a terminal, so a log file gets no
    // redrawn lines. The callback below then has nothing to do.
    if (!o.quiet && platform::stderr_terminal_columns()) bar.emplace(stderr, files.size(), total_bytes);
    ManifestBuilder::hash(files, o.jobs.value_or(default_jobs()), progress, [&] {
        if (bar) bar->draw(progress.files, progress.bytes);
    });
    // Draws the end state from the final counters, since the last tick may have come before the
    // last file was done.
    if (bar) bar->finish(progress.files, progress.bytes);
    return files;
}

// The block maps of FOLDER served as it is, against the --delta-from folders, with a progress
// bar on a terminal; nothing without them.
FolderMaps folder_maps(const Options& o, std::vector<ClientFile>& files, std::uint64_t total_bytes) {
    // The empty result has all its counts at their defaults, and run prints the line about maps
    // only when --delta-from was given.
    if (o.delta_from.empty()) return {};
    std::vector<EarlierRelease> earlier;
    // The folder as typed is also the release's name, so the summary repeats what the user wrote.
    // The order is kept, and the first folder is the one that the summary speaks of.
    for (const auto& folder : o.delta_from) earlier.push_back(EarlierRelease::folder(u8path(folder), folder));
    HashProgress progress;
    std::optional<ProgressBar> bar;
    // A second bar with the same totals as the hashing one, counted from zero through its own
    // HashProgress.
    if (!o.quiet && platform::stderr_terminal_columns()) bar.emplace(stderr, files.size(), total_bytes);
    auto done = write_folder_maps(files, earlier, o.jobs.value_or(default_jobs()), progress, [&] {
        if (bar) bar->draw(progress.files, progress.bytes);
    });
    if (bar) bar->finish(progress.files, progress.bytes);
    return done;
}

// What a player one release behind fetches, as the summaries say it.
std::string fetched_text(const std::string& release, std::uint64_t with_maps, std::uint64_t whole) {
    return fmt::format("a player on {} fetches {} with them, {} without", release,
                       fmt_bytes(static_cast<double>(with_maps)), fmt_bytes(static_cast<double>(whole)));
}

// The manifest a written one replaces: --previous, else the output file, else index.json beside
// it (the live manifest), else none.
std::optional<fs::path> previous_manifest(const Options& o) {
    std::error_code ec;
    if (!o.previous.empty()) {
        const auto previous = u8path(o.previous);
        // The overload with an error code does not throw, so a path that cannot be looked up is
        // treated like a missing one.
        if (fs::exists(previous, ec)) return previous;
        // With --manifest-version the number is known without the old manifest, so a missing file
        // is accepted. The new manifest then lists nothing as removed.
        if (!o.manifest_version)
            throw PublishError(fmt::format(
                "--previous {}: no such file, so the new version is unknown (launchers refuse one that is "
                "not "
                "above the version they took); name the live manifest, or give --manifest-version N",
                o.previous));
        return std::nullopt;
    }
    // Nothing is searched for when writing to standard output, so without --previous the version
    // starts at 1 unless --manifest-version sets it.
    if (o.output.empty()) return std::nullopt;
    const auto output = u8path(o.output);
    if (fs::exists(output, ec)) return output;
    // An output of updater/r7.json finds updater/index.json. A bare file name has an empty parent
    // path, so index.json is then looked for in the current folder.
    const auto beside = output.parent_path() / "index.json";
    if (fs::exists(beside, ec)) return beside;
    return std::nullopt;
}

// Writes the manifest of FOLDER to --output or standard output.
int run(const Options& o) {
    const auto started = std::chrono::steady_clock::now();
    // The keys and the previous manifest are read before any hashing, so a problem with either
    // ends the run within moments. The previous manifest also has to be read before the output is
    // written, because the two are often the same file.
    const auto keys = signing_keys(o);
    const auto previous_file = previous_manifest(o);
    std::optional<Manifest> previous;
    if (previous_file) previous = read_manifest_file(*previous_file);
    const auto previous_version = previous ? version_of(*previous) : 0;
    // With a previous version of 7 the new one is 8; with no previous manifest it is 0 + 1 = 1.
    ManifestHead head{o.url, previous_version + 1, expiry(o)};
    if (o.manifest_version) {
        // An equal version is refused as well as a lower one: against version 7, 8 is the lowest
        // that passes. With no previous manifest any number is taken.
        if (previous && *o.manifest_version <= previous_version)
            throw PublishError(
                fmt::format("--manifest-version {} is not above version {} of {}: launchers that "
                            "took it would refuse the new manifest",
                            *o.manifest_version, previous_version, to_utf8(*previous_file)));
        head.version = *o.manifest_version;
    }

    std::uint64_t total_bytes = 0;
    auto files = hashed_files(o, o.output, total_bytes);
    // Beside the files, before the manifest that names them.
    const auto maps = folder_maps(o, files, total_bytes);
    ManifestLists lists{.mirrors = o.mirrors, .removed = {}};
    // Compares the old manifest's files with the new list, so it needs the complete list from
    // hashed_files. A file left out by a new --exclude pattern is missing from that list just like
    // a deleted one.
    if (previous) lists.removed = removed_files({*previous}, files);
    const auto text = ManifestBuilder::text(head, files, lists);
    if (o.output.empty()) {
        // Always unsigned, because parse refuses --sign without an output file.
        write_output({}, text);
    } else if (!keys.empty()) {
        // The text written is the one that sign_manifest returns, with the signatures inside, and
        // not `text`. The detached signature covers that whole file, so the two must come from the
        // same call.
        const auto signed_manifest = sign_manifest(text, keys);
        write_replacing(u8path(o.output), signed_manifest.text);
        write_replacing(u8path(signature_url(o.output)), signed_manifest.detached);
    } else {
        write_replacing(u8path(o.output), text);
        // A signature of the manifest this one replaces would be served beside it, and every
        // launcher with the store's key would refuse the pair.
        std::error_code ec;
        // remove returns false both when there was no signature and when it failed; only the
        // second sets ec, which is tested next. A missing file is the normal case and says
        // nothing.
        if (fs::remove(u8path(signature_url(o.output)), ec))
            say(o,
                fmt::format("removed {}, the signature of the manifest replaced", signature_url(o.output)));
        if (ec)
            throw PublishError(fmt::format("cannot remove the stale signature {}: {}",
                                           signature_url(o.output), ec.message()));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    // The text in brackets after the version tells where the number came from, with
    // --manifest-version named first, since it overrides the previous manifest even when there is
    // one.
    say(o, fmt::format(
               "{} files, {} in {:.1f} s; manifest version {} ({}), good until {}, {} removed, written "
               "to {}{}",
               files.size(), fmt_bytes(static_cast<double>(total_bytes)), took.count(), head.version,
               o.manifest_version ? "--manifest-version"
               : previous         ? fmt::format("one above {}", to_utf8(*previous_file))
                                  : "no previous manifest",
               utc_text(head.expires), lists.removed.size(), o.output.empty() ? "standard output" : o.output,
               keys.empty() ? "" : fmt::format(", {} (and {})", signed_by(keys), signature_url(o.output))));
    // Depends on the option and not on the counts, so "0 block maps written" is also said when
    // --delta-from was given but no file got one.
    if (!o.delta_from.empty())
        say(o, fmt::format("{} block map{} written into {}{}; {}", maps.written, maps.written == 1 ? "" : "s",
                           o.folder, maps.removed > 0 ? fmt::format(" ({} stale removed)", maps.removed) : "",
                           fetched_text(o.delta_from.front(), maps.saving.fetch_with_deltas,
                                        maps.saving.fetch_whole)));
    return 0;
}

// A word as a POSIX shell reads it back: quoted unless it holds only safe characters.
std::string shell_word(const std::string& text) {
    // Empty text must be quoted, or the word would vanish from the printed command. The cast is
    // needed because isalnum is undefined for negative values, which the bytes of non-ASCII
    // letters have where char is signed.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    });
    if (plain) return text;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Paths such as "/updater/" are appended to the address, so a slash left at its end would double
// up in the result.
std::string store_address(std::string address) {
    while (address.ends_with('/')) address.pop_back();
    return address;
}

// Publishes FOLDER as a new release of the store; the live pointer stays.
int run_publish(const Options& o) {
    const auto started = std::chrono::steady_clock::now();
    // Filled in before the hashing, so that a wrong key file stops the run early. The version
    // stays unset unless --manifest-version was given.
    ReleaseOptions options{.address = store_address(o.url),
                           .mirrors = o.mirrors,
                           .expires = expiry(o),
                           .version = o.manifest_version,
                           .keys = signing_keys(o)};
    for (const auto& folder : o.delta_from) options.delta_from.push_back(u8path(folder));
    ReleaseStore store(u8path(o.store));
    std::uint64_t total_bytes = 0;
    // Passing the store as the place written into makes hashed_files refuse a store that lies
    // inside the client folder, unless --exclude covers it.
    const auto files = hashed_files(o, o.store, total_bytes);
    const auto done = store.publish(files, options);
    // Read after publishing and used only for the summary, to show that publishing has left the
    // live release where it was.
    const auto live = store.live();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    say(o,
        fmt::format("release {} published: {} files, {} in {:.1f} s ({} hard-linked{}, {} copied) into {}; "
                    "{} removed; good until {}; {}; {}",
                    done.number, files.size(), fmt_bytes(static_cast<double>(total_bytes)), took.count(),
                    done.linked, done.linked_from ? fmt::format(" from release {}", *done.linked_from) : "",
                    done.copied, to_utf8(store.release_folder(done.number)), done.removed,
                    utc_text(options.expires), signed_by(options.keys),
                    live ? fmt::format("the live release is still {}", *live) : "no release is live yet"));
    // Left out only when no map was written and there was no release to compare with. Maps written
    // for a first release still get the line, which then ends with "no earlier release to compare
    // with".
    if (done.block_maps > 0 || done.compared_with)
        say(o, fmt::format(
                   "{} block map{} written{}; {}", done.block_maps, done.block_maps == 1 ? "" : "s",
                   done.maps_linked > 0 && done.linked_from
                       ? fmt::format(" ({} hard-linked from release {})", done.maps_linked, *done.linked_from)
                       : "",
                   done.compared_with ? fetched_text(*done.compared_with, done.saving.fetch_with_deltas,
                                                     done.saving.fetch_whole)
                                      : "no earlier release to compare with"));
    // Each key starts with its own blank, so two keys give " --key A --key B" and none gives
    // nothing, and the command below reads properly in either case. The public halves are printed,
    // so the check tests the signatures just made.
    std::string keys;
    for (const auto& key : options.keys) keys += " --key " + base64_encode(key.public_key());
    // Goes to standard output even under --quiet, since these commands are the result of
    // publishing and not part of its summary. The folder is quoted by shell_word so that a path
    // with blanks can be pasted.
    write_output(
        {}, fmt::format("Check release {} as the players' launchers will meet it, then make it live:\n"
                        "  lorv-manifest --check {}/updater/r{}.json{}\n"
                        "  lorv-manifest --store {} --switch r{}\n",
                        done.number, options.address, done.number, keys, shell_word(o.store), done.number));
    return 0;
}

int run_switch(const Options& o) {
    ReleaseStore store(u8path(o.store));
    // Must be read before the switch: afterwards live() would give the new release, and the
    // message could no longer say what it replaced.
    const auto was = store.live();
    // The optional is read without a test because main calls this function only when it is set;
    // the same holds for run_rollback and run_prune.
    store.switch_to(*o.switch_to);
    say(o, fmt::format("release {} is live: {} is now a copy of {} (was {})", *o.switch_to,
                       to_utf8(store.pointer()), to_utf8(store.release_manifest(*o.switch_to)),
                       was ? fmt::format("release {}", *was) : "none"));
    return 0;
}

int run_rollback(const Options& o) {
    // Address, mirrors and version stay empty because the command line of --rollback cannot give
    // them. The expiry and the keys are new: the old manifest's period may have run out, and the
    // new one needs signatures of its own.
    const ReleaseOptions options{
        .address = {}, .mirrors = {}, .expires = expiry(o), .version = {}, .keys = signing_keys(o)};
    ReleaseStore store(u8path(o.store));
    const auto was = store.live();
    // Publishes and switches in one call. The release that goes live has a new number, so rolling
    // back to r3 when r5 is the highest gives a later release with the files of r3, and
    // done.number is the one to report.
    const auto done = store.rollback(*o.rollback, options);
    say(o, fmt::format(
               "release {} = release {}'s files ({} hard-linked, {} copied), {} removed, good until {}, "
               "{}; release {} is live (was {})",
               done.number, *o.rollback, done.linked, done.copied, done.removed, utc_text(options.expires),
               signed_by(options.keys), done.number, was ? fmt::format("release {}", *was) : "none"));
    return 0;
}

int run_prune(const Options& o) {
    ReleaseStore store(u8path(o.store));
    const auto removed = store.prune(*o.prune);
    // Listed after pruning, so the message shows what is really left in the store, including
    // releases kept for other reasons than being among the newest.
    const auto kept = store.releases();
    say(o, removed.empty() ? fmt::format("nothing to remove; releases kept: {}", fmt::join(kept, ", "))
                           : fmt::format("removed release{} {} (folders and manifests); releases kept: {}",
                                         removed.size() == 1 ? "" : "s", fmt::join(removed, ", "),
                                         fmt::join(kept, ", ")));
    return 0;
}

// Makes the store's key pair; the public key goes to standard output, alone on its line.
int run_keygen(const Options& o) {
    // The private key is written before anything is printed, so a failure here leaves standard
    // output empty and a script does not pick up a public key that has no private half.
    const auto public_key = make_key_pair(u8path(o.keygen));
    write_output({}, public_key + "\n");
    if (!o.quiet)
        std::fputs(fmt::format("lorv-manifest: private key written to {} (keep it off the web server); the "
                               "public key above goes into the launcher\n",
                               o.keygen)
                       .c_str(),
                   stderr);
    return 0;
}

// The session of the check: the launcher's own, whose waits between attempts the progress
// line shows.
std::shared_ptr<HttpSession> check_session(RetryWatch& retries, const std::string& cacert) {
    SessionOptions options;
    // A session is made only to ask for its user agent, so the check introduces itself to the
    // server with the same text as the launcher.
    options.user_agent = make_session()->user_agent();
    // Each wait between attempts is noted in `retries`, from where check_activity reads it.
    // run_check declares its progress object before the session, so it is also destroyed after it.
    options.retry = retries.policy();
    options.ca_file = cacert;
    return std::make_shared<HttpSession>(std::move(options));
}

// What the check is doing, for the progress line; nullopt while it downloads (the bar shows).
std::optional<std::string> check_activity(const CheckProgress& progress) {
    // A wait is shown before the phase, whichever phase it falls in, because it explains why
    // nothing else moves.
    if (const auto wait = progress.retries.current()) {
        const std::chrono::duration<double> left = wait->until - RetryWatch::Clock::now();
        // Rounded up, so 2.3 s left shows as 3 and 0 appears only once the wait is over. A moment
        // already past would give a negative number, which max turns into 0.
        return fmt::format("waiting for the server: attempt {}, next in {} s", wait->failed_attempts,
                           static_cast<long long>(std::ceil(std::max(0.0, left.count()))));
    }
    // The phase and the counters are loaded one by one while the check goes on, so a line may mix
    // values from slightly different moments. It is only for display.
    switch (progress.phase.load()) {
        case CheckProgress::Phase::Manifest:
            return "fetching the manifest";
        case CheckProgress::Phase::Probing:
            return fmt::format("probing file sizes: {}/{}", progress.probed.load(), progress.probes.load());
        case CheckProgress::Phase::Downloading:
            break;
    }
    return std::nullopt;
}

// Checks a published update; the report goes to standard output.
int run_check(const Options& o) {
    CheckProgress progress;
    const auto session = check_session(progress.retries, o.cacert);
    CheckOptions options{StoreKeys(o.keys), o.live, {}};
    // Read first: a previous manifest that cannot be read stops the check before it begins.
    if (!o.changed_since.empty()) options.previous = read_previous_manifest(session, o.changed_since);
    // The default is the launcher's number of downloads at once and not the number of cores, as
    // this work waits for the network. `options` is moved from here and must not be used
    // afterwards.
    const StoreCheck check(session, o.jobs.value_or(Config::MAX_WORKERS_DL()), std::move(options));
    // Made now, so that its speed counts from the start, as the launcher's does.
    std::optional<ProgressBar> bar;
    if (!o.quiet && platform::stderr_terminal_columns()) bar.emplace(stderr, 0, 0);
    // Becomes true at the first tick that draws the bar and stays so. It makes the totals be set
    // once, and tells the end of the function whether there is a bar to finish.
    bool drawing = false;
    CheckReport report;
    // The first function does the check while the second is called now and then to show progress.
    // `report` is filled by reference, so it may be read only after run_ticking has returned.
    run_ticking([&] { report = check.run(o.check_url, progress); },
                [&] {
                    if (!bar) return;
                    if (const auto activity = check_activity(progress)) {
                        // Can also happen in the middle of the downloads, when a server stops
                        // answering: the words take the bar's place until the wait is over, and
                        // the next tick draws the bar again with its old totals.
                        bar->say(*activity);
                        return;
                    }
                    // The bar appears with the downloads, once the size probes gave the total.
                    if (!drawing) bar->set_totals(progress.files_total, progress.bytes_total);
                    drawing = true;
                    bar->draw(progress.files, progress.bytes);
                });
    // A check that ends before any download, such as one whose manifest could not be fetched,
    // never drew the bar, so there is only a line of words to wipe out.
    if (drawing)
        bar->finish(progress.files, progress.bytes);
    else if (bar)
        bar->clear();  // the last words go: the report follows on the same terminal
    // Written whatever the findings are and also under --quiet. If writing fails, the exception
    // leads main to return EXIT_REFUSED in place of the status of the check.
    write_output({}, o.json ? report_json(report) : report_text(report));
    return check_exit_status(report);
}

}  // namespace

int main(int argc, char** argv) {
    // Declared outside the first try because the second one needs it. It stays empty when only
    // help or the version was asked for.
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
    // The version has been dealt with above, so an empty result here can only mean help. The test
    // also makes the dereferences below valid.
    if (!options) {
        usage(stdout);
        return 0;
    }
    try {
        // The order matches that of parse, and the special modes come first because run and
        // run_publish are what remains when none of them is set. A folder to publish is told from
        // a plain manifest only by whether the store is named.
        if (!options->keygen.empty()) return run_keygen(*options);
        if (!options->check_url.empty()) return run_check(*options);
        if (options->switch_to) return run_switch(*options);
        if (options->rollback) return run_rollback(*options);
        if (options->prune) return run_prune(*options);
        return options->store.empty() ? run(*options) : run_publish(*options);
    } catch (const std::exception& e) {
        std::fputs(fmt::format("lorv-manifest: {}\n", e.what()).c_str(), stderr);
        return EXIT_REFUSED;
    }
}
