/*
 * Signs manifests with Ed25519 and verifies them through libcrypto. SigningKey makes or loads a
 * private key, and its sign() gives the raw bytes that signature_file_text() turns into the
 * published text; on the other side read_signature_file() gets those bytes back and
 * StoreKeys::verify() tries them against the public keys. Failures while making, loading or using
 * a signing key throw Error, whereas an unreadable signature file gives nullopt and a signature
 * that does not verify gives false.
 */
#include "update/store_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/error.h"
#include "base/text.h"

namespace lorv {
namespace {

// Takes over the caller's reference: the key is freed with the last shared_ptr copy. Null is
// refused here, so callers can pass a libcrypto result straight in.
std::shared_ptr<evp_pkey_st> owned(EVP_PKEY* key) {
    if (key == nullptr) throw Error("libcrypto could not make an Ed25519 key");
    return {key, EVP_PKEY_free};
}

// Frees the context on each way out, including the throw in sign(). Copying is off because two
// owners would free it twice.
struct DigestContext {
    DigestContext() : ctx(EVP_MD_CTX_new()) {
        if (ctx == nullptr) throw Error("libcrypto is out of memory");
    }
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    EVP_MD_CTX* ctx;
};

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string signature_url(std::string_view manifest_url) { return std::string(manifest_url) + ".sig"; }

std::string signature_file_text(std::string_view signature) { return base64_encode(signature) + "\n"; }

std::optional<std::string> read_signature_file(std::string_view text) {
    auto raw = base64_decode(trim_ascii_space(text));
    if (!raw || raw->size() != SIGNATURE_BYTES) return std::nullopt;
    return raw;
}

StoreKeys::StoreKeys(const std::vector<std::string>& raw_keys) {
    for (const auto& raw : raw_keys) {
        if (raw.size() != PUBLIC_KEY_BYTES) throw Error("uma chave publica Ed25519 tem 32 bytes");
        keys_.push_back(
            owned(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(raw), raw.size())));
    }
}

bool StoreKeys::verify(std::string_view message, std::string_view signature) const {
    if (signature.size() != SIGNATURE_BYTES) return false;
    for (const auto& key : keys_) {
        // A fresh context for each key, so a failed attempt carries no state into the next.
        DigestContext context;
        // Ed25519 hashes the message itself: no digest is named, and the message goes in whole.
        if (EVP_DigestVerifyInit(context.ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(context.ctx, bytes_of(signature), signature.size(), bytes_of(message),
                             message.size()) == 1)
            return true;
    }
    // Reached when no key matches, and also when there are no keys at all.
    return false;
}

SigningKey SigningKey::generate() {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
        throw Error("libcrypto could not make an Ed25519 key pair");
    return SigningKey(owned(key));
}

SigningKey SigningKey::from_pem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 BIO_free);
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr;
    if (key == nullptr) throw Error("not a private key in PEM form");
    // Owned before the type check, so that the throw for a key of another type still frees it.
    auto held = owned(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) throw Error("not an Ed25519 key");
    return SigningKey(std::move(held));
}

std::string SigningKey::pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher or passphrase is passed, so the PEM text holds the key unencrypted.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw Error("libcrypto could not write the private key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    // The pointer leads into the BIO's own buffer, so the bytes are copied into the result before
    // the BIO is freed.
    return {data, static_cast<std::size_t>(size)};
}

std::string SigningKey::public_key() const {
    std::string raw(PUBLIC_KEY_BYTES, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, hence the second
    // check below.
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != PUBLIC_KEY_BYTES)
        throw Error("libcrypto could not give the public key");
    return raw;
}

std::string SigningKey::sign(std::string_view message) const {
    DigestContext context;
    std::string signature(SIGNATURE_BYTES, '\0');
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(context.ctx, nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       bytes_of(message), message.size()) != 1 ||
        size != SIGNATURE_BYTES)
        throw Error("libcrypto could not sign");
    return signature;
}

}  // namespace lorv
