#include "update/integrity_checker.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/config.h"
#include "app/log.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "update/file_claims.h"
#include "update/manifest_client.h"
#include "update/md5.h"
#include "update/safe_path.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

[[noreturn]] void malformed(const nlohmann::json& entry) {
    throw ManifestError(fmt::format("Entrada invalida no manifest: {}", ManifestClient::excerpt(entry)));
}

// The local digest, or nullopt for a missing or unreadable file.
std::optional<std::string> hash_file(std::string_view manifest_path) {
    const auto path = local_path(manifest_path);

    // One block buffer per worker thread, reused from file to file.
    thread_local std::vector<char> block;
    block.resize(static_cast<std::size_t>(Config::HASH_BUFFER()));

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

OutdatedPair read_manifest_entry(const nlohmann::json& entry) {
    if (!entry.is_array() || entry.size() < 2 || !entry[0].is_string()) malformed(entry);
    const auto& digest = entry[1];
    if (digest.is_null()) return {entry[0].get<std::string>(), std::nullopt};
    if (!digest.is_string()) malformed(entry);
    return {entry[0].get<std::string>(), digest.get<std::string>()};
}

std::optional<std::string> IntegrityChecker::md5_of(std::string_view path) { return hash_file(path); }

std::vector<OutdatedPair> IntegrityChecker::check_all(const nlohmann::json& files,
                                                      const Progress& on_progress,
                                                      platform::FileNameRules names) {
    if (!files.is_array())
        throw ManifestError(fmt::format("Lista de arquivos invalida: {}", files.type_name()));
    const std::size_t total = files.size();
    std::size_t done = 0;
    std::mutex lock;  // guards `done` and the callback calls together
    std::vector<OutdatedPair> to_download;

    std::error_code ec;
    const auto working_folder = to_utf8(std::filesystem::current_path(ec));  // empty on failure

    // Which entries the downloader would refuse, in manifest order, judged over the whole
    // manifest: an entry clashing with a current one is refused as well. Malformed entries
    // are left to their task.
    std::vector<std::string> refusals(total);
    FileClaims claims(working_folder, names);
    for (std::size_t i = 0; i < total; ++i) {
        const auto& entry = files[i];
        if (!entry.is_array() || entry.size() < 2 || !entry[0].is_string()) continue;
        if (const auto clash = claims.claim(entry[0].get_ref<const std::string&>()))
            refusals[i] = FileClaims::refusal(*clash);
    }

    const auto check_one = [&](std::size_t i) -> std::optional<OutdatedPair> {
        auto pair = read_manifest_entry(files[i]);  // a malformed entry fails before it is counted
        pair.refusal = refusals[i];
        const bool may_open = pair.refusal.empty() && is_safe_path(pair.path, working_folder);
        std::optional<std::string> local;
        if (may_open) local = md5_of(pair.path);
        {
            std::lock_guard guard(lock);
            ++done;
            if (on_progress) on_progress(done, total);
        }
        if (!may_open || local != pair.digest) return pair;
        return std::nullopt;
    };

    // Each task keeps its outcome under its own number: collected in manifest order below.
    std::vector<std::optional<OutdatedPair>> outcomes(total);
    {
        ThreadPool pool(Config::MAX_WORKERS_HASH());
        pool.run_indexed(total, [&](std::size_t i) { outcomes[i] = check_one(i); });
    }
    for (auto& outcome : outcomes) {
        if (outcome) to_download.push_back(std::move(*outcome));
    }

    log().info(fmt::format("Integridade: {} de {} desatualizado(s)", to_download.size(), total));
    return to_download;
}

}  // namespace lorv
