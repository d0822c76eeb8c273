#include "update/manifest_client.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "frame/config.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/manifest_state.h"
#include "update/signed_manifest.h"

namespace lorv {
namespace {

UtcSeconds system_now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Asked of every cache on the way: check with the store before answering from a copy.
HttpHeader no_cache() { return {"Cache-Control", "no-cache"}; }

}  // namespace

ManifestSource ManifestSource::from_config() {
    ManifestSource source;
    source.url = Config::MANIFEST_URL();
    source.timeout = Config::HTTP_TIMEOUT();
    source.max_bytes = static_cast<std::uint64_t>(Config::MAX_MANIFEST_BYTES());
    source.keys = StoreKeys(Config::STORE_PUBLIC_KEY());
    return source;
}

ManifestClient::ManifestClient(std::shared_ptr<HttpSession> http, Clock clock)
    : session(std::move(http)),
      accepted_in_working_folder_(true),
      clock_(clock ? std::move(clock) : Clock(system_now)) {}

ManifestClient::ManifestClient(std::shared_ptr<HttpSession> http, ManifestSource source,
                               std::optional<AcceptedVersion> accepted, Clock clock)
    : session(std::move(http)),
      source_(std::move(source)),
      accepted_(std::move(accepted)),
      clock_(clock ? std::move(clock) : Clock(system_now)) {}

std::string ManifestClient::store_url(const nlohmann::json& members) {
    const auto& url = members.at("url");
    // The type is tested first because get_ref throws a JSON type error on anything but a string,
    // and the caller would then not get the ManifestError with its excerpt.
    if (!url.is_string() || !has_web_scheme(url.get_ref<const std::string&>()))
        throw ManifestError("Manifest com 'url' invalida: " + manifest_excerpt(url));
    return url.get<std::string>();
}

std::string ManifestClient::store_url(const nlohmann::json& members, std::string_view manifest_url,
                                      bool allow_http_downgrade) {
    auto url = store_url(members);
    if (is_http_downgrade(manifest_url, url) && !allow_http_downgrade)
        throw ManifestError(fmt::format(
            "Manifest recebido por https aponta arquivos em http: {} (permitido so com ALLOW_HTTP_DOWNGRADE)",
            manifest_excerpt(url)));
    return url;
}

std::string ManifestClient::store_url(const nlohmann::json& members, std::string_view manifest_url) {
    return store_url(members, manifest_url, Config::ALLOW_HTTP_DOWNGRADE());
}

std::string ManifestClient::store_url(const Manifest& manifest) const {
    return allow_http_downgrade_ ? store_url(manifest.members, source_url_, *allow_http_downgrade_)
                                 : store_url(manifest.members, source_url_);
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

std::string ManifestClient::fresh_url(std::string_view url, UtcSeconds now) {
    const auto fragment = url.find('#');
    const auto address = url.substr(0, fragment);
    auto fresh = fmt::format("{}{}{}={}", address, address.find('?') == std::string_view::npos ? '?' : '&',
                             FRESH_QUERY, now.time_since_epoch().count());
    if (fragment != std::string_view::npos) fresh += url.substr(fragment);
    return fresh;
}

std::string ManifestClient::fetch_signature(
    const ManifestSource& source, const std::optional<UtcSeconds>& fresh,
    const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait) {
    // The player's texts name the signature file's own address, not the one past caches.
    const auto named = signature_url(source.url);
    Request request;
    request.url = fresh ? fresh_url(named, *fresh) : named;
    request.timeout = source.timeout;
    request.headers.push_back(no_cache());
    request.on_retry_wait = on_retry_wait;
    return get_limited(request, SIGNATURE_FILE_LIMIT,
                       fmt::format("Assinatura do manifest maior que {} bytes: {}", SIGNATURE_FILE_LIMIT,
                                   request.url),
                       [&](const Response& head) {
                           if (head.status == 404 || head.status == 410)
                               throw ManifestTrust::missing_signature(named, head.status);
                           head.raise_for_status();
                       })
        .body;
}

Manifest ManifestClient::fetch_once(const ManifestSource& source, const ManifestTrust* trust,
                                    const std::optional<UtcSeconds>& fresh,
                                    const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait) {
    Request request;
    request.url = fresh ? fresh_url(source.url, *fresh) : source.url;
    request.timeout = source.timeout;
    request.headers.push_back(no_cache());
    request.on_retry_wait = on_retry_wait;
    auto response = get_limited(
        request, source.max_bytes,
        fmt::format("Manifest maior que o limite de {} bytes (MAX_MANIFEST_BYTES)", source.max_bytes),
        [](const Response& head) { head.raise_for_status(); });
    source_url_ = response.url;
    std::string text = std::move(response.body);
    if (trust) {
        if (auto inside = read_inline_signatures(text)) {
            trust->check_inline(*inside, source.url);
            // What was signed is what is read: nothing outside the signed text gets in.
            text = std::move(inside->message);
        } else {
            trust->check_signature(text, fetch_signature(source, fresh, on_retry_wait),
                                   signature_url(source.url));
        }
    }
    try {
        return Manifest::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw invalid_json(response.url, e);
    }
}

Manifest ManifestClient::fetch(const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait) {
    // A setting out of order stops the run here, before anything is asked of any server.
    const auto source = source_ ? *source_ : ManifestSource::from_config();
    allow_http_downgrade_ = source.allow_http_downgrade;
    log().info(fmt::format("Buscando manifest: {}", source.url));
    if (source.keys.empty()) {
        auto manifest = fetch_once(source, nullptr, std::nullopt, on_retry_wait);
        log().info(fmt::format("Manifest OK: {} arquivo(s)", manifest.files.size()));
        return manifest;
    }

    std::optional<AcceptedVersion> accepted = accepted_;
    if (accepted_in_working_folder_) {
        std::error_code ec;
        accepted.emplace(std::filesystem::current_path(ec));
    }
    const auto recorded = accepted ? accepted->read() : 0;
    const ManifestTrust trust(source.keys, clock_());
    Manifest manifest;
    std::uint64_t version = 0;
    const auto take = [&](const std::optional<UtcSeconds>& fresh) {
        manifest = fetch_once(source, &trust, fresh, on_retry_wait);
        version = trust.check_freshness(manifest.members, recorded);
    };
    try {
        take(std::nullopt);
    } catch (const ManifestRefused& e) {
        if (!e.may_be_cached_copy()) throw;
        // A cache that ignored no-cache may hold the old manifest, or the old signature beside a
        // new manifest, for as long as it keeps copies: an address it does not hold passes it.
        manifest = {};
        const auto now = clock_();
        log().warning(
            fmt::format("Manifest recusado, talvez copia antiga de um cache ({}). Pedindo de novo: {}",
                        e.what(), fresh_url(source.url, now)));
        take(now);
    }
    if (accepted && version > recorded) {
        try {
            accepted->record(version);
        } catch (const platform::OsError& e) {
            // The check stands for this run; the next one compares with the older version.
            log().warning(fmt::format("Nao foi possivel gravar a versao aceita do manifest: {}", e.what()));
        }
    }
    log().info(fmt::format("Manifest assinado: versao {}, valido ate {}", version,
                           manifest.members["expires"].get<std::string>()));
    log().info(fmt::format("Manifest OK: {} arquivo(s)", manifest.files.size()));
    return manifest;
}

}  // namespace lorv
