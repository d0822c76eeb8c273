#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http_session.h"
#include "tools/manifest/retry_watch.h"
#include "update/store_signature.h"

namespace lorv::tools {

// One thing the check found about the manifest or one of its entries.
struct Finding {
    enum class Kind {
        // Failures: some player's launcher would not install the file (or anything at all).
        InvalidManifest,   // not JSON, not the launcher's shape, or a store address it refuses
        SignatureMissing,  // with the store's key: no MANIFEST_URL.sig
        SignatureInvalid,  // with the store's key: a signature that is not by it, or none at all
        Stale,             // with the store's key: no "version" or "expires", or expired
        Unreachable,       // no usable answer: connection, TLS, time-out, retries used up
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
    };

    std::string path;  // the manifest path; "files[N]" for a malformed entry; the manifest's URL
    Kind kind;
    std::string detail;             // the launcher's own words where it has them
    std::string manifest_digest{};  // DigestDiffers, UpperCaseDigest
    std::string served_digest{};
    std::string url{};  // the address the launcher fetches it from; empty for an entry never fetched
    long status = 0;    // the HTTP status of the answer that failed it; 0 when none came

    bool is_failure() const { return kind < Kind::NoContentLength; }
    // "digest differs: ...", the text after "{path}: ".
    std::string message() const;
};

struct CheckReport {
    std::string manifest_url;
    std::string store_url;          // the manifest's "url"; empty when it was not read
    bool manifest_usable = false;   // fetched, and of the launcher's shape
    std::uint64_t files = 0;        // entries of the manifest
    std::uint64_t fetched = 0;      // entries the launcher would request
    std::uint64_t bytes = 0;        // body bytes the downloads brought, decoded
    std::vector<Finding> findings;  // the manifest's first, then in manifest order
    double seconds = 0;

    std::size_t failures() const;
    std::size_t warnings() const;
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

// Checks a published update as players' launchers will meet it: fetches the manifest through
// `session` and judges it with the launcher's rules (with `keys`, its signature, version and
// expiry too, as launchers with those keys judge them), then probes the sizes the manifest does
// not list and downloads every file the launcher would fetch on a fresh install (and those with
// no digest), with the launcher's requests, and hashes them as they stream. Nothing is written
// anywhere.
class StoreCheck {
public:
    StoreCheck(std::shared_ptr<HttpSession> session, std::int64_t workers, StoreKeys keys = {});

    CheckReport run(const std::string& manifest_url, CheckProgress& progress) const;

private:
    std::shared_ptr<HttpSession> session_;
    std::int64_t workers_;
    StoreKeys keys_;
};

// The report for people: one line per finding, "{path}: {message}", then the summary line.
std::string report_text(const CheckReport& report);
// The report for programs: one JSON object.
std::string report_json(const CheckReport& report);

}  // namespace lorv::tools
