#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "frame/install_lock.h"
#include "net/http_session.h"
#include "update/downloader.h"
#include "update/integrity_checker.h"
#include "update/manifest_client.h"
#include "update/status_sink.h"

namespace lorv {

// The one pass that brings the installation up to date: ends running clients, fetches the
// manifest, checks every file, downloads the outdated ones and enables Play when all are
// current. Every phase and every failure is reported through the sink; nothing escapes.
class UpdateRun {
public:
    // `clock`: the time now, for a signed manifest's expiry (the system's clock by default).
    // `install_folder`: the folder brought up to date; empty: the working folder as the run
    // starts. `folder_lock`: the lock of that folder, which the program holds for its whole run;
    // a run given none takes it for itself while it runs. Only while it is held does the run
    // write in the folder: without it, it checks the files and downloads nothing.
    // `check`: whether the record of verified files may spare reading files (QUICK_CHECK), or
    // every file is hashed ("Verificar arquivos").
    enum class Check { AsConfigured, Full };

    UpdateRun(std::shared_ptr<HttpSession> session, std::shared_ptr<StatusSink> sink,
              ManifestClient::Clock clock = {}, std::filesystem::path install_folder = {},
              std::shared_ptr<const InstallLock> folder_lock = {}, Check check = Check::AsConfigured)
        : session(std::move(session)),
          sink_(std::move(sink)),
          clock_(std::move(clock)),
          install_folder_(std::move(install_folder)),
          folder_lock_(std::move(folder_lock)),
          check_(check) {}

    enum class Outcome {
        PlayEnabled,
        Failed,  // ERROR or OFFLINE: the window may offer to run again
    };

    Outcome run() noexcept;

private:
    Outcome run_steps();
    // Progress callbacks: the checker's (under its lock) and the downloader's (per chunk).
    void hash_progress(std::size_t done, std::size_t total);
    void dl_progress();
    // The downloader's news of a file another program holds.
    void held_file(std::string_view path, bool held);
    // The status of a run that left every file current: `done`, and the full disk when the run
    // began on one and it is still full.
    void set_done_status(std::string_view done, const std::filesystem::path& folder);
    // Keeps the record of verified files with the files `installed` added, unless it is the one
    // read; a failure is a warning.
    static void keep_record(VerifiedRecord& seen, const IntegrityChecker::Records& records,
                            const InstallPlan& plan, const EntryRefs& installed,
                            const std::filesystem::path& folder) noexcept;

    std::shared_ptr<HttpSession> session;
    std::shared_ptr<StatusSink> sink_;
    ManifestClient::Clock clock_;
    std::filesystem::path install_folder_;
    std::shared_ptr<const InstallLock> folder_lock_;
    Check check_;
    // Set once the run reaches the download phase, before any download starts.
    std::unique_ptr<Downloader> downloader;
    std::string download_status_;  // what the status says while files download
    bool disk_full_ = false;       // the install folder's disk was full as the run began
};

// The status of a run in which files failed: their number, then what the player can do about
// it when the failures say (a full disk, a file another program holds), else to try again.
std::string failure_status(const Downloader::Result& result);

}  // namespace lorv
