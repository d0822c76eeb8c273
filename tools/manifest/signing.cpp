/*
 * Makes and reads the private key files that sign manifests, and signs with them. sign_manifest()
 * takes keys such as read_signing_key() returns, in the caller's order, and the first of them also
 * makes the detached signature. Operating system errors on the key file, a key that does not parse
 * and a failed signing all leave as PublishError, with the cause in its text.
 */
#include "tools/manifest/signing.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "platform/platform.h"
#include "tools/manifest/manifest_builder.h"
#include "update/signed_manifest.h"

namespace lorv::tools {
namespace {

// A key file holds a few hundred bytes.
constexpr std::size_t KEY_FILE_LIMIT = std::size_t{64} * 1024;

}  // namespace

std::string make_key_pair(const std::filesystem::path& key_file) {
    const auto key = SigningKey::generate();
    try {
        auto file =
            platform::OpenFile::create_new(platform::Place::of(key_file), platform::Readers::OwnerOnly);
        // The private key exists only in `key` until this write, and the public key is returned
        // only after close() has succeeded.
        file.write(key.pem());
        file.close();
    } catch (const platform::OsError& e) {
        throw PublishError(fmt::format(
            "cannot write the private key: {}{}", e.what(),
            e.code() == std::errc::file_exists ? " (lorv-manifest never writes over a key file)" : ""));
    }
    return base64_encode(key.public_key());
}

SigningKey read_signing_key(const std::filesystem::path& key_file) {
    std::string pem;
    try {
        pem = platform::OpenFile::read(key_file).read_all(KEY_FILE_LIMIT);
    } catch (const platform::OsError& e) {
        throw PublishError(fmt::format("cannot read the private key: {}", e.what()));
    }
    try {
        return SigningKey::from_pem(pem);
    } catch (const Error& e) {
        throw PublishError(fmt::format("{}: {}", to_utf8(key_file), e.what()));
    }
}

SignedManifest sign_manifest(std::string_view manifest, const std::vector<SigningKey>& keys) {
    if (keys.empty()) throw PublishError("signing needs a key");
    try {
        auto text = sign_inline(manifest, keys);
        // The detached signature covers the text with the inline signatures already in it, so
        // sign_inline() has to run first, and any later change to `text` would invalidate it.
        auto detached = signature_file_text(keys.front().sign(text));
        return {std::move(text), std::move(detached)};
    } catch (const Error& e) {
        throw PublishError(fmt::format("cannot sign the manifest: {}", e.what()));
    }
}

std::string public_keys_text(const std::vector<SigningKey>& keys) {
    std::string text;
    for (const auto& key : keys) text += (text.empty() ? "" : ", ") + base64_encode(key.public_key());
    return text;
}

}  // namespace lorv::tools
