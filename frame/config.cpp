/*
 * Holds the launcher's settings as one table of names and JSON values, filled from built-in
 * defaults and then changed by an optional JSON file. Writing does not check a value's kind; the
 * typed getters do so on reading and throw ConfigError with the name, what was expected and what
 * was found. A bad override therefore surfaces where the setting is used, not while the file
 * loads. The table has no lock, so overrides must be in place before other threads start reading.
 * Store keys have a stricter rule that also takes the built-in keys into account.
 */
#include "frame/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "base/json_text.h"
#include "base/paths.h"
#include "base/text.h"
#include "frame/build_info.h"
#include "platform/platform.h"

namespace lorv {
namespace {

using Settings = std::vector<std::pair<std::string, nlohmann::json>>;

// The complete set of names: one that is missing here can be neither set nor read. The order is
// also the one Config::names() gives.
Settings defaults() {
    const std::string host = build_info::server_host;
    return {
        {"APP_NAME", "LorvOnline"},
        {"APP_VERSION", "2.1.0"},
        {"WINDOW_W", 780},
        {"WINDOW_H", 500},
        {"MANIFEST_URL", "https://" + host + "/updater/index.json"},
        {"NEWS_URL", "https://" + host + "/api/updater/news"},
        {"RUNTIME_DIR", "runtime"},
        {"SESSION_FILE", ".lorv_session"},
        {"CLIENT_ARGS", nlohmann::json::array({"--updated"})},
        {"NEWS_CACHE", "news_cache.json"},
        {"LOG_FILE", "LorvOnline.log"},
        {"CONFIG_FILE", "updater_config.json"},
        {"LOCK_FILE", to_utf8(platform::per_user_path("lorvonline.lock"))},
        {"HTTP_TIMEOUT", 15},
        {"NEWS_TIMEOUT", 6},
        {"MAX_WORKERS_HASH", 6},
        {"MAX_WORKERS_DL", 5},
        {"HASH_BUFFER", 65536},
        {"DL_CHUNK", 32768},
        {"MAX_DOWNLOAD_RATE", 0},
        {"MAX_MANIFEST_BYTES", 256 * 1024 * 1024},
        {"ALLOW_HTTP_DOWNGRADE", false},
        {"QUICK_CHECK", false},
        {"PROXY", ""},
        {"CA_BUNDLE", ""},
        {"STORE_PUBLIC_KEY", build_info::store_public_key},
    };
}

// Written only by the main thread before any other thread exists; read freely afterwards.
Settings& settings() {
    static auto* table = new Settings(defaults());  // never destroyed: detached threads read it
    return *table;
}

// Gives a pointer into the live table, or null for an unknown name; set() ignores that case and
// value() turns it into an error.
nlohmann::json* find(std::string_view name) {
    auto& table = settings();
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& s) { return s.first == name; });
    return it == table.end() ? nullptr : &it->second;
}

// Invalid UTF-8 is replaced while dumping, since the default handler would throw the JSON
// library's own exception in place of the ConfigError. Long values are cut: a dump of 80 bytes
// becomes its first 57 plus "...", 60 in all.
[[noreturn]] void wrong_kind(std::string_view name, std::string_view expected, const nlohmann::json& value) {
    auto found = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (found.size() > 60) found = found.substr(0, 57) + "...";
    throw ConfigError(
        fmt::format("Configuracao {} invalida: esperado {}, encontrado {}", name, expected, found));
}

// Looks the value up again for the message, so the name must be a known one; the getters have
// already read it by then.
[[noreturn]] void wrong_kind(std::string_view name, std::string_view expected) {
    wrong_kind(name, expected, Config::value(name));
}

// One store key: base64 of 32 bytes.
std::optional<std::string> store_key(std::string_view text) {
    // The length is checked on the decoded bytes, so text that is valid base64 but of another size
    // is refused as well.
    auto raw = base64_decode(trim_ascii_space(text));
    if (!raw || raw->size() != 32) return std::nullopt;
    return raw;
}

// The keys of a text of keys separated by commas; nothing when one is not a key.
std::optional<std::vector<std::string>> store_keys_of_text(std::string_view text) {
    std::vector<std::string> keys;
    // Blank text means no keys, which differs from the nullopt of a malformed list; store_keys()
    // relies on that difference.
    if (trim_ascii_space(text).empty()) return keys;
    // The bound is inclusive so that a trailing comma is noticed. With 44-character keys, "K1,K2"
    // has 89 characters: the pieces start at 0 and 45, then start becomes 90 and the loop ends.
    // "K1," has 45, so start 45 still enters, finds an empty piece and the whole text is refused.
    for (std::size_t start = 0; start <= text.size();) {
        // Without a further comma find() returns npos, which min() turns into the end of the text.
        const auto end = std::min(text.find(',', start), text.size());
        auto key = store_key(text.substr(start, end - start));
        if (!key) return std::nullopt;
        keys.push_back(std::move(*key));
        start = end + 1;
    }
    return keys;
}

constexpr std::string_view PROXY_KINDS = R"("" (o proxy do sistema), "none" ou http://host:porta)";

}  // namespace

// Built once from the defaults rather than the live table, which works because set() replaces
// values but never adds names. Like the table, the list is never destroyed.
const std::vector<std::string>& Config::names() {
    static const auto* all = [] {
        auto* v = new std::vector<std::string>;
        for (const auto& [name, value] : defaults()) v->push_back(name);
        return v;
    }();
    return *all;
}

