#include "update/downloader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <system_error>

#include "base/paths.h"
#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/block_delta.h"
#include "update/format.h"
#include "update/md5.h"
#include "update/part_resume.h"
#include "update/path_rules.h"
#include "update/program_modes.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

double wall_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A failure the system reported, by its reason alone (the line names the file already); a
// refusal of the file layer with the name it refused (a link on the way, say).
std::string why(const platform::OsError& e) { return e.is_refusal() ? e.what() : e.reason(); }

// A step of one file that the system refused, with the kind of the refusal.
class FileStepError : public Error {
public:
    FileStepError(const std::string& text, const platform::OsError& cause)
        : Error(text), kind_(platform::failure_kind(cause.code())) {}
    platform::FailureKind kind() const noexcept { return kind_; }

private:
    platform::FailureKind kind_;
};

// Tells the caller when a step of one file starts to wait for a file another program holds,
// and when that wait is over (at the latest when this object goes).
class HeldReport {
public:
    HeldReport(const Downloader::HeldFile& report, std::string_view path) : report_(report), path_(path) {}
    HeldReport(const HeldReport&) = delete;
    HeldReport& operator=(const HeldReport&) = delete;
    ~HeldReport() {
        try {
            over();
        } catch (...) {
            // Only a report: the file's outcome stands.
        }
    }

    // For the file layer's operations.
    const platform::HeldNotice& notice() const { return notice_; }
    // The step has returned: no longer waiting.
    void over() {
        if (!waiting_) return;
        waiting_ = false;
        if (report_) report_(path_, false);
    }

private:
    const Downloader::HeldFile& report_;
    std::string_view path_;
    bool waiting_ = false;
    const platform::HeldNotice notice_ = [this](const std::filesystem::path&) {
        if (waiting_) return;
        waiting_ = true;
        if (report_) report_(path_, true);
    };
};

// Bytes from a store that cannot be the file, found before the digest could say so.
class WrongBytes : public Error {
public:
    using Error::Error;
};

// One file's bytes in the run's count. An attempt on another store counts only what goes past
// the most an earlier attempt received: the bytes of a failed attempt stay counted, as a failed
// file's do, but never twice, so the count stays within the total.
class CountedBytes {
public:
    explicit CountedBytes(std::atomic<std::uint64_t>& count) : count_(count) {}
    // The attempt under way has received `received` bytes.
    void received(std::uint64_t received) {
        if (received <= counted_) return;
        count_ += received - counted_;
        counted_ = received;
    }

private:
    std::atomic<std::uint64_t>& count_;
    std::uint64_t counted_ = 0;
};

// What one attempt at a file on one store gave.
enum class Attempt { Verified, OtherDigest };

// What lets an attempt continue the ".part" an earlier run left (update/part_resume.h).
struct Resumption {
    PartValidators& validators;
    std::atomic<std::uint64_t>& bytes_total;  // the kept bytes are not fetched: they leave the total
};

// A store that did not continue a ".part" as asked: the file is asked for again, whole.
class ResumeRefused : public Error {
public:
    using Error::Error;
};

// The Range and If-Range that continue the ".part" of `entry` after its first `kept` bytes, or
// nothing (0 kept) when no ".part" of it can be continued.
std::vector<HttpHeader> resume_headers(const ManifestEntry& entry, const platform::Folder& folder,
                                       const std::filesystem::path& part_file, const Resumption* resume,
                                       std::uint64_t& kept) {
    kept = 0;
    const auto listed = entry.size();
    if (!resume || !listed || *listed < RESUME_MIN_BYTES) return {};
    const auto validator = resume->validators.of(entry.path());
    if (!validator) return {};
    std::optional<std::uint64_t> size;
    try {
        size = folder.file_size(part_file);
    } catch (const platform::OsError&) {
        return {};
    }
    if (!size || *size == 0 || *size >= *listed) return {};
    kept = *size;
    return {
        {"Range", fmt::format("bytes={}-", kept)}, {"If-Range", *validator}, {"Accept-Encoding", "identity"}};
}

