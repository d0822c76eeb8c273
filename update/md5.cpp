/*
 * Computes MD5 digests with OpenSSL's EVP interface and returns them as hexadecimal text. The
 * constructor starts a context, updates feed it in order and the final call closes it, so nothing
 * more may be fed after hex_digest.
 */
#include "update/md5.h"

#include <openssl/evp.h>

#include "base/error.h"
#include "platform/platform.h"

namespace lorv {

namespace {

// Looked up once: OpenSSL 3 otherwise fetches the algorithm from its provider at every init,
// which costs more than hashing a small file.
const EVP_MD* md5_algorithm() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);  // never freed
    return algorithm != nullptr ? algorithm : EVP_md5();
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, md5_algorithm(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(ctx_);
        throw Error("MD5 indisponivel");
    }
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::update(const void* data, std::size_t size) {
    // An empty piece never reaches OpenSSL, so its pointer may be null.
    if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) throw Error("MD5 falhou");
}

std::string Md5::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) throw Error("MD5 falhou");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{2} * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: 0xA7 becomes "a7".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string Md5::hex_of(platform::OpenFile& file, std::span<char> block) {
    Md5 md5;
    while (const auto got = file.read_some(block)) md5.update(block.data(), got);
    return md5.hex_digest();
}

}  // namespace lorv