// The reference points into the live table: a later set() of the same name changes what it shows,
// and reset_to_defaults() may leave it dangling.
const nlohmann::json& Config::value(std::string_view name) {
    if (const auto* v = find(name)) return *v;
    throw ConfigError(fmt::format("Configuracao desconhecida: {}", name));
}

// Unknown names are dropped without an error, so a stray member in the override file does no more
// than go unused. The value's kind is not checked here.
void Config::set(std::string_view name, nlohmann::json value) {
    if (auto* v = find(name)) *v = std::move(value);
}

void Config::reset_to_defaults() { settings() = defaults(); }

std::string Config::display_text(std::string_view name) { return json_to_text(value(name)); }

std::string Config::text(std::string_view name) {
    const auto& v = value(name);
    if (!v.is_string()) wrong_kind(name, "texto");
    return v.get<std::string>();
}

// Integers are accepted too, and both bounds are inclusive. The condition is written as a negated
// "within range" so that a NaN, which fails every comparison, is rejected.
double Config::number(std::string_view name, double min, double max) {
    const auto& v = value(name);
    if (!v.is_number()) wrong_kind(name, "numero");
    const auto number = v.get<double>();
    if (!(number >= min && number <= max)) wrong_kind(name, fmt::format("numero de {} a {}", min, max));
    return number;
}

// A number written with a fraction, such as 2.0, is refused even when it is whole. For values held
// unsigned a negative minimum is raised to 0: with min -5 and value 3, casting -5 to unsigned
// would give a huge bound and reject the 3.
std::int64_t Config::whole(std::string_view name, std::int64_t min, std::int64_t max) {
    const auto& v = value(name);
    if (!v.is_number_integer()) wrong_kind(name, "numero inteiro");
    // Read unsigned first: a value above the largest signed one would otherwise wrap around.
    const bool in_range = v.is_number_unsigned()
                              ? v.get<std::uint64_t>() >= std::uint64_t(std::max<std::int64_t>(0, min)) &&
                                    v.get<std::uint64_t>() <= std::uint64_t(max)
                              : v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max;
    if (!in_range) wrong_kind(name, fmt::format("numero inteiro de {} a {}", min, max));
    return v.get<std::int64_t>();
}

bool Config::boolean(std::string_view name) {
    const auto& v = value(name);
    if (!v.is_boolean()) wrong_kind(name, "true ou false");
    return v.get<bool>();
}

// An empty array passes and gives an empty list; a single element that is not a string rejects the
// whole setting.
std::vector<std::string> Config::text_list(std::string_view name) {
    const auto& v = value(name);
    if (!v.is_array() || !std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); }))
        wrong_kind(name, "lista de textos");
    return v.get<std::vector<std::string>>();
}

ProxySetting Config::PROXY() {
    constexpr std::string_view NAME = "PROXY";
    const auto& v = value(NAME);
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        if (auto setting = ProxySetting::parse(text)) return *setting;
        // The error message quotes the value it is given, so the proxy text first goes through
        // hide_proxy_credentials to keep a password out of it.
        wrong_kind(NAME, PROXY_KINDS, nlohmann::json(hide_proxy_credentials(text)));
    }
    wrong_kind(NAME, PROXY_KINDS, v);
}

std::string_view Config::build_info_store_keys() { return build_info::store_public_key; }

// Accepts a comma-separated text or an array of texts. Configured keys replace the built-in ones
// and are not merged with them; built_in only decides whether an empty result is allowed.
std::vector<std::string> Config::store_keys(std::string_view built_in, const nlohmann::json& value) {
    constexpr std::string_view NAME = "STORE_PUBLIC_KEY";
    std::optional<std::vector<std::string>> keys;
    if (value.is_string()) {
        keys = store_keys_of_text(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        // Engaged but empty, so that an empty array counts as "no keys" and not as a malformed
        // value.
        keys.emplace();
        for (const auto& element : value) {
            auto key = element.is_string() ? store_key(element.get_ref<const std::string&>()) : std::nullopt;
            if (!key) {
                // One bad element discards the keys already read, so a partly valid list is never
                // used.
                keys.reset();
                break;
            }
            keys->push_back(std::move(*key));
        }
    }
    if (!keys) wrong_kind(NAME, "chave publica Ed25519 em base64 (32 bytes), ou uma lista delas", value);
    const auto built_in_keys = store_keys_of_text(built_in);
    // When built_in holds at least one key, an empty list is an error: the override file can
    // exchange the built-in key for another but cannot drop it.
    if (keys->empty() && built_in_keys && !built_in_keys->empty())
        wrong_kind(NAME,
                   "uma chave publica (o launcher tem chave embutida, que so pode ser trocada por outra)",
                   value);
    return *keys;
}

// The file is optional, and each check that fails returns before the first set(), leaving the
// table as it was. Call it before other threads read settings.
void Config::load_overrides() {
    try {
        const auto path = u8path(CONFIG_FILE());
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return;
        // On failure file_size() returns the largest value of its type and sets ec, so either half
        // of the condition stops the load.
        if (std::filesystem::file_size(path, ec) > MAX_OVERRIDE_BYTES || ec) return;

        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // JSON readers skip a byte-order mark silently; the file format forbids one.
        if (content.starts_with("\xEF\xBB\xBF")) return;

        // Repeated keys keep their last value, as the parser assigns member by member.
        const auto doc = parse_json(content);
        // An array or a plain value at the top has no member names to match against settings.
        if (!doc.is_object()) return;
        for (const auto& [key, member] : doc.items()) set(key, member);
    } catch (...) {
        // Any failure leaves the defaults in place, silently.
    }
}

}  // namespace lorv
