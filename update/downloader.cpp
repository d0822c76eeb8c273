#include "update/downloader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <system_error>

#include "base/paths.h"
#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/format.h"
#include "update/md5.h"
#include "update/path_rules.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

constexpr double PROBE_TIMEOUT = 5.0;

double wall_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A failure the system reported, by its reason alone (the line names the file already); a
// refusal of the file layer with the name it refused (a link on the way, say).
std::string why(const platform::OsError& e) {
    return e.reason() == e.code().message() ? e.reason() : e.what();
}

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

Downloader::Downloader(std::shared_ptr<HttpSession> session, std::string_view base_url_text, Clock clock)
    : session_(std::move(session)),
      clock_(std::move(clock)),
      // Read once, here: a setting out of its range stops the run with its name, before any file.
      timeout_(Config::HTTP_TIMEOUT()),
      chunk_size_(static_cast<std::size_t>(Config::DL_CHUNK())),
      workers_(Config::MAX_WORKERS_DL()) {
    if (!clock_) clock_ = wall_clock_seconds;
    while (!base_url_text.empty() && base_url_text.back() == '/') base_url_text.remove_suffix(1);
    base_url_ = std::string(base_url_text) + "/";
}

std::string Downloader::file_url(std::string_view path) const {
    std::string url = base_url_;
    url.reserve(url.size() + path.size());
    for (char c : path) url += c == '\\' ? '/' : c;
    return url;
}

Downloader::SizeProbe Downloader::probe_size(const std::string& url) const {
    using Outcome = SizeProbe::Outcome;
    try {
        Request request;
        request.url = url;
        request.timeout = PROBE_TIMEOUT;
        request.follow_redirects = true;
        const auto length = session_->head(request).header("Content-Length");
        if (!length) return {Outcome::NoLength};
        if (const auto size = parse_content_length(*length)) return {Outcome::Size, *size};
        return {Outcome::NotANumber};
    } catch (const std::exception& e) {
        // A probe that fails only leaves its size out of the total.
        return {Outcome::Failed, 0, e.what()};
    }
}

Response Downloader::get_file(std::string_view path, const HttpSession::HeadHandler& on_head,
                              const HttpSession::ChunkHandler& on_chunk) const {
    Request request;
    request.url = file_url(path);
    request.timeout = timeout_;
    return session_->get_stream(request, chunk_size_, on_head, on_chunk);
}

