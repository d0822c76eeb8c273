#include "update/manifest_client.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/manifest_state.h"

namespace lorv {
namespace {

UtcSeconds system_now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

}  // namespace

ManifestClient::ManifestClient(std::shared_ptr<HttpSession> http, Clock clock)
    : session(std::move(http)), clock_(clock ? std::move(clock) : Clock(system_now)) {}

std::string ManifestClient::store_url(const nlohmann::json& members) {
    const auto& url = members.at("url");
    if (!url.is_string() || !has_web_scheme(url.get_ref<const std::string&>()))
        throw ManifestError("Manifest com 'url' invalida: " + manifest_excerpt(url));
    return url.get<std::string>();
}

std::string ManifestClient::store_url(const nlohmann::json& members, std::string_view manifest_url) {
    auto url = store_url(members);
    if (is_http_downgrade(manifest_url, url) && !Config::ALLOW_HTTP_DOWNGRADE())
        throw ManifestError(fmt::format(
            "Manifest recebido por https aponta arquivos em http: {} (permitido so com ALLOW_HTTP_DOWNGRADE)",
            manifest_excerpt(url)));
    return url;
}

Response ManifestClient::get_limited(Request request, std::uint64_t limit, const std::string& too_large,
                                     const HttpSession::HeadHandler& on_head) {
    request.max_body = limit;
    request.too_large = too_large;
    try {
        return session->get(request, on_head);
    } catch (const NetworkError& e) {
        // A manifest too large to take is the manifest's fault, not the network's.
        if (e.kind() == NetworkError::Kind::TooLarge) throw ManifestError(e.what());
        throw;
    }
}

std::string ManifestClient::fetch_signature(
    const std::string& manifest_url, const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait) {
    Request request;
    request.url = signature_url(manifest_url);
    request.timeout = Config::HTTP_TIMEOUT();
    request.on_retry_wait = on_retry_wait;
    return get_limited(request, SIGNATURE_FILE_LIMIT,
                       fmt::format("Assinatura do manifest maior que {} bytes: {}", SIGNATURE_FILE_LIMIT,
                                   request.url),
                       [&](const Response& head) {
                           if (head.status == 404 || head.status == 410)
                               throw ManifestTrust::missing_signature(request.url, head.status);
                           head.raise_for_status();
                       })
        .body;
}

Manifest ManifestClient::fetch(const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait) {
    const auto url = Config::MANIFEST_URL();
    // A key setting out of order stops the run here, before anything is asked of any server.
    const StoreKeys keys(Config::STORE_PUBLIC_KEY());
    log().info(fmt::format("Buscando manifest: {}", url));

    Request request;
    request.url = url;
    request.timeout = Config::HTTP_TIMEOUT();
    request.on_retry_wait = on_retry_wait;
    const auto limit = static_cast<std::uint64_t>(Config::MAX_MANIFEST_BYTES());
    Manifest manifest;
    {
        const auto response =
            get_limited(request, limit,
                        fmt::format("Manifest maior que o limite de {} bytes (MAX_MANIFEST_BYTES)", limit),
                        [](const Response& head) { head.raise_for_status(); });
        source_url_ = response.url;
        if (!keys.empty())
            ManifestTrust(keys, clock_())
                .check_signature(response.body, fetch_signature(url, on_retry_wait), signature_url(url));
        try {
            manifest = Manifest::parse(response.body);
        } catch (const nlohmann::json::exception& e) {
            throw invalid_json(response.url, e);
        }
    }  // the body's memory goes before the entries are looked at

    if (!keys.empty()) {
        std::error_code ec;
        const AcceptedVersion accepted(std::filesystem::current_path(ec));
        const auto recorded = accepted.read();
        const auto version = ManifestTrust(keys, clock_()).check_freshness(manifest.members, recorded);
        if (version > recorded) {
            try {
                accepted.record(version);
            } catch (const platform::OsError& e) {
                // The check stands for this run; the next one compares with the older version.
                log().warning(
                    fmt::format("Nao foi possivel gravar a versao aceita do manifest: {}", e.what()));
            }
        }
        log().info(fmt::format("Manifest assinado: versao {}, valido ate {}", version,
                               manifest.members["expires"].get<std::string>()));
    }
    log().info(fmt::format("Manifest OK: {} arquivo(s)", manifest.files.size()));
    return manifest;
}

}  // namespace lorv
