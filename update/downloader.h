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
#include "update/file_store.h"
#include "update/install_plan.h"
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

// Fetches outdated files from the file stores, several at a time, verifying each against its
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

    // What the downloader is given of the settings: HTTP_TIMEOUT, DL_CHUNK, MAX_WORKERS_DL, and
    // the budget of MAX_DOWNLOAD_RATE that every worker's body shares (null: no limit).
    struct Settings {
        double timeout = 15.0;
        std::size_t chunk_size = 32768;
        std::int64_t workers = 5;
        std::shared_ptr<RateLimiter> rate_limit{};
        // As Config holds them now; throws ConfigError for one out of its range.
        static Settings from_config();
    };

    // `store_urls`: the manifest's "url", then its mirrors (at least one address); each one's
    // trailing "/"s become exactly one. A file that fails on one store is tried on the next
    // (see FileStores).
    Downloader(const std::shared_ptr<HttpSession>& session, const std::vector<std::string>& store_urls,
               const Settings& settings, Clock clock = {});
    // From the one store of `base_url_text`, the manifest's "url".
    Downloader(const std::shared_ptr<HttpSession>& session, std::string_view base_url_text,
               const Settings& settings, Clock clock = {});
    // The same with the settings of Config, read now; throws ConfigError for one out of range.
    Downloader(const std::shared_ptr<HttpSession>& session, std::string_view base_url_text, Clock clock = {});

    // Downloads `entries`, entries of `plan`, each into the place the plan gives it: takes the
    // sizes the manifest lists and probes the others (HEAD, 5 s, redirects followed, on the
    // first store that answers), then, when they fit on the disk, downloads every entry on the
    // workers of the settings. A file whose download fails on a store (an HTTP failure, a body
    // broken off, bytes that are not the manifest's) is tried again on the next, from an empty
    // ".part"; failures on this computer's side are not. Returns when all have ended; a failed
    // file never makes it throw. An entry the plan refuses fails without a probe or a request:
    // no two downloads share a file. A body longer than the entry's listed size ends its
    // attempt there. Throws NoSpaceError, before any probe or download, when the listed sizes
    // exceed the free space of the install folder's disk (the ".part" files already there
    // count as free: they are written over).
    Result download_all(const InstallPlan& plan, const EntryRefs& entries, const Progress& on_progress = {},
                        const ProbeProgress& on_probe = {}, const HeldFile& on_held = {});
    // The same for every entry of `entries`, planned in the working folder.
    Result download_all(const ManifestEntries& entries, const Progress& on_progress = {},
                        const ProbeProgress& on_probe = {}, const HeldFile& on_held = {});

    // Safe to call from any thread at any moment.
    Stats stats() const;

    // The counters, each safe to read while workers change them.
    std::uint64_t bytes_done() const { return bytes_done_.load(); }
    std::uint64_t bytes_total() const { return bytes_total_.load(); }
    std::size_t files_done() const { return files_done_.load(); }
    std::size_t files_total() const { return files_total_.load(); }
    double start_time() const { return start_time_.load(); }

    // The store the files come from first: the manifest's "url".
    const FileStore& store() const { return stores_[0]; }
    const FileStores& stores() const { return stores_; }

private:
    // What one worker's download is given besides its file.
    struct Task {
        RecentFolders& folders;
        const Progress& on_progress;
        const HeldFile& on_held;
    };
    // Nothing when the file is in place; otherwise why it failed (logged already).
    std::optional<FileFailure> _download_one(const InstallPlan::File& file, const Task& task);
    // False after a digest mismatch on the last store tried (already logged); throws the last
    // store's failure, or the first failure on this computer's side.
    bool _fetch_into_place(const InstallPlan::File& file, const Task& task);
    // The size probe of `path` on the first store that answers; 0 when none does.
    std::uint64_t _probe_size(std::string_view path);
    // Throws NoSpaceError when `needed` bytes do not fit on the install folder's disk.
    void check_free_space(const InstallPlan& plan, const EntryRefs& entries, std::uint64_t needed) const;

    FileStores stores_;
    Clock clock_;
    std::int64_t workers_;

    std::atomic<std::uint64_t> bytes_done_{0};
    std::atomic<std::uint64_t> bytes_total_{0};
    std::atomic<std::size_t> files_done_{0};
    std::atomic<std::size_t> files_total_{0};
    std::atomic<double> start_time_{0};
};

}  // namespace lorv
