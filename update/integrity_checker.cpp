#include "update/integrity_checker.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/md5.h"
#include "update/path_rules.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

// What one hash worker keeps from file to file: its block buffer, and the folder of the file
// it read last, held open, or that it is missing (files of one folder stand together in a
// manifest, so most files are opened in a folder reached already, and a fresh install's files
// are found missing without a system call each).
struct Worker {
    std::vector<char> block;
    std::filesystem::path folder_key;
    std::optional<platform::Folder> folder;
    bool folder_missing = false;
};

// Whether `place` surely holds nothing; false when that cannot be told (a link on the way).
bool nothing_at(const platform::Place& place) {
    try {
        return platform::kind_of(place) == platform::FileKind::None;
    } catch (const platform::OsError&) {
        return false;
    }
}

// Reaches the folder of `file` for `worker` (kept from the file before when it is the same);
// false when the folder is missing. Throws platform::OsError.
bool reach_folder(const InstallPlan::File& file, Worker& worker) {
    const auto key = file.target.relative.parent_path();
    if (worker.folder_key != key || (!worker.folder && !worker.folder_missing)) {
        worker.folder.reset();
        worker.folder_missing = false;
        worker.folder_key = key;
        try {
            worker.folder.emplace(platform::Folder::holding(file.target));
        } catch (const platform::OsError& e) {
            worker.folder_missing = platform::failure_kind(e.code()) == platform::FailureKind::Missing;
            throw;
        }
    }
    return !worker.folder_missing;
}

// What was found of one planned file: its digest (nullopt: not there, or not readable), and,
// when asked for, its stamp as it was read.
struct Look {
    std::optional<std::string> digest;
    std::optional<platform::FileStamp> stamp;
    bool trusted = false;  // taken from the record, unread
};

// The digest of a planned file, read where the downloader would write it (never through a
// link); nullopt for a file that is not there or cannot be read (after a warning). `known`:
// the record whose word is taken for the file; `stamped`: the stamp is wanted.
Look look_at(const InstallPlan::File& file, Worker& worker, const VerifiedRecord* known, bool stamped) {
    Look look;
    try {
        if (!reach_folder(file, worker)) return look;
        const auto name = file.target.relative.filename();
        if (known) {
            // One look at the file's stamp instead of reading it; a file missing, a folder or a
            // link there is left to the opening below, as without a record.
            if (const auto stamp = worker.folder->stamp_of(name)) {
                const auto* digest = known->vouched(file.entry->path(), *stamp);
                if (digest && file.entry->is_current(*digest)) {
                    look.digest = *digest;
                    look.stamp = stamp;
                    look.trusted = true;
                    return look;
                }
            }
        }
        // Only read, and only a regular file: a FIFO or a device there never holds a worker up.
        auto opened = worker.folder->read(name);
        // Taken before the first byte is read: a write while it is read moves its times.
        if (stamped) look.stamp = opened.stamp();
        look.digest = Md5::hex_of(opened, worker.block);
        return look;
    } catch (const platform::OsError& e) {
        // Opening first spares a separate existence test for every file that is there. Nothing
        // at the path means absent: null without a line. A link on the way is worth one.
        look = {};
        if (platform::failure_kind(e.code()) == platform::FailureKind::Missing) return look;
        if (nothing_at(file.target)) return look;
        log().warning(fmt::format("MD5 falhou em {}: {}", file.entry->path(), e.reason()));
        return look;
    }
}

}  // namespace

IntegrityChecker::Settings IntegrityChecker::Settings::from_config() {
    return {Config::MAX_WORKERS_HASH(), static_cast<std::size_t>(Config::HASH_BUFFER())};
}

