#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "update/store_signature.h"

namespace lorv::tools {

// Makes a store's Ed25519 key pair: the private key goes into `key_file` as PEM, readable by its
// owner only, and never over a file that is there already. Returns the public key as the
// launcher's settings take it (base64). Throws PublishError.
std::string make_key_pair(const std::filesystem::path& key_file);

// The private key of `key_file`. Throws PublishError.
SigningKey read_signing_key(const std::filesystem::path& key_file);

// The "version" of the manifest in `manifest_file`, which a new one goes above: 0 when there is
// no such file or it has no version. Throws PublishError for a file that is not a manifest.
std::uint64_t previous_version(const std::filesystem::path& manifest_file);

}  // namespace lorv::tools