// One attempt at `file` on `store`: its body streamed into an empty ".part" in `folder` and
// hashed as it comes, the ".part" given the file's mode and closed; OtherDigest when the bytes
// are not the manifest's (the ".part" removed). Throws NetworkError and WrongBytes for what the
// store did, FileStepError for what this computer's side refused, and whatever `on_progress`
// throws.
Attempt fetch_part(const FileStore& store, const InstallPlan::File& file, const platform::Folder& folder,
                   HeldReport& held_up, CountedBytes& counted, const Downloader::Progress& on_progress,
                   const Resumption* resume = nullptr) {
    const auto& entry = *file.entry;
    const auto path = entry.path();
    const auto part_file = file.part().relative.filename();
    const auto part_name = to_utf8(local_path(temporary_name(path)));  // as the log lines name it

    Md5 md5;
    std::optional<platform::OpenFile> out;
    const auto listed = entry.size();
    std::uint64_t received = 0;
    std::uint64_t kept = 0;
    const auto headers = resume_headers(entry, folder, part_file, resume, kept);
    std::uint64_t resumed_at = 0;  // the bytes of the ".part" kept, not fetched
    store.get(
        path, headers,
        [&](const Response& head) {
            head.raise_for_status();
            // 200: If-Range found the file changed (or the store ignores ranges): it comes whole.
            if (head.status == 206) {
                const auto asked =
                    fmt::format("bytes {}-{}/{}", kept, listed.value_or(0) - 1, listed.value_or(0));
                if (kept == 0 || head.header("Content-Range") != asked)
                    throw ResumeRefused(
                        fmt::format("o servidor nao continuou {} a partir de {} bytes ({})", part_name, kept,
                                    head.header("Content-Range").value_or("sem Content-Range")));
                resumed_at = kept;
            }
            if (resume && listed && *listed >= RESUME_MIN_BYTES) {
                if (const auto validator = validator_of(head))
                    resume->validators.record(path, *validator);
                else
                    resume->validators.forget(path);
            }
            try {
                if (resumed_at == 0) {
                    out = folder.create(part_file, held_up.notice());
                } else {
                    // The kept bytes count into the digest, read back once.
                    out = folder.append(part_file);
                    std::vector<char> piece(1 << 16);
                    for (std::uint64_t at = 0; at < resumed_at;) {
                        const auto got = out->read_at(
                            at,
                            std::span<char>(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                                              piece.size(), resumed_at - at))));
                        if (got == 0) throw ResumeRefused(fmt::format("{} encolheu", part_name));
                        md5.update(piece.data(), got);
                        at += got;
                    }
                    received = resumed_at;
                    resume->bytes_total -= resumed_at;
                    log().info(fmt::format("Retomando {} a partir de {}", path,
                                           fmt_bytes(static_cast<double>(resumed_at))));
                }
                held_up.over();
            } catch (const platform::OsError& e) {
                throw FileStepError(fmt::format("nao foi possivel criar {}: {}", part_name, why(e)), e);
            }
        },
        [&](std::string_view chunk) {
            // A body longer than the manifest says is not the file: it never fills the disk.
            if (listed && chunk.size() > *listed - received)
                throw WrongBytes(
                    fmt::format("o servidor envia mais que os {} bytes que o manifest lista", *listed));
            received += chunk.size();
            try {
                out->write(chunk);
            } catch (const platform::OsError& e) {
                throw FileStepError(fmt::format("falha ao gravar {}: {}", part_name, why(e)), e);
            }
            md5.update(chunk);
            counted.received(received - resumed_at);
            if (on_progress) on_progress();
        });
    if (!out) throw Error(fmt::format("nao foi possivel criar {}", part_name));
    try {
        // Given while the ".part" is held open, so the file has its mode before it has its name.
        out->set_mode(mode_in_place(entry, folder.mode_of(file.target.relative.filename())));
    } catch (const platform::OsError& e) {
        // A file system without modes (FAT) gives every file the same: the file is still good.
        log().warning(fmt::format("Permissoes de {} nao ajustadas: {}", path, why(e)));
    }
    try {
        out->close();
    } catch (const platform::OsError& e) {
        throw FileStepError(fmt::format("falha ao gravar {}: {}", part_name, why(e)), e);
    }
    if (entry.accepts(md5.hex_digest())) return Attempt::Verified;
    try {
        folder.remove(part_file, held_up.notice());
    } catch (const platform::OsError& e) {
        throw FileStepError(
            fmt::format("hash divergente e nao foi possivel apagar {}: {}", part_name, why(e)), e);
    }
    return Attempt::OtherDigest;
}