std::optional<std::string> IntegrityChecker::md5_of(std::string_view path) {
    std::vector<char> block(static_cast<std::size_t>(Config::HASH_BUFFER()));
    const auto local = local_path(path);
    try {
        auto file = platform::OpenFile::read(local);
        return Md5::hex_of(file, block);
    } catch (const platform::OsError& e) {
        std::error_code ec;
        if (platform::failure_kind(e.code()) == platform::FailureKind::Missing ||
            !std::filesystem::exists(local, ec) || ec)
            return std::nullopt;
        log().warning(fmt::format("MD5 falhou em {}: {}", path, e.reason()));
        return std::nullopt;
    }
}

bool IntegrityChecker::lies_in(const std::filesystem::path& relative, const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    const bool fold = platform::file_name_rules().ignores_case;
    auto at = relative.begin();
    for (const auto& name : folder) {
        if (name.empty() || name == ".") continue;
        if (at == relative.end()) return false;
        const auto a = to_utf8(*at++);
        const auto b = to_utf8(name);
        if (fold ? lower_ascii(a) != lower_ascii(b) : a != b) return false;
    }
    return at != relative.end();
}

EntryRefs IntegrityChecker::check(const InstallPlan& plan, const Settings& settings,
                                  const Progress& on_progress, Records* records) {
    const auto& entries = plan.entries();
    const std::size_t total = entries.size();
    std::size_t done = 0;
    std::mutex lock;  // guards `done` and the callback calls together

    // Each task keeps its outcome under its own number: collected in manifest order below.
    std::vector<char> outdated(total, 0);
    const bool recording = records && records->seen;
    std::vector<Look> looks(recording ? total : 0);
    std::vector<char> trusted(records ? total : 0, 0);
    ThreadPool pool(settings.workers);
    std::vector<Worker> workers(pool.workers());
    const auto check_one = [&](std::size_t i, std::size_t worker) {
        const auto& entry = *entries[i];
        entry.check_shape();  // a malformed entry fails before it is counted
        const auto file = plan.file(entry);
        Look look;
        if (!file.refused()) {
            auto& w = workers[worker];
            w.block.resize(settings.block_size);
            const bool always = records && lies_in(file.target.relative, records->always_hashed);
            look = look_at(file, w, records && !always ? records->known : nullptr, recording && !always);
        }
        {
            std::lock_guard guard(lock);
            ++done;
            if (on_progress) on_progress(done, total);
        }
        outdated[i] = file.refused() || !entry.is_current(look.digest) ? 1 : 0;
        if (!trusted.empty()) trusted[i] = look.trusted ? 1 : 0;
        if (recording) looks[i] = std::move(look);
    };
    pool.run_indexed(total, check_one);
    EntryRefs to_download;
    for (std::size_t i = 0; i < total; ++i)
        if (outdated[i]) to_download.push_back(entries[i]);

    if (records) {
        records->trusted = 0;
        records->trusted_entries.clear();
        for (std::size_t i = 0; i < total; ++i) {
            if (trusted[i]) {
                ++records->trusted;
                records->trusted_entries.push_back(entries[i]);
                continue;
            }
            if (!recording) continue;
            auto& look = looks[i];
            // Current and there, with the stamp it was read with (a missing file is never kept).
            if (outdated[i] || !look.stamp || !look.digest) continue;
            records->seen->files.insert_or_assign(std::string(entries[i]->path()),
                                                  VerifiedRecord::File{std::move(*look.digest), *look.stamp});
        }
        if (records->known)
            log().info(fmt::format("Verificacao rapida: {} de {} arquivo(s) confirmados pelo registro",
                                   records->trusted, total));
    }

    log().info(fmt::format("Integridade: {} de {} desatualizado(s)", to_download.size(), total));
    return to_download;
}

EntryRefs IntegrityChecker::check_all(const ManifestEntries& entries, const Progress& on_progress,
                                      platform::FileNameRules names) {
    std::error_code ec;
    const InstallPlan plan(refs_of(entries), std::filesystem::current_path(ec), names);
    return check(plan, Settings::from_config(), on_progress);
}

}  // namespace lorv
