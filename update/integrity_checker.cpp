#include "update/integrity_checker.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/md5.h"
#include "update/path_rules.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

// The local digest, or nullopt for a missing or unreadable file; read in blocks of the size
// of `block`.
std::optional<std::string> hash_file(std::string_view manifest_path, std::span<char> block) {
    const auto path = local_path(manifest_path);
    try {
        // Only read, and only a regular file: a FIFO or a device there never holds a worker up.
        auto file = platform::OpenFile::read(path);
        Md5 md5;
        while (const auto got = file.read_some(block)) md5.update(block.data(), got);
        return md5.hex_digest();
    } catch (const platform::OsError& e) {
        // Opening first spares a separate existence test for every file that is there. Nothing
        // at the path, or an error while testing for it, means absent: null without a line.
        const int error = e.code().category() == std::generic_category() ? e.code().value() : 0;
        std::error_code ec;
        if (error == ENOENT || error == ENOTDIR || !std::filesystem::exists(path, ec) || ec)
            return std::nullopt;
        log().warning(fmt::format("MD5 falhou em {}: {}", manifest_path, e.reason()));
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> IntegrityChecker::md5_of(std::string_view path) {
    std::vector<char> block(static_cast<std::size_t>(Config::HASH_BUFFER()));
    return hash_file(path, block);
}

EntryRefs IntegrityChecker::check_all(ManifestEntries& entries, const Progress& on_progress,
                                      platform::FileNameRules names) {
    const std::size_t total = entries.size();
    std::size_t done = 0;
    std::mutex lock;  // guards `done` and the callback calls together

    std::error_code ec;
    const auto working_folder = to_utf8(std::filesystem::current_path(ec));  // empty on failure

    // Which entries the downloader would refuse, in manifest order, judged over the whole
    // manifest: an entry clashing with a current one is refused as well. Malformed entries
    // are left to their task.
    {
        FileClaims claims(working_folder, names, total);
        for (auto& entry : entries) {
            const auto clash = entry.is_malformed() ? std::nullopt : claims.claim(entry.path());
            entry.set_refusal(clash ? FileClaims::refusal(*clash) : std::string());
        }
    }

    // Each task keeps its outcome under its own number: collected in manifest order below.
    std::vector<char> outdated(total, 0);
    ThreadPool pool(Config::MAX_WORKERS_HASH());
    // One block buffer per worker, reused from file to file.
    std::vector<std::vector<char>> blocks(pool.workers());
    const auto block_size = static_cast<std::size_t>(Config::HASH_BUFFER());
    const auto check_one = [&](std::size_t i, std::size_t worker) {
        const auto& entry = entries[i];
        entry.check_shape();  // a malformed entry fails before it is counted
        const bool may_open = entry.refusal().empty() && is_safe_path(entry.path(), working_folder);
        std::optional<std::string> local;
        if (may_open) {
            auto& block = blocks[worker];
            block.resize(block_size);
            local = hash_file(entry.path(), block);
        }
        {
            std::lock_guard guard(lock);
            ++done;
            if (on_progress) on_progress(done, total);
        }
        outdated[i] = !may_open || !entry.is_current(local) ? 1 : 0;
    };
    pool.run_indexed(total, check_one);
    EntryRefs to_download;
    for (std::size_t i = 0; i < total; ++i)
        if (outdated[i]) to_download.push_back(&entries[i]);

    log().info(fmt::format("Integridade: {} de {} desatualizado(s)", to_download.size(), total));
    return to_download;
}

}  // namespace lorv
