#include "update/removed_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/paths.h"
#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/manifest_entry.h"
#include "update/md5.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

bool is_md5_text(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The folders on the way to `path` ("a/b/c.bin": "a/b", then "a").
std::vector<std::string> folders_of(std::string_view path) {
    std::vector<std::string> out;
    for (auto end = path.rfind('/'); end != std::string_view::npos && end > 0; end = path.rfind('/', end - 1))
        out.emplace_back(path.substr(0, end));
    return out;
}

// One removal at a time, on the update thread: a release removes a few files.
class Removal {
public:
    Removal(const InstallPlan& plan, const std::vector<std::string>& own_files)
        : plan_(plan),
          folder_text_(to_utf8(plan.folder())),
          own_files_(own_files),
          // Windows' spellings on every system: a file a release renamed in letter case alone is
          // the listed one there, and an install may sit on a file system that folds case.
          claims_(folder_text_, platform::WINDOWS_FILE_NAMES, own_files.size() + plan.entries().size()),
          block_(65536) {
        for (const auto& own : own_files_) claims_.claim(own);
        for (const auto* entry : plan_.entries()) {
            if (!entry->is_malformed()) claims_.claim(entry->path());
        }
    }

    // Why `file` is never touched, when it is a path the manifest should not have given; a file
    // the release lists (in another spelling, say) is left alone without a word.
    std::optional<std::string> remove(const RemovedList::File& file, RemovedFilesOutcome& out) {
        const auto inside = resolved_path(file.path, folder_text_);
        if (!inside) return "caminho fora da pasta de trabalho";
        if (const auto clash = claims_.claim(file.path)) {
            if (clash->kind == FileClaims::Clash::Kind::LaunchersOwn ||
                std::find(own_files_.begin(), own_files_.end(), clash->other) != own_files_.end())
                return fmt::format("e o arquivo {} do proprio launcher", clash->other);
            return std::nullopt;
        }
        const platform::Place place{plan_.folder(), u8path(*inside)};
        const auto name = place.relative.filename();
        try {
            const auto folder = platform::Folder::holding(place);
            std::string digest;
            {
                // Closed before the deletion: Windows deletes no file that is open.
                auto opened = folder.read(name);
                digest = Md5::hex_of(opened, block_);
            }
            if (digest != file.digest) {
                log().info(fmt::format("Mantido (alterado pelo jogador): {}", file.path));
                out.kept.push_back(*inside);
                return std::nullopt;
            }
            if (!folder.remove(name, {}, platform::Folder::ReadOnly::Deleted)) {
                out.missing.push_back(*inside);
                return std::nullopt;
            }
            log().info(fmt::format("Removido: {}", file.path));
            out.removed.push_back(*inside);
        } catch (const platform::OsError& e) {
            if (platform::failure_kind(e.code()) == platform::FailureKind::Missing) {
                out.missing.push_back(*inside);
                return std::nullopt;
            }
            log().warning(fmt::format("Nao removido: {}: {}", file.path, e.reason()));
            ++out.failed;
        }
        return std::nullopt;
    }

    // The folders the deletions left empty, the deepest first, up to the install folder; never
    // one on the way to a file the plan lists or to one of the launcher's own.
    void remove_empty_folders(RemovedFilesOutcome& out) const {
        std::set<std::string> candidates;
        for (const auto& removed : out.removed) {
            for (auto& folder : folders_of(removed)) candidates.insert(std::move(folder));
        }
        if (candidates.empty()) return;
        std::unordered_set<std::string> wanted;
        for (const auto& folder : candidates) wanted.insert(key_of(folder));
        std::unordered_set<std::string> kept;
        const auto keep_folders_of = [&](std::string_view path) {
            const auto key = claim_key(path, folder_text_, platform::WINDOWS_FILE_NAMES);
            if (!key) return;
            for (auto& folder : folders_of(*key)) {
                if (wanted.contains(folder)) kept.insert(std::move(folder));
            }
        };
        for (const auto* entry : plan_.entries()) {
            if (!entry->is_malformed()) keep_folders_of(entry->path());
        }
        for (const auto& own : own_files_) keep_folders_of(own);

        std::vector<std::string> deepest_first(candidates.begin(), candidates.end());
        std::stable_sort(deepest_first.begin(), deepest_first.end(), [](const auto& a, const auto& b) {
            return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
        });
        for (const auto& folder : deepest_first) {
            if (kept.contains(key_of(folder))) continue;
            const platform::Place place{plan_.folder(), u8path(folder)};
            try {
                // Held only up to its parent: Windows removes no folder held open.
                if (platform::Folder::holding(place).remove_folder(place.relative.filename())) {
                    log().info(fmt::format("Pasta vazia removida: {}", folder));
                    ++out.folders;
                }
            } catch (const platform::OsError& e) {
                if (platform::failure_kind(e.code()) != platform::FailureKind::Missing)
                    log().warning(fmt::format("Pasta nao removida: {}: {}", folder, e.reason()));
            }
        }
    }

private:
    std::string key_of(const std::string& folder) const {
        return claim_key(folder, folder_text_, platform::WINDOWS_FILE_NAMES).value_or(folder);
    }

    const InstallPlan& plan_;
    std::string folder_text_;
    const std::vector<std::string>& own_files_;
    FileClaims claims_;
    std::vector<char> block_;
};

// `name` as a path below `folder` ("/" between names), when it lies there by its text.
std::optional<std::string> inside(const std::filesystem::path& folder, const std::filesystem::path& name) {
    auto base = folder.lexically_normal();
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    const auto relative = (base / name).lexically_normal().lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == ".." || !relative.has_filename())
        return std::nullopt;
    const auto generic = relative.generic_u8string();  // "/" between names on every system
    return std::string(generic.begin(), generic.end());
}

}  // namespace

