#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "update/http_session.h"

namespace lorv {

// The manifest failure the update run shows after "Erro: ".
class ManifestError : public Error {
public:
    using Error::Error;
};

// Fetches the manifest from MANIFEST_URL: {"url": base URL of the file store,
// "files": [[path, md5 or null], ...], ...}.
class ManifestClient {
public:
    explicit ManifestClient(std::shared_ptr<HttpSession> http) : session(std::move(http)) {}

    // The parsed manifest, every key kept. Throws NetworkError for anything the HTTP layer
    // reports (error statuses and a body that is not JSON included) and ManifestError when
    // the value is not an object with "url" and "files", or "files" is not a list, or when
    // the body grows past MAX_MANIFEST_BYTES (counted as it arrives, decoded: a compressed
    // body that would unpack to gigabytes ends there). `on_retry_wait` is told of every wait
    // between attempts.
    nlohmann::json fetch(const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait = {});

    // The checks of a parsed manifest: throws ManifestError unless it is an object with
    // "url" and "files" and "files" is a list. The values are not looked at further.
    static void validate(const nlohmann::json& manifest);

    // The file store's address, the manifest's "url", read once something is to be fetched.
    // Throws ManifestError unless it is a text that starts with http:// or https://: files
    // never travel over a scheme the operator did not choose.
    static std::string store_url(const nlohmann::json& manifest);
    // The same for a manifest that came from `manifest_url`: one fetched over https may not
    // name a store over plain http, unless ALLOW_HTTP_DOWNGRADE says so.
    static std::string store_url(const nlohmann::json& manifest, std::string_view manifest_url);

    // Where the last fetch found the manifest, after redirects; empty before.
    const std::string& source_url() const { return source_url_; }

    // A value of the manifest as its failures quote it: JSON text cut to at most
    // EXCERPT_LIMIT bytes (ending in "..." when cut, never inside a character), since a
    // manifest is outside text and the status line shows it.
    static std::string excerpt(const nlohmann::json& value);
    static constexpr std::size_t EXCERPT_LIMIT = 80;

private:
    std::shared_ptr<HttpSession> session;
    std::string source_url_;
};

}  // namespace lorv
