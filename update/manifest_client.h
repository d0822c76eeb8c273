#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "net/http_session.h"
#include "update/manifest.h"
#include "update/manifest_state.h"
#include "update/manifest_trust.h"

namespace lorv {

// Where the manifest comes from and what it must show: the settings of its fetch, as values.
struct ManifestSource {
    std::string url;              // MANIFEST_URL
    double timeout = 15.0;        // HTTP_TIMEOUT, for the manifest and its signature
    std::uint64_t max_bytes = 0;  // MAX_MANIFEST_BYTES: the most its decoded body may take
    StoreKeys keys;               // STORE_PUBLIC_KEY: none, the manifest is not checked
    // ALLOW_HTTP_DOWNGRADE: may an https manifest name an http store. Unset: read from Config
    // when the store's address is derived (only once something is to be fetched).
    std::optional<bool> allow_http_downgrade;

    // The settings of the fetch as Config holds them now. Throws ConfigError for one of another
    // kind or out of its range (a key setting out of order among them), before anything is asked
    // of a server.
    static ManifestSource from_config();
};

// The one way to the store's manifest, for the launcher and for lorv-manifest's check alike: it
// fetches the manifest with its byte limit, asking caches on the way not to answer from what they
// hold (Cache-Control: no-cache), and, when the source has keys, accepts only a manifest that
// ManifestTrust accepts: one signed inside (the signed text is then what is read), or else one
// signed by "{url}.sig", fetched with it (the form of stores published before signatures moved
// inside). A signature that does not verify or a version below the accepted one may be a cache's
// old copy, one that ignored no-cache: the manifest (and its signature) is asked for once more,
// at an address no cache holds, before it is refused. It reads the entries and derives the file
// store's address by the launcher's rules.
class ManifestClient {
public:
    // The time now, for a manifest's expiry and the address that passes caches; injectable for
    // tests.
    using Clock = std::function<UtcSeconds()>;

    // The launcher's client: the settings read from Config when fetch() runs, the accepted
    // version kept in the working folder.
    explicit ManifestClient(std::shared_ptr<HttpSession> http, Clock clock = {});
    // A client of `source`. With `accepted`, a signed manifest's version is held against the one
    // that install accepted and recorded when higher; without, against none, and nothing is
    // written anywhere (the store check).
    ManifestClient(std::shared_ptr<HttpSession> http, ManifestSource source,
                   std::optional<AcceptedVersion> accepted, Clock clock = {});

    // The manifest, its entries read, every other member kept. Throws ConfigError for a setting
    // out of order before any request; NetworkError for anything the HTTP layer reports (error
    // statuses and a body that is not JSON included, with the address that failed);
    // ManifestRefused, with its reason, when the source has keys and the manifest is not signed
    // by one of them, is older than the version accepted or too far above it, or has expired
    // (nothing is written then); ManifestError when the value is not an object with "url" and
    // "files", or "files" is not a list, or when the body grows past the byte limit (counted as it
    // arrives, decoded: a compressed body that would unpack to gigabytes ends there).
    // `on_retry_wait` is told of every wait between attempts.
    Manifest fetch(const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait = {});

    // The file store's address of the manifest the last fetch returned, read once something is
    // to be fetched: its "url", a text that starts with http:// or https:// (files never travel
    // over a scheme the operator did not choose), and, for a manifest fetched over https, not
    // plain http unless the source allows it. Throws ManifestError.
    std::string store_url(const Manifest& manifest) const;

    // The file store's address in `members`, by the first rule above alone. Throws ManifestError.
    static std::string store_url(const nlohmann::json& members);
    // The same for a manifest that came from `manifest_url`, by both rules, ALLOW_HTTP_DOWNGRADE
    // read from Config.
    static std::string store_url(const nlohmann::json& members, std::string_view manifest_url);

    // Where the last fetch found the manifest, after redirects (the address that passes caches,
    // when the manifest was asked for again); empty before.
    const std::string& source_url() const { return source_url_; }

    // The largest signature file read: one signature is 89 bytes of text.
    static constexpr std::size_t SIGNATURE_FILE_LIMIT = 1024;
    // The query member that makes an address no cache holds: "{url}?lorv-fresh={unix seconds}".
    static constexpr std::string_view FRESH_QUERY = "lorv-fresh";

    // `url` with FRESH_QUERY set to `now` ("&" when it has a query already, before a fragment).
    static std::string fresh_url(std::string_view url, UtcSeconds now);

private:
    static std::string store_url(const nlohmann::json& members, std::string_view manifest_url,
                                 bool allow_http_downgrade);
    // The body of a GET within `limit` bytes; a longer one is a ManifestError of `too_large`.
    Response get_limited(Request request, std::uint64_t limit, const std::string& too_large,
                         const HttpSession::HeadHandler& on_head);
    // The source's manifest, its signature checked when there is a `trust`. `fresh` (an address
    // no cache holds) applies to the manifest's and the signature file's address.
    Manifest fetch_once(const ManifestSource& source, const ManifestTrust* trust,
                        const std::optional<UtcSeconds>& fresh,
                        const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait);
    // The text of the signature file beside the manifest; throws ManifestRefused when the
    // server has none.
    std::string fetch_signature(const ManifestSource& source, const std::optional<UtcSeconds>& fresh,
                                const std::function<void(const RetryPolicy::Wait&)>& on_retry_wait);

    std::shared_ptr<HttpSession> session;
    std::optional<ManifestSource> source_;  // unset: read from Config at each fetch
    std::optional<AcceptedVersion> accepted_;
    bool accepted_in_working_folder_ = false;
    Clock clock_;
    std::string source_url_;
    std::optional<bool> allow_http_downgrade_;  // of the last fetch's source
};

}  // namespace lorv
