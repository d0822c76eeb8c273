#pragma once
// Ed25519 signatures of a store's manifest (OpenSSL's libcrypto): the launcher verifies them with
// the store's public keys, lorv-manifest makes the key pair and signs. Signatures travel inside
// the manifest (signed_manifest.h) and, for launchers released before, beside it as
// "{manifest}.sig": the base64 text of its 64 bytes, on one line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace lorv {

inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// Where a manifest's signature is published: its address (or file name) followed by ".sig".
std::string signature_url(std::string_view manifest_url);

// The signature file's text for a signature's 64 bytes: base64 and a line break.
std::string signature_file_text(std::string_view signature);
// The 64 bytes a signature file's text holds (white space around it allowed); nothing for any
// other text.
std::optional<std::string> read_signature_file(std::string_view text);

// The public keys a launcher trusts for its store. More than one while a key is being replaced.
class StoreKeys {
public:
    StoreKeys() = default;
    // Raw keys of PUBLIC_KEY_BYTES each; throws Error for one of another length.
    explicit StoreKeys(const std::vector<std::string>& raw_keys);

    bool empty() const { return keys_.empty(); }
    // Whether `signature` (its 64 bytes) signs exactly `message` under one of the keys.
    bool verify(std::string_view message, std::string_view signature) const;

private:
    std::vector<std::shared_ptr<evp_pkey_st>> keys_;
};

// A store's private key, for the people who publish: made anew, kept as PEM text (PKCS #8),
// and signing. Throws Error when libcrypto fails.
class SigningKey {
public:
    static SigningKey generate();
    // Throws Error when the text holds no Ed25519 private key.
    static SigningKey from_pem(std::string_view pem);

    std::string pem() const;
    // The public key's raw bytes; base64_encode gives the text the launcher's settings take.
    std::string public_key() const;
    // The signature of `message`: SIGNATURE_BYTES raw bytes.
    std::string sign(std::string_view message) const;

private:
    explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace lorv