// The attempt at `file` from the blocks of its local copy (update/block_delta.h), when its entry
// names a block map and a copy is there: true when the ".part" holds the file, verified. Anything
// that keeps the delta from serving falls back, logged, to the whole file (false); the run's
// total follows what this file will fetch. Throws what `on_progress` throws.
bool fetch_part_by_blocks(const FileStore& store, const InstallPlan::File& file,
                          const platform::Folder& folder, HeldReport& held_up,
                          std::atomic<std::uint64_t>& bytes_done, std::atomic<std::uint64_t>& bytes_total,
                          RangeHosts& hosts, const Downloader::Progress& on_progress) {
    const auto& entry = *file.entry;
    const auto path = entry.path();
    const auto listed = entry.size();
    if (!entry.block_map() || !listed || hosts.refuses(store.file_url(path))) return false;
    const auto target_name = file.target.relative.filename();
    const auto part_file = file.part().relative.filename();
    std::optional<std::uint64_t> local_size;
    try {
        local_size = folder.file_size(target_name);
    } catch (const platform::OsError&) {
        return false;  // no copy to start from
    }
    if (!local_size || *local_size == 0) return false;

    CountedBytes counted(bytes_done);
    std::uint64_t fetched = 0;
    std::uint64_t taken_off = 0;  // what the plan took off the run's total
    const FetchedBytes on_fetched = [&](std::uint64_t so_far) {
        fetched = so_far;
        counted.received(so_far);
        if (on_progress) on_progress();
    };
    try {
        const auto map = fetch_block_map(store, entry, on_fetched);
        auto local = folder.read(target_name);
        const auto matches = match_blocks(map, local.size(), [&](std::uint64_t at, std::span<char> buffer) {
            return local.read_at(at, buffer);
        });
        const auto planned = entry.block_map()->size + matches.missing_bytes;
        if (planned >= *listed) throw DeltaUnusable("nenhum bloco em comum com o arquivo local");
        taken_off = *listed - planned;
        bytes_total -= taken_off;
        log().info(fmt::format("Delta de {}: {} a baixar de {}", path,
                               fmt_bytes(static_cast<double>(planned)),
                               fmt_bytes(static_cast<double>(*listed))));
        auto out = folder.create(part_file, held_up.notice());
        held_up.over();
        const auto digest = build_from_blocks(store, entry, map, build_steps(map, matches), local, out, hosts,
                                              fetched, on_fetched);
        try {
            out.set_mode(mode_in_place(entry, folder.mode_of(target_name)));
        } catch (const platform::OsError& e) {
            log().warning(fmt::format("Permissoes de {} nao ajustadas: {}", path, why(e)));
        }
        out.close();
        if (entry.accepts(digest)) return true;
        folder.remove(part_file, held_up.notice());
        throw DeltaUnusable("hash divergente apos montar pelos blocos");
    } catch (const DeltaUnusable& e) {
        log().warning(fmt::format("Delta de {} nao usado: {}; baixando o arquivo inteiro", path, e.what()));
    } catch (const platform::OsError& e) {
        log().warning(fmt::format("Delta de {} nao usado: {}; baixando o arquivo inteiro", path, why(e)));
    }
    // The whole file comes now, after what the delta fetched.
    bytes_total += taken_off + fetched;
    return false;
}

}  // namespace

NoSpaceError::NoSpaceError(std::uint64_t missing)
    : Error(fmt::format("Espaco insuficiente em disco: faltam {}", fmt_bytes(static_cast<double>(missing)))),
      missing_(missing) {}

