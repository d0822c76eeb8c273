#include "launch/client_launcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/config.h"
#include "app/log.h"
#include "base/paths.h"
#include "base/text.h"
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

std::string ClientLauncher::_root_dir() { return to_utf8(platform::executable_path().parent_path()); }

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

std::string ClientLauncher::_write_session_file(const std::string& token) {
    const auto runtime = u8path(_runtime_dir());
    std::filesystem::create_directories(runtime);
    const auto path = runtime / u8path(Config::SESSION_FILE());
    auto file = platform::OpenFile::create(path);
    file.write(token);
    file.sync();  // forced to the disk where the system allows; a refusal is not a failure
    file.close();
    platform::hide_file(path);
    _session_file_path = to_utf8(path);
    return *_session_file_path;
}

void ClientLauncher::cleanup_session() noexcept {
    if (!_session_file_path || _session_file_path->empty()) return;
    const auto path = *_session_file_path;
    try {
        std::error_code ec;
        if (std::filesystem::is_regular_file(u8path(path), ec)) {
            std::filesystem::remove(u8path(path));
            log().info(fmt::format("Sessao removida: {}", path));
        }
    } catch (const std::filesystem::filesystem_error& e) {
        log().warning(fmt::format("Falha ao remover sessao {}: {}", path, e.code().message()));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Falha ao remover sessao {}: {}", path, e.what()));
    }
    _session_file_path.reset();
}

}  // namespace lorv
