// The override file "updater_config.json": whatever its bytes, load_overrides never fails,
// applies exactly the members of a well-formed object, and every setting stays readable
// (a value of another kind fails only as ConfigError, where it is read).
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "frame/config.h"
#include "fuzz_support.h"

namespace lorv {
namespace {

// What the file should give each setting: its member when the file is an acceptable object.
nlohmann::json expected_value(const nlohmann::json* doc, const std::string& name,
                              const nlohmann::json& fallback) {
    if (doc == nullptr) return fallback;
    const auto it = doc->find(name);
    return it == doc->end() ? fallback : *it;
}

void read_every_accessor() {
    const auto attempt = [](auto read) {
        try {
            (void)read();
        } catch (const ConfigError&) {
            // the value is of another kind: the reading part's own failure path
        }
    };
    attempt([] { return Config::APP_NAME(); });
    attempt([] { return Config::APP_VERSION(); });
    attempt([] { return Config::WINDOW_W(); });
    attempt([] { return Config::WINDOW_H(); });
    attempt([] { return Config::MANIFEST_URL(); });
    attempt([] { return Config::NEWS_URL(); });
    attempt([] { return Config::RUNTIME_DIR(); });
    attempt([] { return Config::SESSION_FILE(); });
    attempt([] { return Config::CLIENT_ARGS(); });
    attempt([] { return Config::NEWS_CACHE(); });
    attempt([] { return Config::LOG_FILE(); });
    attempt([] { return Config::CONFIG_FILE(); });
    attempt([] { return Config::LOCK_FILE(); });
    attempt([] { return Config::HTTP_TIMEOUT(); });
    attempt([] { return Config::NEWS_TIMEOUT(); });
    attempt([] { return Config::MAX_WORKERS_HASH(); });
    attempt([] { return Config::MAX_WORKERS_DL(); });
    attempt([] { return Config::HASH_BUFFER(); });
    attempt([] { return Config::DL_CHUNK(); });
}

}  // namespace
}  // namespace lorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lorv;
    static fuzz::ScratchFolder folder;
    const auto text = fuzz::as_text(data, size);

    Config::reset_to_defaults();
    std::vector<nlohmann::json> defaults;
    for (const auto& name : Config::names()) defaults.push_back(Config::value(name));

    fuzz::write_bytes(folder.path() / Config::CONFIG_FILE(), text);
    Config::load_overrides();

    nlohmann::json doc;
    bool accepted = false;
    if (!text.starts_with("\xEF\xBB\xBF") && size <= Config::MAX_OVERRIDE_BYTES) {
        try {
            doc = parse_json(text);
            accepted = doc.is_object();
        } catch (const nlohmann::json::exception&) {
        }
    }
    const auto& names = Config::names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (Config::value(names[i]) != expected_value(accepted ? &doc : nullptr, names[i], defaults[i]))
            fuzz::fail(("setting differs from the file: " + names[i]).c_str());
        (void)Config::display_text(names[i]);  // banner, window title, User-Agent: never fail
    }
    read_every_accessor();
    Config::reset_to_defaults();
    return 0;
}