RemovedList RemovedList::read(const nlohmann::json& members) {
    RemovedList list;
    const auto removed = members.find("removed");
    if (removed == members.end()) return list;
    const auto unreadable = [&](const nlohmann::json& value) {
        if (list.unreadable++ == 0) list.first_unreadable = manifest_excerpt(value);
    };
    if (!removed->is_array()) {
        unreadable(*removed);
        return list;
    }
    for (const auto& element : *removed) {
        // Elements after the digest are left for later launchers, as in "files".
        if (element.is_array() && element.size() >= 2 && element[0].is_string() &&
            !element[0].get_ref<const std::string&>().empty() && is_md5_text(element[1])) {
            list.files.push_back({element[0].get<std::string>(), element[1].get<std::string>()});
        } else {
            unreadable(element);
        }
    }
    return list;
}

RemovedFilesOutcome remove_released_files(const InstallPlan& plan, const RemovedList& list,
                                          const std::vector<std::string>& own_files) noexcept {
    RemovedFilesOutcome out;
    try {
        out.refused = list.unreadable;
        // The manifest's mistakes in one line: the count, and the first.
        std::string first = list.unreadable > 0 ? fmt::format("{} (ilegivel)", list.first_unreadable) : "";
        if (!list.files.empty()) {
            Removal removal(plan, own_files);
            for (const auto& file : list.files) {
                if (const auto why = removal.remove(file, out)) {
                    if (out.refused++ == 0) first = fmt::format("{}: {}", file.path, *why);
                }
            }
            removal.remove_empty_folders(out);
        }
        if (out.refused > 0)
            log().warning(
                fmt::format("Lista 'removed' do manifest: {} entrada(s) ignorada(s), a primeira: {}",
                            out.refused, first));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Arquivos removidos da versao nao apagados: {}", e.what()));
    }
    return out;
}

void remove_released_files(const InstallPlan& plan, const nlohmann::json& members,
                           const InstalledFiles& installed) noexcept {
    try {
        const auto list = RemovedList::read(members);
        if (list.files.empty() && list.unreadable == 0) return;
        const auto out = remove_released_files(plan, list, launchers_own_files(plan.folder()));
        auto gone = out.removed;
        gone.insert(gone.end(), out.kept.begin(), out.kept.end());
        gone.insert(gone.end(), out.missing.begin(), out.missing.end());
        installed.forget(gone);
    } catch (const std::exception& e) {
        log().warning(fmt::format("Lista de arquivos instalados nao gravada: {}", e.what()));
    }
}

std::vector<std::string> launchers_own_files(const std::filesystem::path& install_folder) {
    std::vector<std::filesystem::path> names;
    const auto log_file = u8path(Config::LOG_FILE());
    names.push_back(log_file);
    for (int i = 1; i <= RotatingFileOutput::BACKUP_COUNT; ++i) {
        auto backup = log_file;
        names.push_back(backup += "." + std::to_string(i));
    }
    names.push_back(u8path(Config::CONFIG_FILE()));
    names.push_back(u8path(Config::NEWS_CACHE()));
    names.push_back(u8path(Config::RUNTIME_DIR()) / u8path(Config::SESSION_FILE()));
    try {
        const auto executable = platform::executable_path();
        names.push_back(executable);
        names.push_back(platform::aside_path(executable));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Executavel do launcher nao encontrado: {}", e.what()));
    }

    std::vector<std::string> own;
    for (const auto& name : names) {
        if (auto path = inside(install_folder, name)) own.push_back(std::move(*path));
    }
    return own;
}

}  // namespace lorv
