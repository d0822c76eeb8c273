#include "update/manifest_trust.h"

#include <fmt/format.h>

#include "base/json_text.h"
#include "update/manifest_entry.h"

namespace lorv {

void ManifestTrust::check_signature(std::string_view body, std::string_view signature_file,
                                    std::string_view signature_url) const {
    const auto signature = read_signature_file(signature_file);
    if (!signature)
        throw ManifestRefused(
            fmt::format("Assinatura do manifest invalida: {} nao contem uma assinatura (base64 de 64 bytes)",
                        signature_url),
            ManifestRefused::Reason::SignatureInvalid, std::string(signature_url));
    if (!keys_.verify(body, *signature))
        throw ManifestRefused(
            fmt::format("Assinatura do manifest invalida: nao confere com a chave da loja ({})",
                        signature_url),
            ManifestRefused::Reason::SignatureInvalid, std::string(signature_url));
}

ManifestRefused ManifestTrust::missing_signature(std::string_view signature_url, long status) {
    return ManifestRefused(
        fmt::format("Manifest sem assinatura: {} nao encontrado (HTTP {})", signature_url, status),
        ManifestRefused::Reason::SignatureMissing, std::string(signature_url), status);
}

std::uint64_t ManifestTrust::check_freshness(const nlohmann::json& members, std::uint64_t accepted) const {
    const auto version = members.find("version");
    const auto whole = version == members.end() ? std::nullopt : json_whole_number(*version);
    if (!whole)
        throw ManifestRefused(fmt::format("Manifest assinado sem 'version' (numero inteiro): {}",
                                          version == members.end() ? "ausente" : manifest_excerpt(*version)),
                              ManifestRefused::Reason::Stale);
    const auto number = *whole;
    if (number < accepted)
        throw ManifestRefused(
            fmt::format("Manifest mais antigo que o ja aceito: versao {}, ja aceita a versao {}", number,
                        accepted),
            ManifestRefused::Reason::Stale);

    const auto expires = members.find("expires");
    const auto until = expires != members.end() && expires->is_string()
                           ? parse_utc_text(expires->get_ref<const std::string&>())
                           : std::nullopt;
    if (!until)
        throw ManifestRefused(fmt::format("Manifest assinado sem 'expires' (data e hora UTC, ISO 8601): {}",
                                          expires == members.end() ? "ausente" : manifest_excerpt(*expires)),
                              ManifestRefused::Reason::Stale);
    if (now_ > *until)
        throw ManifestRefused(
            fmt::format("Manifest expirado em {} (confira a data e a hora do computador)", utc_text(*until)),
            ManifestRefused::Reason::Stale);
    return number;
}

}  // namespace lorv