// The folders of the files being downloaded, each walked to (and made when missing) once
// while its files keep coming: the workers take the files in manifest order, where a folder's
// files stand together. The few used last are kept, held open.
class RecentFolders {
public:
    explicit RecentFolders(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

    // The folder that holds `file`. Throws platform::OsError.
    std::shared_ptr<const platform::Folder> of(const platform::Place& file) {
        const auto key = file.relative.parent_path().native();
        if (auto known = find(key)) return known;
        // Walked outside the lock: the other workers go on meanwhile.
        auto made = std::make_shared<const platform::Folder>(platform::Folder::making(file));
        const std::lock_guard lock(mutex_);
        for (const auto& [name, folder] : recent_) {
            if (name == key) return folder;  // another worker was quicker
        }
        recent_.emplace_front(key, made);
        if (recent_.size() > capacity_) recent_.pop_back();
        return made;
    }

private:
    std::shared_ptr<const platform::Folder> find(const std::filesystem::path::string_type& key) {
        const std::lock_guard lock(mutex_);
        for (auto it = recent_.begin(); it != recent_.end(); ++it) {
            if (it->first != key) continue;
            recent_.splice(recent_.begin(), recent_, it);
            return recent_.front().second;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::size_t capacity_;
    std::list<std::pair<std::filesystem::path::string_type, std::shared_ptr<const platform::Folder>>> recent_;
};

Downloader::Settings Downloader::Settings::from_config() {
    const auto rate = static_cast<std::uint64_t>(Config::MAX_DOWNLOAD_RATE());
    return {Config::HTTP_TIMEOUT(), static_cast<std::size_t>(Config::DL_CHUNK()), Config::MAX_WORKERS_DL(),
            rate > 0 ? std::make_shared<RateLimiter>(rate) : nullptr};
}

Downloader::Downloader(const std::shared_ptr<HttpSession>& session, std::string_view base_url_text,
                       Clock clock)
    // Read once, here: a setting out of its range stops the run with its name, before any file.
    : Downloader(session, base_url_text, Settings::from_config(), std::move(clock)) {}

Downloader::Downloader(const std::shared_ptr<HttpSession>& session, std::string_view base_url_text,
                       const Settings& settings, Clock clock)
    : Downloader(session, std::vector<std::string>{std::string(base_url_text)}, settings, std::move(clock)) {}

Downloader::Downloader(const std::shared_ptr<HttpSession>& session,
                       const std::vector<std::string>& store_urls, const Settings& settings, Clock clock)
    : stores_(session, store_urls, settings.timeout, settings.chunk_size, settings.rate_limit),
      clock_(std::move(clock)),
      workers_(settings.workers) {
    if (!clock_) clock_ = wall_clock_seconds;
}

Downloader::~Downloader() = default;

Downloader::Result Downloader::download_all(const ManifestEntries& entries, const Progress& on_progress,
                                            const ProbeProgress& on_probe, const HeldFile& on_held) {
    std::error_code ec;
    const InstallPlan plan(refs_of(entries), std::filesystem::current_path(ec));
    return download_all(plan, plan.entries(), on_progress, on_probe, on_held);
}

Downloader::Result Downloader::download_all(const InstallPlan& plan, const EntryRefs& entries,
                                            const Progress& on_progress, const ProbeProgress& on_probe,
                                            const HeldFile& on_held) {
    files_total_ = entries.size();
    files_done_ = 0;
    bytes_done_ = 0;
    bytes_total_ = 0;
    start_time_ = clock_();  // before the probes: their time counts into the speed

    {
        // The sizes the manifest lists; the others are probed (a refused entry counts as probed,
        // without a request).
        std::uint64_t total = 0;
        std::vector<std::size_t> unsized;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (const auto size = entries[i]->size(); !size)
                unsized.push_back(i);
            else if (!plan.refuses(*entries[i]))
                total += *size;
        }
        // Held against the disk before any request: the sizes the manifest lists (a probe's may
        // be of a compressed body, or of an error page).
        check_free_space(plan, entries, total);
        std::vector<std::uint64_t> sizes(unsized.size());
        if (!unsized.empty()) {
            // One report at a time, so the counts arrive in order.
            std::mutex probe_report;
            std::size_t probed = 0;
            if (on_probe) on_probe(0, unsized.size());
            ThreadPool probes(workers_);
            probes.run_indexed(unsized.size(), [&](std::size_t k) {
                const auto i = unsized[k];
                if (!plan.refuses(*entries[i])) sizes[k] = _probe_size(entries[i]->path());
                const std::lock_guard lock(probe_report);
                ++probed;
                if (on_probe) on_probe(probed, unsized.size());
            });
        }
        for (auto size : sizes) total += size;
        bytes_total_ = total;
    }

    // Kept for the downloads the next run may continue.
    validators_ = std::make_unique<PartValidators>(plan.folder());
    std::set<std::string, std::less<>> downloading;
    for (const auto* entry : entries) downloading.emplace(entry->path());
    validators_->keep_only(downloading);
    std::vector<std::optional<FileFailure>> failures(entries.size());
    {
        RecentFolders folders(2 * static_cast<std::size_t>(workers_));
        ThreadPool downloads(workers_);
        downloads.run_indexed(entries.size(), [&](std::size_t i) {
            // Where the file goes, as the plan says, worked out by the worker that needs it.
            failures[i] = _download_one(plan.file(*entries[i]), {folders, on_progress, on_held});
        });
    }
    Result result{0, entries.size(), {}, {}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (failures[i]) {
            result.failures.push_back(std::move(*failures[i]));
        } else {
            result.installed.push_back(entries[i]);
            ++result.ok;
        }
    }
    return result;
}

void Downloader::check_free_space(const InstallPlan& plan, const EntryRefs& entries,
                                  std::uint64_t needed) const {
    const auto free = platform::free_space(plan.folder());
    if (needed == 0 || !free || needed <= *free) return;
    // What the ".part" files of an earlier run take is written over.
    std::uint64_t reused = 0;
    for (const auto* entry : entries) {
        const auto file = plan.file(*entry);
        if (file.refused()) continue;
        try {
            reused +=
                platform::Folder::holding(file.target).file_size(file.part().relative.filename()).value_or(0);
        } catch (const platform::OsError&) {
            // A folder not there yet holds no ".part".
        }
    }
    if (needed <= *free + reused) return;
    log().error(fmt::format("Espaco insuficiente em {}: {} necessarios, {} livres", to_utf8(plan.folder()),
                            fmt_bytes(static_cast<double>(needed)),
                            fmt_bytes(static_cast<double>(*free + reused))));
    throw NoSpaceError(needed - *free - reused);
}

std::optional<Downloader::FileFailure> Downloader::_download_one(const InstallPlan::File& file,
                                                                 const Task& task) {
    const auto& entry = *file.entry;
    try {
        if (!_fetch_into_place(file, task))
            return FileFailure{std::string(entry.path()), "hash divergente apos download"};
    } catch (const FileStepError& e) {
        log().error(fmt::format("Falha em {}: {}", entry.path(), e.what()));
        return FileFailure{std::string(entry.path()), e.what(), e.kind()};
    } catch (const std::exception& e) {
        log().error(fmt::format("Falha em {}: {}", entry.path(), e.what()));
        return FileFailure{std::string(entry.path()), e.what()};
    }
    log().info(fmt::format("OK: {}", entry.path()));
    return std::nullopt;
}

bool Downloader::_fetch_into_place(const InstallPlan::File& file, const Task& task) {
    const auto& entry = *file.entry;
    const auto path = entry.path();
    if (file.refused()) throw Error(file.why);
    // Below the install folder nothing is followed: a link there must not send the file
    // elsewhere (see platform::Place).
    const auto& target = file.target;
    const auto part_name = to_utf8(local_path(temporary_name(path)));  // as the log lines name it

    // The file's folder, made when missing and held: the ".part" and the move into place
    // happen in the folder that was checked, without walking to it again.
    const auto held = [&] {
        try {
            return task.folders.of(target);
        } catch (const platform::OsError& e) {
            if (!target.relative.has_parent_path()) throw;
            throw FileStepError(fmt::format("nao foi possivel criar a pasta {}: {}",
                                            to_utf8(entry.local_path().parent_path()), why(e)),
                                e);
        }
    }();
    const auto& folder = *held;
    HeldReport held_up(task.on_held, path);

    // Store after store, while the stores are what fails; the digest decides, whoever served it.
    CountedBytes counted(bytes_done_);
    auto turns = stores_.turns();
    const auto first = stores_.next(turns);
    // The delta asks the store the whole file would come from: the one that failed least.
    const bool by_blocks = fetch_part_by_blocks(stores_[*first], file, folder, held_up, bytes_done_,
                                                bytes_total_, range_hosts_, task.on_progress);
    for (auto at = first; !by_blocks;) {
        std::string failure = "hash divergente apos download";
        std::exception_ptr error;
        try {
            const Resumption resumption{*validators_, bytes_total_};
            const auto attempt = [&](const Resumption* resume) {
                return fetch_part(stores_[*at], file, folder, held_up, counted, task.on_progress, resume);
            };
            Attempt outcome{};
            try {
                outcome = attempt(&resumption);
            } catch (const ResumeRefused& e) {
                log().warning(fmt::format("{}; baixando {} desde o inicio", e.what(), path));
                validators_->forget(path);
                outcome = attempt(nullptr);
            }
            if (outcome == Attempt::OtherDigest) validators_->forget(path);
            if (outcome == Attempt::Verified) break;
        } catch (const NetworkError& e) {
            failure = e.what();
            error = std::current_exception();
        } catch (const WrongBytes& e) {
            failure = e.what();
            error = std::current_exception();
        }
        const auto next = stores_.next(turns);
        if (next)
            log().warning(fmt::format("Servidor {} falhou em {}: {}; tentando {}", stores_[*at].base_url(),
                                      path, failure, stores_[*next].base_url()));
        stores_.failed(*at);
        if (!next) {
            if (error) std::rethrow_exception(error);
            log().error(fmt::format("Hash divergente apos download: {}", path));
            return false;
        }
        at = next;
    }

    platform::Replacement replaced{};
    try {
        replaced =
            folder.replace(file.part().relative.filename(), target.relative.filename(), held_up.notice());
    } catch (const platform::OsError& e) {
        throw FileStepError(fmt::format("nao foi possivel mover {} para o lugar: {}", part_name, why(e)), e);
    }
    ++files_done_;
    validators_->forget(path);
    // Windows runs a program from its file: the launcher that is running now, for one.
    if (replaced == platform::Replacement::OldMovedAside)
        log().info(
            fmt::format("{} esta em execucao: a versao nova sera usada a partir do proximo inicio", path));
    return true;
}

std::uint64_t Downloader::_probe_size(std::string_view path) {
    auto turns = stores_.turns();
    for (auto at = stores_.next(turns);;) {
        const auto& store = stores_[*at];
        const auto probe = store.probe_size(store.file_url(path));
        const bool failed = probe.outcome == FileStore::SizeProbe::Outcome::Failed;
        if (!failed && probe.status < 400) return probe.size;
        // A store without the file is no better for its size than one that does not answer.
        const auto next = stores_.next(turns);
        if (next)
            log().warning(fmt::format(
                "Servidor {} nao deu o tamanho de {}: {}; tentando {}", store.base_url(), path,
                failed ? probe.error : fmt::format("HTTP {}", probe.status), stores_[*next].base_url()));
        stores_.failed(*at);
        // The last store's answer stands, an error page's length as any other; a probe that
        // fails only leaves its size out of the total.
        if (!next) return probe.size;
        at = next;
    }
}

// The counters are loaded one by one while workers change them, so the figures may be slightly out
// of step. For 600 of 1000 bytes after 3 s: speed 200, eta 2 s, ratio 0.6.
Downloader::Stats Downloader::stats() const {
    Stats s;
    s.bytes_done = bytes_done_.load();
    s.bytes_total = bytes_total_.load();
    // The floor avoids a division by zero right after the start, and a negative time if the wall
    // clock is set back.
    const double elapsed = std::max(0.001, clock_() - start_time_.load());
    s.speed = static_cast<double>(s.bytes_done) / elapsed;
    if (s.bytes_total > 0 && s.speed > 0) {
        s.eta =
            std::max(0.0, static_cast<double>(s.bytes_total) - static_cast<double>(s.bytes_done)) / s.speed;
    }
    if (s.bytes_total > 0) {
        s.ratio = static_cast<double>(s.bytes_done) / static_cast<double>(s.bytes_total);
    } else {
        s.ratio = static_cast<double>(files_done_.load()) /
                  static_cast<double>(std::max<std::size_t>(1, files_total_.load()));
    }
    // More bytes can arrive than were totalled, since a size whose probe failed counts as 0: 1500
    // of 1000 shows as 1.0, and the eta is held at 0 likewise.
    s.ratio = std::min(1.0, s.ratio);
    return s;
}

}  // namespace lorv
