#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lorv {

// A setting read with a value of another kind than its default (from the override file).
class ConfigError : public Error {
public:
    using Error::Error;
};

// The process-wide settings. Each is held as the JSON value it was given, so an override of
// another kind is accepted here and fails only where it is read, through the typed accessors.
class Config {
public:
    Config() = delete;

    // Every setting's name, in table order.
    static const std::vector<std::string>& names();

    // The raw value of a setting; throws ConfigError for an unknown name.
    static const nlohmann::json& value(std::string_view name);

    // Any setting written as text, whatever its kind (2 -> "2", true -> "True"): for texts
    // that only show a value, such as the banner and the window title.
    static std::string display_text(std::string_view name);

    // Typed reads; each throws ConfigError when the value is not of the expected kind.
    static std::string APP_NAME() { return text("APP_NAME"); }
    static std::string APP_VERSION() { return text("APP_VERSION"); }
    static std::int64_t WINDOW_W() { return whole("WINDOW_W"); }
    static std::int64_t WINDOW_H() { return whole("WINDOW_H"); }
    static std::string MANIFEST_URL() { return text("MANIFEST_URL"); }
    static std::string NEWS_URL() { return text("NEWS_URL"); }
    static std::string RUNTIME_DIR() { return text("RUNTIME_DIR"); }
    static std::string SESSION_FILE() { return text("SESSION_FILE"); }
    static std::vector<std::string> CLIENT_ARGS() { return text_list("CLIENT_ARGS"); }
    static std::string NEWS_CACHE() { return text("NEWS_CACHE"); }
    static std::string LOG_FILE() { return text("LOG_FILE"); }
    static std::string CONFIG_FILE() { return text("CONFIG_FILE"); }
    static std::string LOCK_FILE() { return text("LOCK_FILE"); }
    static double HTTP_TIMEOUT() { return number("HTTP_TIMEOUT"); }
    static double NEWS_TIMEOUT() { return number("NEWS_TIMEOUT"); }
    static std::int64_t MAX_WORKERS_HASH() { return whole("MAX_WORKERS_HASH"); }
    static std::int64_t MAX_WORKERS_DL() { return whole("MAX_WORKERS_DL"); }
    static std::int64_t HASH_BUFFER() { return whole("HASH_BUFFER"); }
    static std::int64_t DL_CHUNK() { return whole("DL_CHUNK"); }

    // Applies "updater_config.json" (CONFIG_FILE) from the working folder. Never fails:
    // a missing, unreadable or invalid file changes nothing and logs nothing.
    static void load_overrides();

    // Replaces one setting; an unknown name is ignored. For load_overrides and tests.
    static void set(std::string_view name, nlohmann::json value);
    // Puts every setting back to its built-in default. For tests.
    static void reset_to_defaults();

    // The largest override file that is read at all; a larger one counts as unreadable.
    static constexpr std::uintmax_t MAX_OVERRIDE_BYTES = std::uintmax_t{1024} * 1024;

private:
    static std::string text(std::string_view name);
    static double number(std::string_view name);
    static std::int64_t whole(std::string_view name);
    static std::vector<std::string> text_list(std::string_view name);
};

}  // namespace lorv
