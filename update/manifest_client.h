#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/text.h"
#include "net/http_session.h"
#include "update/manifest.h"
#include "update/manifest_trust.h"

namespace lorv {

// Fetches the manifest from MANIFEST_URL. When the store has keys (STORE_PUBLIC_KEY) it fetches
// the signature "{MANIFEST_URL}.sig" with it and accepts only a manifest that ManifestTrust
// accepts, recording its version in the install folder (AcceptedVersion).
class ManifestClient {
public:
    // The time now, for a manifest's expiry; injectable for tests.
    using Clock = std::function<UtcSeconds()>;

    explicit ManifestClient(std::shared_ptr<HttpSession> http, Clock clock = {});

    // The manifest, its entries read, every other member kept. Throws ConfigError for a
    // STORE_PUBLIC_KEY out of order before any request; NetworkError for anything the HTTP
    // layer reports (error statuses and a body that is not JSON included); ManifestRefused when
    // the store has keys and the manifest is not signed by one of them, is older than the version
    // this install accepted, or has expired (nothing is written then); ManifestError when the
    // value is not an object with "url" and "files", or "files" is not a list, or when the body
    // grows past MAX_MANIFEST_BYTES (counted as it arrives, decoded: a compressed body that would
    // unpack to gigabytes ends there). `on_retry_wait` is told of every wait between attempts.
    Manifest fetch(const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait = {});

    // The file store's address, the manifest's "url" (from its members), read once something is
    // to be fetched. Throws ManifestError unless it is a text that starts with http:// or
    // https://: files never travel over a scheme the operator did not choose.
    static std::string store_url(const nlohmann::json& members);
    // The same for a manifest that came from `manifest_url`: one fetched over https may not
    // name a store over plain http, unless ALLOW_HTTP_DOWNGRADE says so.
    static std::string store_url(const nlohmann::json& members, std::string_view manifest_url);

    // Where the last fetch found the manifest, after redirects; empty before.
    const std::string& source_url() const { return source_url_; }

    // The largest signature file read: one signature is 89 bytes of text.
    static constexpr std::size_t SIGNATURE_FILE_LIMIT = 1024;

private:
    // The body of a GET, counted against `limit` as it arrives; `too_large` says why it stops.
    Response get_limited(Request request, std::uint64_t limit, const std::string& too_large,
                         const HttpSession::HeadHandler& on_head);
    // The text of the signature file beside the manifest; throws ManifestRefused when the
    // server has none.
    std::string fetch_signature(const std::string& manifest_url,
                                const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait);

    std::shared_ptr<HttpSession> session;
    Clock clock_;
    std::string source_url_;
};

}  // namespace lorv
