#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/store_signature.h"

namespace lorv::tools {

// Makes a store's Ed25519 key pair: the private key goes into `key_file` as PEM, readable by its
// owner only, and never over a file that is there already. Returns the public key as the
// launcher's settings take it (base64). Throws PublishError.
std::string make_key_pair(const std::filesystem::path& key_file);

// The private key of `key_file`. Throws PublishError.
SigningKey read_signing_key(const std::filesystem::path& key_file);

// A manifest as it is published signed: `text` carries one signature per key inside it (the
// last member, see update/signed_manifest.h), and `detached` is the text of its "{file}.sig",
// by the first key over the whole of `text`, for launchers released before signatures moved
// inside.
struct SignedManifest {
    std::string text;
    std::string detached;
};

// Signs `manifest` with every key of `keys` (at least one). Throws PublishError.
SignedManifest sign_manifest(std::string_view manifest, const std::vector<SigningKey>& keys);

// The public keys of `keys` as the launchers' settings take them, ", " between them.
std::string public_keys_text(const std::vector<SigningKey>& keys);

}  // namespace lorv::tools
