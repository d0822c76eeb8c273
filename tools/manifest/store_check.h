#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_session.h"
#include "tools/manifest/retry_watch.h"
#include "update/manifest.h"
#include "update/store_signature.h"

namespace lorv::tools {

// One thing the check found about the manifest or one of its entries.
struct Finding {
    enum class Kind {
        // Failures: some player's launcher would not install the file (or anything at all).
        InvalidManifest,   // not JSON, not the launcher's shape, or a store address it refuses
        SignatureMissing,  // with the store's key: no MANIFEST_URL.sig
        SignatureInvalid,  // with the store's key: a signature that is not by it, or none at all
        Stale,             // with the store's key: no "version" or "expires"
        Expired,           // past its "expires": launchers with the store's key refuse it
        NotAboveLive,      // a version not above the live manifest's
        Unreachable,       // no usable answer: connection, time-out, retries used up
        Certificate,       // the server's certificate did not verify: reported at once
        HttpStatus,        // an error status (400 to 599)
        TransferFailed,    // the body broke off after the answer began
        UnsafePath,        // the launcher never writes there
        PathTooLong,       // a name or path longer than Windows takes
        Collision,         // touches a file an earlier entry touches
        MalformedEntry,    // the launcher stops the whole update at it
        DigestDiffers,     // the served bytes are not the ones the manifest names
        UpperCaseDigest,   // the right digest in upper case: the launcher compares exactly
        LargerThanListed,  // more bytes than the manifest lists: the launcher stops and fails the file
        // Warnings: the file installs, but players are worse off.
        NoContentLength,    // the size probe's answer has no length (a compressing server)
        SizeProbeFailed,    // the size probe failed or its length is not a number
        SizeMismatch,       // the size probe's length is not what the download brings
        SmallerThanListed,  // fewer bytes than the manifest lists: progress and time left are wrong
        NoDigest,           // an empty or null digest: downloaded on every run, never verified
        IgnoredOptions,     // entry options the launcher does not read: a program installed as data
        ExpiresSoon,        // less than EXPIRY_WARNING left before "expires"
        Unversioned,       // without the store's key: no "version" or "expires", which keyed launchers refuse
        LiveUnreadable,    // the live manifest answered but could not be read: no version compared
        MirrorLacks,       // a mirror does not serve the file: a player whose store fails gets nothing there
        BlockMapUnusable,  // the file's block map is missing or wrong: launchers fetch the file whole
    };

    // The manifest path; "files[N]" for a malformed entry; the manifest's URL; for
    // BlockMapUnusable, the map's path ("{path}.lorvblocks").
    std::string path;
    Kind kind;
    std::string detail;             // the launcher's own words where it has them
    std::string manifest_digest{};  // DigestDiffers, UpperCaseDigest
    std::string served_digest{};
    std::string url{};         // the address fetched (after redirects); empty for an entry never fetched
    long status = 0;           // the HTTP status of the answer that failed it; 0 when none came
    bool of_manifest = false;  // about the manifest itself (or the live one), not one of its files

    bool is_failure() const { return kind < Kind::NoContentLength; }
    // "digest differs: ...", the text after "{path}: ".
    std::string message() const;
};

// Less time than this before a manifest's "expires" is a warning.
inline constexpr std::chrono::days EXPIRY_WARNING{7};

struct CheckReport {
    std::string manifest_url;
    std::string fetched_url;               // where the manifest was found, after redirects; empty when not
    std::optional<std::uint64_t> version;  // the manifest's whole "version"
    std::string expires;                   // its "expires" when a UTC time; empty otherwise
    std::string live_url;                  // the live manifest compared with; empty: none
    std::optional<std::uint64_t> live_version;  // unset: no live manifest (yet), or none read
    std::string store_url;                      // the manifest's "url"; empty when it was not read
    std::vector<std::string> mirrors;           // its "mirrors" the launcher uses, in order
    bool manifest_usable = false;               // fetched, and of the launcher's shape
    std::uint64_t files = 0;                    // entries of the manifest
    std::uint64_t fetched = 0;                  // entries the launcher would request, and the check did
    std::uint64_t unchanged = 0;                // entries not fetched: unchanged since the previous manifest
    std::uint64_t bytes = 0;                    // body bytes the downloads brought, decoded
    std::vector<Finding> findings;              // the manifest's first, then in manifest order
    double seconds = 0;

    std::size_t failures() const;
    std::size_t warnings() const;
    // Files (entries) with at least one failure; with warnings and no failure.
    std::size_t files_failing() const;
    std::size_t files_warned() const;
    bool would_install() const { return failures() == 0; }
    // No answer at all: from the manifest's server, or from the store for every file requested
    // (no connection, TLS, time-outs, retries used up).
    bool unreachable() const;
};

// The tool's exit status for a check: 0 when every file would install, 1 when any would not,
// 3 when the manifest or the store could not be reached at all.
int check_exit_status(const CheckReport& report);

// What the check is doing, for a progress display. The files to fetch and those to probe (the
// ones without a listed size) are counted before the size probes start, their bytes once the
// probes have ended, before the downloads start.
struct CheckProgress {
    enum class Phase { Manifest, Probing, Downloading };
    std::atomic<Phase> phase{Phase::Manifest};
    std::atomic<std::uint64_t> probes{0};
    std::atomic<std::uint64_t> probed{0};
    std::atomic<std::uint64_t> files_total{0};
    std::atomic<std::uint64_t> bytes_total{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    // Waits between attempts of the session made with its policy.
    RetryWatch retries;
};

// What the check holds the manifest against beside the launcher's rules.
struct CheckOptions {
    StoreKeys keys;  // the store's keys: its signature, version and expiry judged as keyed launchers do
    // The live manifest, whose version the checked one must be above; empty: "index.json" in
    // the checked manifest's folder, unless that is the one checked.
    std::string live_url;
    // The manifest published before (--changed-since): its files with the same path, digest
    // and size are not fetched again.
    std::optional<Manifest> previous;
};

// Checks a published update as players' launchers will meet it: fetches the manifest through
// `session` and judges it with the launcher's rules (with `keys`, its signature too, as
// launchers with those keys judge it; its version and expiry always), compares its version with
// the live manifest's, then probes the sizes the manifest does not list and downloads every file
// the launcher would fetch on a fresh install (and those with no digest), with the launcher's
// requests, and hashes them as they stream, with the block maps their entries name. Nothing is
// written anywhere.
class StoreCheck {
public:
    StoreCheck(std::shared_ptr<HttpSession> session, std::int64_t workers, StoreKeys keys = {});
    StoreCheck(std::shared_ptr<HttpSession> session, std::int64_t workers, CheckOptions options);

    CheckReport run(const std::string& manifest_url, CheckProgress& progress) const;

private:
    std::shared_ptr<HttpSession> session_;
    std::int64_t workers_;
    CheckOptions options_;
};

// The manifest --changed-since names: a file, or an http:// or https:// address fetched through
// `session`. Throws std::runtime_error, in the tool's words, when it cannot be read.
Manifest read_previous_manifest(const std::shared_ptr<HttpSession>& session, const std::string& where);

// The live manifest beside `manifest_url`: "index.json" in its folder; empty when `manifest_url`
// is that file.
std::string live_manifest_beside(std::string_view manifest_url);

// The report for people: one line per finding, "{path}: {message}", then the summary line.
std::string report_text(const CheckReport& report);
// The report for programs: one JSON object.
std::string report_json(const CheckReport& report);

}  // namespace lorv::tools
