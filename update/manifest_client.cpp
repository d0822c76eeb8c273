#include "update/manifest_client.h"

#include <fmt/format.h>

#include <cstdint>

#include "app/config.h"
#include "app/log.h"

namespace lorv {

void ManifestClient::validate(const nlohmann::json& manifest) {
    if (!manifest.is_object() || !manifest.contains("url") || !manifest.contains("files")) {
        throw ManifestError("Manifest invalido (faltam campos 'url' ou 'files')");
    }
    const auto& files = manifest.at("files");
    if (!files.is_array()) {
        throw ManifestError(
            fmt::format("Manifest invalido ('files' nao e uma lista: {})", files.type_name()));
    }
}

std::string ManifestClient::store_url(const nlohmann::json& manifest) {
    const auto& url = manifest.at("url");
    if (!url.is_string() || !has_web_scheme(url.get_ref<const std::string&>()))
        throw ManifestError("Manifest com 'url' invalida: " + excerpt(url));
    return url.get<std::string>();
}

std::string ManifestClient::excerpt(const nlohmann::json& value) {
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= EXCERPT_LIMIT) return text;
    std::size_t cut = EXCERPT_LIMIT - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a continuation byte
    text.resize(cut);
    return text + "...";
}

std::string ManifestClient::store_url(const nlohmann::json& manifest, std::string_view manifest_url) {
    auto url = store_url(manifest);
    if (is_http_downgrade(manifest_url, url) && !Config::ALLOW_HTTP_DOWNGRADE())
        throw ManifestError(fmt::format(
            "Manifest recebido por https aponta arquivos em http: {} (permitido so com ALLOW_HTTP_DOWNGRADE)",
            excerpt(url)));
    return url;
}

nlohmann::json ManifestClient::fetch(const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait) {
    const auto url = Config::MANIFEST_URL();
    log().info(fmt::format("Buscando manifest: {}", url));

    Request request;
    request.url = url;
    request.timeout = Config::HTTP_TIMEOUT();
    request.on_retry_wait = on_retry_wait;
    const auto limit = static_cast<std::uint64_t>(Config::MAX_MANIFEST_BYTES());
    nlohmann::json manifest;
    {
        std::string body;
        auto response = session->get_stream(
            request, std::size_t{256} * 1024, [](const Response& head) { head.raise_for_status(); },
            [&](std::string_view chunk) {
                if (body.size() + chunk.size() > limit) {
                    throw ManifestError(
                        fmt::format("Manifest maior que o limite de {} bytes (MAX_MANIFEST_BYTES)", limit));
                }
                body.append(chunk);
            });
        response.body = std::move(body);
        source_url_ = response.url;
        manifest = response.json();
    }  // the body's memory goes before the manifest is looked at

    validate(manifest);
    log().info(fmt::format("Manifest OK: {} arquivo(s)", manifest.at("files").size()));
    return manifest;
}

}  // namespace lorv
