#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "update/store_signature.h"

namespace lorv {

// A manifest from a signed store that the launcher does not accept: no signature, one that does
// not verify, a version below the one already accepted, a time past its expiry. The text says
// which, for the player ("Erro de conexao:\n{text}") and the log ("Manifest recusado: {text}").
class ManifestRefused : public Error {
public:
    enum class Reason {
        SignatureMissing,  // the server has no signature file (its status in status())
        SignatureInvalid,  // a signature file without a signature, or one not by the store's keys
        Stale,             // no "version" or "expires", a version below the accepted one, expired
    };

    ManifestRefused(const std::string& what, Reason reason, std::string url = {}, long status = 0,
                    std::source_location where = std::source_location::current())
        : Error(what, where), reason_(reason), url_(std::move(url)), status_(status) {}

    Reason reason() const noexcept { return reason_; }
    // The signature file's address, for a refusal of the signature; empty otherwise.
    const std::string& url() const noexcept { return url_; }
    long status() const noexcept { return status_; }

private:
    Reason reason_;
    std::string url_;
    long status_;
};

// What a manifest from a signed store must show before anything is checked or fetched: a
// signature over its exact bytes by one of the store's keys, a "version" (a whole number) not
// below the highest this install has accepted, and an "expires" time (UTC, ISO 8601) still ahead.
// So neither a forged manifest, nor an old signed one served again (rollback), nor one a mirror
// keeps serving long after the store moved on (freeze) gets in.
class ManifestTrust {
public:
    ManifestTrust(StoreKeys keys, UtcSeconds now) : keys_(std::move(keys)), now_(now) {}

    // Throws ManifestRefused unless `signature_file`, the text found at `signature_url`, holds a
    // signature of exactly `body` by one of the keys.
    void check_signature(std::string_view body, std::string_view signature_file,
                         std::string_view signature_url) const;
    // The refusal of a manifest whose signature file the server does not have.
    static ManifestRefused missing_signature(std::string_view signature_url, long status);

    // The manifest's version. Throws ManifestRefused unless its members hold a whole "version"
    // not below `accepted` and an "expires" time that has not passed.
    std::uint64_t check_freshness(const nlohmann::json& members, std::uint64_t accepted) const;

private:
    StoreKeys keys_;
    UtcSeconds now_;
};

}  // namespace lorv
