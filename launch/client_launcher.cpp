#include "launch/client_launcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "frame/config.h"
#include "frame/game_folder.h"
#include "frame/log.h"
#include "launch/quoted_literal.h"
#include "platform/platform.h"

namespace lorv {

std::optional<std::string> ClientLauncher::_session_file_path;

std::string make_session_token() {
    std::array<std::uint8_t, 32> bytes{};
    platform::secure_random(bytes);
    std::string token;
    token.reserve(2 * bytes.size());
    for (const auto b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

std::string ClientLauncher::_root_dir() { return to_utf8(root_folder()); }

std::string ClientLauncher::_runtime_dir() {
    return to_utf8(u8path(_root_dir()) / u8path(Config::RUNTIME_DIR()));
}

std::string ClientLauncher::resolve_exe() {
    const auto runtime = _runtime_dir();
    const auto folder = u8path(runtime);
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        std::vector<std::string> names;
        try {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(to_utf8(entry.path().filename()));
        } catch (const std::filesystem::filesystem_error& e) {
            log().error(fmt::format("Erro listando {}: {}", runtime, e.code().message()));
            names.clear();
        }
        // UTF-8 bytes compared unsigned sort exactly as code points do.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (lower_ascii(name).ends_with(".exe")) return to_utf8(folder / u8path(name));
        }
    }
    log().error(fmt::format("Nenhum .exe encontrado em {}", runtime));
    return {};
}

bool ClientLauncher::launch() {
    const auto exe = resolve_exe();
    std::error_code ec;
    if (exe.empty() || !std::filesystem::is_regular_file(u8path(exe), ec)) {
        log().error(fmt::format("Executavel do client nao encontrado: {}", quoted_literal(exe)));
        return false;
    }
    try {
        const auto token = make_session_token();
        _write_session_file(token);
        std::vector<std::string> args{exe, "--lorv-token=" + token};
        for (auto& arg : Config::CLIENT_ARGS()) args.push_back(std::move(arg));
        platform::start_process(args, u8path(_runtime_dir()));
        log().info(fmt::format("Cliente iniciado: {}", exe));
        return true;
    } catch (const std::exception& e) {
        log().exception(fmt::format("Erro ao iniciar cliente: {}", e.what()));
    } catch (...) {
        log().exception("Erro ao iniciar cliente: falha desconhecida");
    }
    cleanup_session();
    return false;
}

platform::Place ClientLauncher::_session_place() {
    // The runtime folder lies below the root folder, where another account may be able to
    // write: nothing below the root folder is followed (an absolute RUNTIME_DIR elsewhere is
    // the operator's choice, and trusted as such).
    return platform::Place::in(u8path(_root_dir()),
                               u8path(Config::RUNTIME_DIR()) / u8path(Config::SESSION_FILE()));
}

std::string ClientLauncher::_write_session_file(const std::string& token) {
    const auto place = _session_place();
    std::filesystem::create_directories(place.folder);
    if (place.relative.has_parent_path())
        platform::create_folders({place.folder, place.relative.parent_path()});
    // Readable by its owner only: the token opens the game to whoever reads it.
    auto file = platform::OpenFile::create(place, platform::Readers::OwnerOnly);
    file.write(token);
    file.sync();  // forced to the disk where the system allows; a refusal is not a failure
    file.close();
    platform::hide_file(place.path());
    _session_file_path = to_utf8(u8path(_runtime_dir()) / u8path(Config::SESSION_FILE()));
    return *_session_file_path;
}

void ClientLauncher::cleanup_session() noexcept {
    if (!_session_file_path || _session_file_path->empty()) return;
    const auto path = *_session_file_path;
    try {
        if (platform::kind_of(_session_place()) == platform::FileKind::Regular &&
            platform::remove_file(_session_place()))
            log().info(fmt::format("Sessao removida: {}", path));
    } catch (const platform::OsError& e) {
        log().warning(fmt::format("Falha ao remover sessao {}: {}", path, e.reason()));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Falha ao remover sessao {}: {}", path, e.what()));
    }
    _session_file_path.reset();
}

void ClientLauncher::remove_stale_session() noexcept {
    std::string path;
    try {
        const auto place = _session_place();
        path = to_utf8(u8path(_runtime_dir()) / u8path(Config::SESSION_FILE()));
        // What is there was left by a launcher that could not end properly: its token is of no
        // use to anybody any more. Anything but a regular file stays (a link is not followed).
        if (platform::kind_of(place) == platform::FileKind::Regular && platform::remove_file(place))
            log().info(fmt::format("Sessao anterior removida: {}", path));
    } catch (const platform::OsError& e) {
        log().warning(fmt::format("Falha ao remover sessao {}: {}", path, e.reason()));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Falha ao remover sessao {}: {}", path, e.what()));
    }
}

}  // namespace lorv
