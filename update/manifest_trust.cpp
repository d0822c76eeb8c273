/*
 * Decides whether a manifest from a signed store is accepted, throwing ManifestRefused with a
 * reason when it is not. The signature is checked either inside the manifest or from a separate
 * signature text, against the same keys; check_freshness then judges version and expiry. It does
 * not look at signatures itself, so its answer means something only for members a signature check
 * has already covered. Nothing is stored here: the accepted version comes in as an argument and
 * the new one goes back to the caller.
 */
#include "update/manifest_trust.h"

#include <fmt/format.h>

#include "base/json_text.h"
#include "update/manifest_entry.h"

namespace lorv {

ManifestRefused ManifestRefused::older(const std::string& what, std::source_location where) {
    // Passing `where` on keeps the location of the code that called older(), not of this line. The
    // flag set next makes may_be_cached_copy() true, which Reason::Stale alone does not.
    ManifestRefused refused(what, Reason::Stale, {}, 0, where);
    refused.older_ = true;
    return refused;
}

void ManifestTrust::check_inline(const InlineSignatures& found, std::string_view manifest_url) const {
    // The loop below would refuse an empty list as well; this case exists for its own message.
    if (found.signatures.empty())
        throw ManifestRefused(
            fmt::format("Assinatura do manifest invalida: a lista 'signatures' dentro do manifest ({}) nao "
                        "contem uma assinatura (base64 de 64 bytes)",
                        manifest_url),
            ManifestRefused::Reason::SignatureInvalid, std::string(manifest_url));
    // One match is enough: if only the last of three signatures verifies, the manifest passes.
    for (const auto& signature : found.signatures)
        if (keys_.verify(found.message, signature)) return;
    throw ManifestRefused(
        fmt::format("Assinatura do manifest invalida: nenhuma das {} assinatura(s) dentro do manifest ({}) "
                    "confere com a chave da loja",
                    found.signatures.size(), manifest_url),
        ManifestRefused::Reason::SignatureInvalid, std::string(manifest_url));
}

void ManifestTrust::check_signature(std::string_view body, std::string_view signature_file,
                                    std::string_view signature_url) const {
    const auto signature = read_signature_file(signature_file);
    if (!signature)
        throw ManifestRefused(
            fmt::format("Assinatura do manifest invalida: {} nao contem uma assinatura (base64 de 64 bytes)",
                        signature_url),
            ManifestRefused::Reason::SignatureInvalid, std::string(signature_url));
    // The signature covers `body` byte for byte, so JSON parsed and written again would generally
    // not verify.
    if (!keys_.verify(body, *signature))
        throw ManifestRefused(
            fmt::format("Assinatura do manifest invalida: nao confere com a chave da loja ({})",
                        signature_url),
            ManifestRefused::Reason::SignatureInvalid, std::string(signature_url));
}

// Returns the refusal instead of throwing it, and keeps the HTTP status for status().
ManifestRefused ManifestTrust::missing_signature(std::string_view signature_url, long status) {
    return ManifestRefused(
        fmt::format("Manifest sem assinatura: {} nao encontrado (HTTP {})", signature_url, status),
        ManifestRefused::Reason::SignatureMissing, std::string(signature_url), status);
}

std::uint64_t ManifestTrust::check_freshness(const nlohmann::json& members, std::uint64_t accepted) const {
    // find gives end() for JSON that is not an object, so that is refused as a missing version.
    const auto version = members.find("version");
    const auto whole = version == members.end() ? std::nullopt : json_whole_number(*version);
    if (!whole)
        throw ManifestRefused(fmt::format("Manifest assinado sem 'version' (numero inteiro): {}",
                                          version == members.end() ? "ausente" : manifest_excerpt(*version)),
                              ManifestRefused::Reason::Stale);
    const auto number = *whole;
    // An equal version passes, so the same manifest can be accepted again. This test must precede
    // the step limit below, whose unsigned subtraction would wrap for a lower number. With 40
    // accepted, 39 is refused here, 40 to 1040 pass and 1041 is too high; with 0 accepted there is
    // no upper limit.
    if (number < accepted)
        throw ManifestRefused::older(fmt::format(
            "Manifest mais antigo que o ja aceito: versao {}, ja aceita a versao {}", number, accepted));
    // A release signed with a version far ahead, by mistake or by whoever holds a key for a
    // moment, would otherwise make every honest release after it look old.
    if (accepted > 0 && number - accepted > MAX_VERSION_STEP)
        throw ManifestRefused(
            fmt::format(
                "Manifest com versao alta demais: versao {}, ja aceita a versao {} (no maximo {} acima: "
                "versao {})",
                number, accepted, MAX_VERSION_STEP, accepted + MAX_VERSION_STEP),
            ManifestRefused::Reason::Stale);

    const auto expires = members.find("expires");
    const auto until = expires != members.end() && expires->is_string()
                           ? parse_utc_text(expires->get_ref<const std::string&>())
                           : std::nullopt;
    // Covers an absent member, one that is not a string and a text that does not parse as a time,
    // so no signed manifest passes without an expiry.
    if (!until)
        throw ManifestRefused(fmt::format("Manifest assinado sem 'expires' (data e hora UTC, ISO 8601): {}",
                                          expires == members.end() ? "ausente" : manifest_excerpt(*expires)),
                              ManifestRefused::Reason::Stale);
    // The expiry second itself still passes. now_ was fixed when this object was constructed, so a
    // long-lived one keeps judging by that time.
    if (now_ > *until)
        throw ManifestRefused(
            fmt::format("Manifest expirado em {} (confira a data e a hora do computador)", utc_text(*until)),
            ManifestRefused::Reason::Stale);
    return number;
}

}  // namespace lorv
