#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_session.h"
#include "platform/platform.h"
#include "update/manifest_entry.h"

namespace lorv {

class RecentFolders;

// The files to download do not fit on the install folder's disk: nothing was downloaded.
class NoSpaceError : public Error {
public:
    // `missing`: the bytes that would be needed beyond the free space.
    explicit NoSpaceError(std::uint64_t missing);
    std::uint64_t missing() const noexcept { return missing_; }

private:
    std::uint64_t missing_;
};

// Fetches outdated files from the file store, several at a time, verifying each against its
// manifest digest while it streams into "{path}.part" and moving it into place only whole and
// verified. Made for one update run; serves one download_all call.
class Downloader {
public:
    struct Stats {
        double ratio = 0;  // 0.0 to 1.0
        double speed = 0;  // bytes per second since download_all began
        double eta = 0;    // seconds left; 0 when it cannot be estimated
        std::uint64_t bytes_done = 0;
        std::uint64_t bytes_total = 0;
    };

    // Why one file failed: the error of its log line "Falha em {path}: {error}", and the kind
    // of the system's failure behind it, if any (a full disk, a file another program holds).
    struct FileFailure {
        std::string path;  // as the manifest writes it
        std::string error;
        platform::FailureKind kind = platform::FailureKind::Other;
    };

    struct Result {
        std::size_t ok = 0;
        std::size_t total = 0;
        std::vector<FileFailure> failures;  // in manifest order
        EntryRefs installed{};              // the entries put in place, in manifest order
    };

    // Called on a download worker after every non-empty chunk written and counted, with no
    // lock held.
    using Progress = std::function<void()>;
    // Called once before the size probes with 0 and after each probe, with the probes done
    // and their number, one call at a time; a refused entry counts as probed. Not called when
    // every entry lists its size: there is nothing to probe.
    using ProbeProgress = std::function<void(std::size_t done, std::size_t total)>;
    // Called on a download worker when a step of the file `path` (a manifest path) starts to
    // wait for a file another program holds (held: true), and once it waits no longer (false).
    using HeldFile = std::function<void(std::string_view path, bool held)>;
    // Seconds on the system's wall clock; injectable for tests.
    using Clock = std::function<double()>;

    // `base_url_text` is the manifest's "url": its trailing "/"s become exactly one. Reads
    // HTTP_TIMEOUT, DL_CHUNK and MAX_WORKERS_DL now; throws ConfigError for one out of range.
    Downloader(std::shared_ptr<HttpSession> session, std::string_view base_url_text, Clock clock = {});

    // Takes the sizes the manifest lists and probes the others (HEAD, 5 s, redirects followed),
    // then, when they fit on the disk, downloads every entry on MAX_WORKERS_DL workers. Returns
    // when all have ended; a failed file never makes it throw. An entry that carries a refusal,
    // or that would touch a file an earlier one touches (FileClaims), fails without a probe or a
    // request: no two downloads share a file. A body longer than the entry's listed size fails
    // that file there. Throws NoSpaceError, before any probe or download, when the listed sizes
    // exceed the free space of the working folder's disk (the ".part" files already there count
    // as free: they are written over).
    Result download_all(const EntryRefs& entries, const Progress& on_progress = {},
                        const ProbeProgress& on_probe = {}, const HeldFile& on_held = {});
    Result download_all(const ManifestEntries& entries, const Progress& on_progress = {},
                        const ProbeProgress& on_probe = {}, const HeldFile& on_held = {}) {
        return download_all(refs_of(entries), on_progress, on_probe, on_held);
    }

    // Safe to call from any thread at any moment.
    Stats stats() const;

    const std::string& base_url() const { return base_url_; }
    // base_url followed by the path with every "\" turned into "/".
    std::string file_url(std::string_view path) const;

    // The counters, each safe to read while workers change them.
    std::uint64_t bytes_done() const { return bytes_done_.load(); }
    std::uint64_t bytes_total() const { return bytes_total_.load(); }
    std::size_t files_done() const { return files_done_.load(); }
    std::size_t files_total() const { return files_total_.load(); }
    double start_time() const { return start_time_.load(); }

    // What the size probe of one file found.
    struct SizeProbe {
        enum class Outcome { Size, NoLength, NotANumber, Failed } outcome = Outcome::Failed;
        std::uint64_t size = 0;  // the Content-Length; 0 for every other outcome
        std::string error{};     // for Failed: the network failure
    };

    // The size probe: HEAD of `url` (5 s, redirects followed), and the Content-Length of its
    // answer, whatever its status, as a decimal whole number.
    SizeProbe probe_size(const std::string& url) const;
    // The probe's size; 0 when the header is absent, not a number, or the probe failed.
    std::uint64_t head_size(const std::string& url) const { return probe_size(url).size; }

    // The GET of a download for `path`: its address, HTTP_TIMEOUT, the body in pieces of at
    // most DL_CHUNK bytes. The status is the head handler's to check.
    Response get_file(std::string_view path, const HttpSession::HeadHandler& on_head,
                      const HttpSession::ChunkHandler& on_chunk) const;

private:
    // What one worker's download is given besides the entry.
    struct Task {
        const std::string& refusal;  // why the entry may not be installed; empty when it may
        RecentFolders& folders;
        const Progress& on_progress;
        const HeldFile& on_held;
    };
    // Nothing when the file is in place; otherwise why it failed (logged already).
    std::optional<FileFailure> _download_one(const ManifestEntry& entry, const Task& task);
    // False after a digest mismatch (already logged); throws for every other failure.
    bool _fetch_into_place(const ManifestEntry& entry, const Task& task);
    // Throws NoSpaceError when `needed` bytes do not fit on the working folder's disk.
    void check_free_space(const EntryRefs& entries, const std::vector<std::string>& refusals,
                          std::uint64_t needed) const;

    std::shared_ptr<HttpSession> session_;
    std::string base_url_;
    Clock clock_;
    double timeout_;
    std::size_t chunk_size_;
    std::int64_t workers_;

    std::atomic<std::uint64_t> bytes_done_{0};
    std::atomic<std::uint64_t> bytes_total_{0};
    std::atomic<std::size_t> files_done_{0};
    std::atomic<std::size_t> files_total_{0};
    std::atomic<double> start_time_{0};

    std::string working_folder_;  // read once per download_all; empty: nothing is safe
};

}  // namespace lorv
