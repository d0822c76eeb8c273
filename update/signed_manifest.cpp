#include "update/signed_manifest.h"

#include "base/error.h"
#include "base/json_text.h"
#include "base/text.h"

namespace lorv {
namespace {

constexpr std::string_view CLOSING = "\n}\n";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed_end(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The signatures a list holds; entries that are not readable are left out, so they never verify.
std::vector<std::string> signatures_in(std::string_view list_text) {
    std::vector<std::string> signatures;
    nlohmann::json list;
    try {
        list = parse_json(list_text);
    } catch (const nlohmann::json::exception&) {
        return signatures;
    }
    if (!list.is_array()) return signatures;
    for (const auto& entry : list) {
        if (signatures.size() == MAX_INLINE_SIGNATURES) break;
        const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
        if (signature == entry.end() || !signature->is_string()) continue;
        auto raw = base64_decode(signature->get_ref<const std::string&>());
        if (raw && raw->size() == SIGNATURE_BYTES) signatures.push_back(std::move(*raw));
    }
    return signatures;
}

}  // namespace

std::optional<InlineSignatures> read_inline_signatures(std::string_view text) {
    const auto mark = text.rfind(SIGNATURES_MARK);
    if (mark == std::string_view::npos) return std::nullopt;
    InlineSignatures found;
    found.message = std::string(text.substr(0, mark)) + std::string(CLOSING);
    auto rest = trimmed_end(text.substr(mark + SIGNATURES_MARK.size()));
    // Only the list and the document's closing brace may follow the mark.
    if (rest.ends_with('}')) found.signatures = signatures_in(rest.substr(0, rest.size() - 1));
    return found;
}

std::string sign_inline(std::string_view manifest, const std::vector<SigningKey>& keys) {
    auto body = trimmed_end(manifest);
    if (!body.starts_with('{') || !body.ends_with('}'))
        throw Error("only a manifest (a JSON object) can carry its signatures");
    if (body.find(SIGNATURES_MARK) != std::string_view::npos)
        throw Error("the manifest carries signatures already");
    body = trimmed_end(body.substr(0, body.size() - 1));
    if (body.size() < 2) throw Error("an empty manifest cannot carry signatures");
    const std::string message = std::string(body) + std::string(CLOSING);

    std::string list = "[";
    for (const auto& key : keys) {
        if (list.size() > 1) list += ", ";
        list += nlohmann::json{{"key", base64_encode(key.public_key())},
                               {"signature", base64_encode(key.sign(message))}}
                    .dump();
    }
    list += "]";
    return std::string(body) + std::string(SIGNATURES_MARK) + list + std::string(CLOSING);
}

}  // namespace lorv