Downloader::Result Downloader::download_all(const EntryRefs& entries, const Progress& on_progress,
                                            const ProbeProgress& on_probe, const HeldFile& on_held) {
    files_total_ = entries.size();
    files_done_ = 0;
    bytes_done_ = 0;
    bytes_total_ = 0;
    start_time_ = clock_();  // before the probes: their time counts into the speed

    std::error_code ec;
    working_folder_ = to_utf8(std::filesystem::current_path(ec));

    // Settled before any worker starts: which entries may not touch their files at all.
    std::vector<std::string> refusals(entries.size());
    {
        FileClaims claims(working_folder_, platform::file_name_rules(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            refusals[i] = entries[i]->refusal();
            if (!refusals[i].empty()) continue;  // refused already: it claims nothing
            if (const auto clash = claims.claim(entries[i]->path()))
                refusals[i] = FileClaims::refusal(*clash);
        }
    }

    {
        // The sizes the manifest lists; the others are probed (a refused entry counts as probed,
        // without a request).
        std::uint64_t total = 0;
        std::vector<std::size_t> unsized;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (const auto size = entries[i]->size(); !size)
                unsized.push_back(i);
            else if (refusals[i].empty())
                total += *size;
        }
        // Held against the disk before any request: the sizes the manifest lists (a probe's may
        // be of a compressed body, or of an error page).
        check_free_space(entries, refusals, total);
        std::vector<std::uint64_t> sizes(unsized.size());
        if (!unsized.empty()) {
            // One report at a time, so the counts arrive in order.
            std::mutex probe_report;
            std::size_t probed = 0;
            if (on_probe) on_probe(0, unsized.size());
            ThreadPool probes(workers_);
            probes.run_indexed(unsized.size(), [&](std::size_t k) {
                const auto i = unsized[k];
                if (refusals[i].empty()) sizes[k] = head_size(file_url(entries[i]->path()));
                const std::lock_guard lock(probe_report);
                ++probed;
                if (on_probe) on_probe(probed, unsized.size());
            });
        }
        for (auto size : sizes) total += size;
        bytes_total_ = total;
    }

    std::vector<std::optional<FileFailure>> failures(entries.size());
    {
        RecentFolders folders(2 * static_cast<std::size_t>(workers_));
        ThreadPool downloads(workers_);
        downloads.run_indexed(entries.size(), [&](std::size_t i) {
            failures[i] = _download_one(*entries[i], {refusals[i], folders, on_progress, on_held});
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

void Downloader::check_free_space(const EntryRefs& entries, const std::vector<std::string>& refusals,
                                  std::uint64_t needed) const {
    const auto free = platform::free_space(u8path(working_folder_));
    if (needed == 0 || !free || needed <= *free) return;
    // What the ".part" files of an earlier run take is written over.
    std::uint64_t reused = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto inside =
            refusals[i].empty() ? resolved_path(entries[i]->path(), working_folder_) : std::nullopt;
        if (!inside) continue;
        try {
            const platform::Place target{u8path(working_folder_), u8path(*inside)};
            const auto part = u8path(temporary_name(to_utf8(target.relative.filename())));
            reused += platform::Folder::holding(target).file_size(part).value_or(0);
        } catch (const platform::OsError&) {
            // A folder not there yet holds no ".part".
        }
    }
    if (needed <= *free + reused) return;
    log().error(fmt::format("Espaco insuficiente em {}: {} necessarios, {} livres", working_folder_,
                            fmt_bytes(static_cast<double>(needed)),
                            fmt_bytes(static_cast<double>(*free + reused))));
    throw NoSpaceError(needed - *free - reused);
}

std::optional<Downloader::FileFailure> Downloader::_download_one(const ManifestEntry& entry,
                                                                 const Task& task) {
    try {
        if (!_fetch_into_place(entry, task))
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

bool Downloader::_fetch_into_place(const ManifestEntry& entry, const Task& task) {
    const auto path = entry.path();
    const auto inside = resolved_path(path, working_folder_);
    if (!inside) throw Error("caminho fora da pasta de trabalho");
    if (!task.refusal.empty()) throw Error(task.refusal);
    // Below the working folder nothing is followed: a link there must not send the file
    // elsewhere (see platform::Place).
    const platform::Place target{u8path(working_folder_), u8path(*inside)};
    const auto target_name = target.relative.filename();
    const auto part_file = u8path(temporary_name(to_utf8(target_name)));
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

    Md5 md5;
    std::optional<platform::OpenFile> out;
    const auto listed = entry.size();
    std::uint64_t received = 0;
    get_file(
        path,
        [&](const Response& head) {
            head.raise_for_status();
            try {
                out = folder.create(part_file, held_up.notice());
                held_up.over();
            } catch (const platform::OsError& e) {
                throw FileStepError(fmt::format("nao foi possivel criar {}: {}", part_name, why(e)), e);
            }
        },
        [&](std::string_view chunk) {
            // A body longer than the manifest says is not the file: it never fills the disk.
            if (listed && chunk.size() > *listed - received)
                throw Error(
                    fmt::format("o servidor envia mais que os {} bytes que o manifest lista", *listed));
            received += chunk.size();
            try {
                out->write(chunk);
            } catch (const platform::OsError& e) {
                throw FileStepError(fmt::format("falha ao gravar {}: {}", part_name, why(e)), e);
            }
            md5.update(chunk);
            bytes_done_ += chunk.size();
            if (task.on_progress) task.on_progress();
        });
    if (!out) throw Error(fmt::format("nao foi possivel criar {}", part_name));
    try {
        out->close();
    } catch (const platform::OsError& e) {
        throw FileStepError(fmt::format("falha ao gravar {}: {}", part_name, why(e)), e);
    }

    if (!entry.accepts(md5.hex_digest())) {
        try {
            folder.remove(part_file, held_up.notice());
        } catch (const platform::OsError& e) {
            throw FileStepError(
                fmt::format("hash divergente e nao foi possivel apagar {}: {}", part_name, why(e)), e);
        }
        log().error(fmt::format("Hash divergente apos download: {}", path));
        return false;
    }

    platform::Replacement replaced{};
    try {
        replaced = folder.replace(part_file, target_name, held_up.notice());
    } catch (const platform::OsError& e) {
        throw FileStepError(fmt::format("nao foi possivel mover {} para o lugar: {}", part_name, why(e)), e);
    }
    ++files_done_;
    // Windows runs a program from its file: the launcher that is running now, for one.
    if (replaced == platform::Replacement::OldMovedAside)
        log().info(
            fmt::format("{} esta em execucao: a versao nova sera usada a partir do proximo inicio", path));
    return true;
}

Downloader::Stats Downloader::stats() const {
    Stats s;
    s.bytes_done = bytes_done_.load();
    s.bytes_total = bytes_total_.load();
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
    s.ratio = std::min(1.0, s.ratio);
    return s;
}

}  // namespace lorv
