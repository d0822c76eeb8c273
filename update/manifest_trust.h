#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "update/signed_manifest.h"
#include "update/store_signature.h"

namespace lorv {

// A manifest from a signed store that the launcher does not accept: no signature, one that does
// not verify, a version below the one already accepted or too far above it, a time past its
// expiry. The text says which, for the player ("Erro de conexao:\n{text}") and the log
// ("Manifest recusado: {text}").
class ManifestRefused : public Error {
public:
    enum class Reason {
        SignatureMissing,  // the server has no signature file (its status in status())
        SignatureInvalid,  // no readable signature, or none by the store's keys
        Stale,             // no "version" or "expires", a version below the accepted one or too
                           // far above it, expired
    };

    ManifestRefused(const std::string& what, Reason reason, std::string url = {}, long status = 0,
                    std::source_location where = std::source_location::current())
        : Error(what, where), reason_(reason), url_(std::move(url)), status_(status) {}

    // The refusal of a version below the one accepted.
    static ManifestRefused older(const std::string& what,
                                 std::source_location where = std::source_location::current());

    Reason reason() const noexcept { return reason_; }
    // Where the signature was looked for, for a refusal of the signature: the signature file's
    // address, or the manifest's for signatures inside it; empty otherwise.
    const std::string& url() const noexcept { return url_; }
    long status() const noexcept { return status_; }
    // Whether a cache on the way may have answered with an old copy while the store holds a good
    // one: a signature that does not verify (a manifest paired with another's signature) or a
    // version below the accepted one. Such a refusal is worth one request past the caches.
    bool may_be_cached_copy() const noexcept { return reason_ == Reason::SignatureInvalid || older_; }

private:
    Reason reason_;
    std::string url_;
    long status_;
    bool older_ = false;
};

// What a manifest from a signed store must show before anything is checked or fetched: a
// signature by one of the store's keys (inside the manifest, over its signed text, or beside it,
// over its exact bytes), a "version" (a whole number) not below the highest this install has
// accepted nor more than MAX_VERSION_STEP above it, and an "expires" time (UTC, ISO 8601) still
// ahead. So neither a forged manifest, nor an old signed one served again (rollback), nor one a
// mirror keeps serving long after the store moved on (freeze) gets in; nor one signed with a
// version so high that every later release would be refused (fast-forward).
class ManifestTrust {
public:
    // The most a manifest's version may lie above the one accepted (when one was).
    static constexpr std::uint64_t MAX_VERSION_STEP = 1000;

    ManifestTrust(StoreKeys keys, UtcSeconds now) : keys_(std::move(keys)), now_(now) {}

    // Throws ManifestRefused unless one of `found`'s signatures, inside the manifest at
    // `manifest_url`, signs its message under one of the keys.
    void check_inline(const InlineSignatures& found, std::string_view manifest_url) const;
    // Throws ManifestRefused unless `signature_file`, the text found at `signature_url`, holds a
    // signature of exactly `body` by one of the keys.
    void check_signature(std::string_view body, std::string_view signature_file,
                         std::string_view signature_url) const;
    // The refusal of a manifest whose signature file the server does not have.
    static ManifestRefused missing_signature(std::string_view signature_url, long status);

    // The manifest's version. Throws ManifestRefused unless its members hold a whole "version"
    // not below `accepted` (nor more than MAX_VERSION_STEP above it when `accepted` is not 0) and
    // an "expires" time that has not passed.
    std::uint64_t check_freshness(const nlohmann::json& members, std::uint64_t accepted) const;

private:
    StoreKeys keys_;
    UtcSeconds now_;
};

}  // namespace lorv
