#pragma once
// A manifest that carries its own signatures, so that no cache or mirror can ever pair it with
// another manifest's signature. The signatures are the document's last member, on one line:
//
//   {
//     "url": ..., ..., "files": [...],
//     "signatures": [{"key": "<base64 public key>", "signature": "<base64 of 64 bytes>"}, ...]
//   }
//
// Each signature is Ed25519 over the manifest without that member: the text before
// SIGNATURES_MARK followed by "\n}\n", itself a complete manifest. A launcher that checks
// signatures reads that text, the very bytes signed; one that does not (or one released before
// signatures moved inside) reads the whole document, where "signatures" is one more member it
// ignores.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/store_signature.h"

namespace lorv {

// What comes between the signed text and the list of signatures, byte for byte.
inline constexpr std::string_view SIGNATURES_MARK = ",\n  \"signatures\": ";
// The most signatures a manifest's list is read for: one per key during a change of keys.
inline constexpr std::size_t MAX_INLINE_SIGNATURES = 16;

struct InlineSignatures {
    std::string message;                  // the manifest as signed: the text without its signatures
    std::vector<std::string> signatures;  // each one's 64 bytes, in the order listed
};

// The signed text and the signatures of a manifest in the form above; nullopt for a text without
// that member (a manifest signed beside it, in "{url}.sig", or not at all). A list that is not
// JSON, holds more than MAX_INLINE_SIGNATURES, or entries without a 64-byte "signature" in
// base64 gives what is readable of it: signatures that cannot be read never verify.
std::optional<InlineSignatures> read_inline_signatures(std::string_view text);

// `manifest` with a signature by each of `keys` inside it. `manifest` is a JSON object's text
// with at least one member; white space after its closing brace is dropped. Throws Error for
// any other text, or when it carries signatures already.
std::string sign_inline(std::string_view manifest, const std::vector<SigningKey>& keys);

}  // namespace lorv
