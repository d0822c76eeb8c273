#include "update/update_run.h"

#include <fmt/format.h>

#include <cmath>
#include <future>

#include "base/paths.h"
#include "frame/config.h"
#include "frame/elevation.h"
#include "frame/game_folder.h"
#include "frame/log.h"
#include "launch/process_manager.h"
#include "update/format.h"
#include "update/install_plan.h"
#include "update/installed_files.h"
#include "update/integrity_checker.h"
#include "update/program_modes.h"
#include "update/removed_files.h"
#include "update/stale_parts.h"

namespace lorv {
namespace {

// At most this many failed files are named in the status's details.
constexpr std::size_t DETAILED_FAILURES = 20;

const Downloader::FileFailure* first_of_kind(const Downloader::Result& result, platform::FailureKind kind) {
    for (const auto& failure : result.failures)
        if (failure.kind == kind) return &failure;
    return nullptr;
}

// What the status adds while the install folder's disk is full.
constexpr const char* DISK_FULL = "Espaco insuficiente em disco.";

// Which files failed and why, as the log says it.
std::string failure_details(const Downloader::Result& result) {
    std::string out;
    for (std::size_t i = 0; i < result.failures.size() && i < DETAILED_FAILURES; ++i) {
        if (!out.empty()) out += '\n';
        out += fmt::format("Falha em {}: {}", result.failures[i].path, result.failures[i].error);
    }
    if (result.failures.size() > DETAILED_FAILURES)
        out += fmt::format("\n... e mais {}", result.failures.size() - DETAILED_FAILURES);
    return out;
}

// RUNTIME_DIR below `folder`, whose files Play starts; empty when it lies elsewhere.
std::filesystem::path runtime_below(const std::filesystem::path& folder) {
    try {
        const auto runtime = (root_folder() / u8path(Config::RUNTIME_DIR())).lexically_normal();
        auto below = runtime.lexically_relative(folder.lexically_normal());
        if (below.empty() || *below.begin() == "..") return {};
        return below;
    } catch (const std::exception& e) {
        log().warning(fmt::format("Pasta do cliente nao encontrada: {}", e.what()));
        return {};
    }
}

}  // namespace

std::string failure_status(const Downloader::Result& result) {
    const auto failed = result.total - result.ok;
    if (first_of_kind(result, platform::FailureKind::NoSpace))
        return fmt::format("Erro: {} arquivo(s) falharam.\n{}", failed, DISK_FULL);
    if (const auto* held = first_of_kind(result, platform::FailureKind::InUse))
        return fmt::format("Erro: {} arquivo(s) falharam.\nArquivo em uso: {}", failed, held->path);
    return fmt::format("Erro: {} arquivo(s) falharam.\nTente novamente.", failed);
}

UpdateRun::Outcome UpdateRun::run() noexcept {
    try {
        return run_steps();
    } catch (const NoSpaceError& e) {
        // Logged with its figures by the downloader; nothing was downloaded.
        sink_->set_status(e.what(), StatusMeaning::Failure);
        sink_->set_circle_label("ERROR", StatusMeaning::Failure);
    } catch (const ManifestRefused& e) {
        // The server answered, with a manifest this launcher must not use: not OFFLINE.
        log().error(fmt::format("Manifest recusado: {}", e.what()));
        sink_->set_status(fmt::format("Erro de conexao:\n{}", e.what()), StatusMeaning::Failure);
        sink_->set_circle_label("ERROR", StatusMeaning::Failure);
    } catch (const NetworkError& e) {
        log().exception("Erro de rede");
        sink_->set_status(fmt::format("Erro de conexao:\n{}", e.what()), StatusMeaning::Failure);
        sink_->set_circle_label("OFFLINE", StatusMeaning::Failure);
    } catch (const std::exception& e) {
        log().exception("Erro fatal");
        sink_->set_status(fmt::format("Erro: {}", e.what()), StatusMeaning::Failure);
        sink_->set_circle_label("ERROR", StatusMeaning::Failure);
    } catch (...) {
        log().exception("Erro fatal");
        sink_->set_status("Erro: falha desconhecida", StatusMeaning::Failure);
        sink_->set_circle_label("ERROR", StatusMeaning::Failure);
    }
    return Outcome::Failed;
}

UpdateRun::Outcome UpdateRun::run_steps() {
    sink_->set_status_details("");
    sink_->set_circle_label("CHECKING");
    sink_->set_status("Encerrando instancias do cliente...");
    ProcessManager::kill_client();

    // Each setting is read where its step needs it, so a wrong one fails that step, with its name.
    std::error_code ec;
    const auto folder = install_folder_.empty() ? std::filesystem::current_path(ec) : install_folder_;
    // Only the launcher that holds the folder writes there: a second one, writing the same ".part"
    // as the first, would cut it under the first one's download, whose digest is of the bytes it
    // received, not of the file.
    auto folder_lock = folder_lock_;
    if (!folder_lock) {
        auto own = std::make_shared<InstallLock>(folder);
        own->acquire();
        folder_lock = std::move(own);
    }
    const bool writes = folder_lock->held();
    // The record of verified files is kept only with QUICK_CHECK on: off, every start is as it
    // always was. A full check reads no record, and records what it hashed. Read while the
    // manifest is fetched: a record of many files takes a while to parse.
    const bool quick = Config::QUICK_CHECK();
    auto record_read = quick && check_ == Check::AsConfigured
                           ? std::async(std::launch::async, [folder] { return VerifiedRecord::read(folder); })
                           : std::future<VerifiedRecord>();
    // A full disk is told, not taken for a folder without rights; the run goes on, since what
    // fills the disk is often the ".part"s of an earlier run, which it removes or writes over.
    disk_full_ = writes && write_test(to_utf8(folder)) == WriteTest::NoSpace;
    if (disk_full_) {
        log().error(fmt::format("Espaco insuficiente em disco em {}: nem o arquivo de teste pode ser gravado",
                                to_utf8(folder)));
        sink_->set_status(fmt::format("{}\nLibere espaco em {}.", DISK_FULL, to_utf8(folder)),
                          StatusMeaning::Failure);
    }
    sink_->set_status("Buscando lista de arquivos...");
    ManifestClient manifest_client(
        session, ManifestSource::from_config(),
        AcceptedVersion(folder, writes ? AcceptedVersion::Records::Yes : AcceptedVersion::Records::No),
        clock_);
    bool asked_to_wait = false;
    auto manifest = manifest_client.fetch([&](const RetryPolicy::Wait& wait) {
        // A server that asks for time gets it (up to the backoff's cap), and the player is told;
        // a wait of the program's own says nothing new.
        if (wait.asked) {
            sink_->set_status(
                fmt::format("Servidor pediu para aguardar {:.0f} s", std::ceil(wait.wait.count())));
        } else if (asked_to_wait) {
            sink_->set_status("Buscando lista de arquivos...");
        }
        asked_to_wait = wait.asked.has_value();
    });

    // A store address the run could never download from is refused before the whole install is
    // hashed; a null one fails only once something must be downloaded.
    std::optional<std::vector<std::string>> stores;
    if (const auto url = manifest.members.find("url"); url != manifest.members.end() && !url->is_null())
        stores = manifest_client.store_urls(manifest);

    sink_->set_status("Verificando integridade...");
    sink_->set_circle_label("CHECKING");
    const InstallPlan plan(refs_of(manifest.files), folder);
    const auto check_settings = IntegrityChecker::Settings::from_config();
    std::optional<VerifiedRecord> known;
    if (record_read.valid()) known = record_read.get();
    VerifiedRecord seen;
    IntegrityChecker::Records records{known ? &*known : nullptr, quick && writes ? &seen : nullptr,
                                      runtime_below(folder)};
    const auto to_download = IntegrityChecker::check(
        plan, check_settings, [this](std::size_t done, std::size_t total) { hash_progress(done, total); },
        quick ? &records : nullptr);
    // First the room that ".part"s of earlier runs take, which the list below may need.
    if (writes) remove_stale_parts(plan, to_download, check_settings.workers);
    if (writes) make_programs_runnable(plan, to_download);
    // The game's files, for the uninstaller (update/installed_files.h).
    const InstalledFiles installed_files(folder);
    if (writes) installed_files.note_current(plan, to_download);

    if (to_download.empty()) {
        if (records.seen) keep_record(seen, records, plan, {}, folder);
        if (writes) remove_released_files(plan, manifest.members, installed_files);
        set_done_status("Cliente atualizado!", folder);
        sink_->set_progress(1.0);
        sink_->set_info("Tudo em ordem");
        sink_->enable_play();
        return Outcome::PlayEnabled;
    }

    if (!folder_lock->held()) {
        const auto why = folder_lock->why_not_held();
        log().error(fmt::format("Nada baixado: {} arquivo(s) desatualizado(s), {}", to_download.size(), why));
        sink_->set_status(fmt::format("Erro: nada foi baixado, {}.", why), StatusMeaning::Failure);
        sink_->set_circle_label("ERROR", StatusMeaning::Failure);
        return Outcome::Failed;
    }
    download_status_ = fmt::format("Baixando atualizacao\n({} arquivos)", to_download.size());
    sink_->set_status(download_status_, StatusMeaning::Progress);
    sink_->set_progress(0);
    sink_->set_circle_label("DOWNLOAD");
    // A null store address fails here, before any request.
    if (!stores) stores = manifest_client.store_urls(manifest);
    downloader = std::make_unique<Downloader>(session, *stores, Downloader::Settings::from_config());
    const auto result = downloader->download_all(
        plan, to_download, [this] { dl_progress(); },
        [this](std::size_t done, std::size_t probes) {
            sink_->set_info_figures({InfoFigures::Kind::Probed, done, probes});
        },
        [this](std::string_view path, bool held) { held_file(path, held); });
    installed_files.note_installed(plan, result.installed);
    if (records.seen) keep_record(seen, records, plan, result.installed, folder);

    if (result.ok == result.total) {
        remove_released_files(plan, manifest.members, installed_files);
        set_done_status("Atualizacao concluida!", folder);
        sink_->set_progress(1.0);
        sink_->set_info(fmt::format("{}/{} arquivos baixados", result.ok, result.total));
        sink_->enable_play();
        return Outcome::PlayEnabled;
    }
    sink_->set_status(failure_status(result), StatusMeaning::Failure);
    sink_->set_status_details(failure_details(result));
    sink_->set_circle_label("ERROR", StatusMeaning::Failure);
    return Outcome::Failed;
}

void UpdateRun::keep_record(VerifiedRecord& seen, const IntegrityChecker::Records& records,
                            const InstallPlan& plan, const EntryRefs& installed,
                            const std::filesystem::path& folder) noexcept {
    try {
        for (const auto* entry : installed) {
            const auto file = plan.file(*entry);
            const auto digest = entry->digest();
            // Installed unverified (no digest), or read at every start: nothing to vouch for.
            if (file.refused() || !digest || digest->empty() ||
                IntegrityChecker::lies_in(file.target.relative, records.always_hashed))
                continue;
            if (const auto stamp =
                    platform::Folder::holding(file.target).stamp_of(file.target.relative.filename()))
                seen.files.insert_or_assign(std::string(entry->path()),
                                            VerifiedRecord::File{*digest, *stamp});
        }
        // Every file taken from the record as it was and nothing else: the record there holds.
        if (records.known && seen.files.empty() && records.trusted == records.known->files.size()) return;
        for (const auto* entry : records.trusted_entries) {
            const std::string path(entry->path());
            seen.files.try_emplace(path, records.known->files.at(path));
        }
        seen.write(folder);
    } catch (const std::exception& e) {
        log().warning(fmt::format("Registro de verificacao nao gravado: {}", e.what()));
    }
}

void UpdateRun::set_done_status(std::string_view done, const std::filesystem::path& folder) {
    // Still full after what the run cleared: Play may not get far (it writes the session file).
    if (disk_full_ && write_test(to_utf8(folder)) == WriteTest::NoSpace) {
        sink_->set_status(fmt::format("{}\n{}", done, DISK_FULL), StatusMeaning::Failure);
        return;
    }
    sink_->set_status(std::string(done), StatusMeaning::Success);
}

void UpdateRun::held_file(std::string_view path, bool held) {
    sink_->set_status(held ? fmt::format("Arquivo em uso: {}", path) : download_status_,
                      StatusMeaning::Progress);
}

void UpdateRun::hash_progress(std::size_t done, std::size_t total) {
    // The cast comes before the division to keep the fraction: 3 of 12 gives 0.25, not 0. A total
    // of 0 divides by 1 instead.
    sink_->set_progress(static_cast<double>(done) / static_cast<double>(std::max<std::size_t>(1, total)));
    sink_->set_info_figures({InfoFigures::Kind::Hashed, done, total});
}

void UpdateRun::dl_progress() {
    // One snapshot supplies both the bar and the byte figures; with a byte total of 0, the text
    // counts files instead.
    const auto s = downloader->stats();
    sink_->set_progress(s.ratio);
    if (s.bytes_total > 0) {
        sink_->set_info_figures(
            {InfoFigures::Kind::Transferred, s.bytes_done, s.bytes_total, s.speed, s.eta});
    } else {
        sink_->set_info_figures(
            {InfoFigures::Kind::FilesDone, downloader->files_done(), downloader->files_total()});
    }
}

}  // namespace lorv
