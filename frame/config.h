#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/proxy_rules.h"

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

    // Typed reads; each throws ConfigError when the value is not of the expected kind, or, for
    // a number, outside its range (named in the error, as is the setting).
    static std::string APP_NAME() { return text("APP_NAME"); }
    static std::string APP_VERSION() { return text("APP_VERSION"); }
    static std::int64_t WINDOW_W() { return whole("WINDOW_W", 1, 16384); }
    static std::int64_t WINDOW_H() { return whole("WINDOW_H", 1, 16384); }
    static std::string MANIFEST_URL() { return text("MANIFEST_URL"); }
    static std::string NEWS_URL() { return text("NEWS_URL"); }
    static std::string RUNTIME_DIR() { return text("RUNTIME_DIR"); }
    static std::string SESSION_FILE() { return text("SESSION_FILE"); }
    static std::vector<std::string> CLIENT_ARGS() { return text_list("CLIENT_ARGS"); }
    static std::string NEWS_CACHE() { return text("NEWS_CACHE"); }
    static std::string LOG_FILE() { return text("LOG_FILE"); }
    static std::string CONFIG_FILE() { return text("CONFIG_FILE"); }
    static std::string LOCK_FILE() { return text("LOCK_FILE"); }
    static double HTTP_TIMEOUT() { return number("HTTP_TIMEOUT", 0.1, 3600); }
    static double NEWS_TIMEOUT() { return number("NEWS_TIMEOUT", 0.1, 3600); }
    static std::int64_t MAX_WORKERS_HASH() { return whole("MAX_WORKERS_HASH", 1, 64); }
    static std::int64_t MAX_WORKERS_DL() { return whole("MAX_WORKERS_DL", 1, 64); }
    static std::int64_t HASH_BUFFER() { return whole("HASH_BUFFER", 512, MIB * 16); }
    static std::int64_t DL_CHUNK() { return whole("DL_CHUNK", 512, MIB * 16); }
    // Bytes per second that all downloads together may take; 0: no limit.
    static std::int64_t MAX_DOWNLOAD_RATE() { return whole("MAX_DOWNLOAD_RATE", 0, MIB * MIB); }
    // The most a manifest body may take once decoded; counted as it arrives.
    static std::int64_t MAX_MANIFEST_BYTES() { return whole("MAX_MANIFEST_BYTES", MIB, MIB * 4096); }
    // Whether an address fetched over https may lead to plain http (a redirect, the manifest's
    // store): off unless the operator says so.
    static bool ALLOW_HTTP_DOWNGRADE() { return boolean("ALLOW_HTTP_DOWNGRADE"); }
    // A file whose record of its last check still matches is taken as checked, unread.
    static bool QUICK_CHECK() { return boolean("QUICK_CHECK"); }
    // The proxy of every request: "" the system's, "none" no proxy at all, or a proxy address
    // (http://[user:password@]host:port). The error text of another value hides its credentials.
    static ProxySetting PROXY();
    // The PEM file of the roots trusted for https, instead of the system's; "": the system's.
    static std::string CA_BUNDLE() { return text("CA_BUNDLE"); }
    // The Ed25519 public keys (32 raw bytes each) whose signature the manifest must carry; none:
    // the manifest is not checked. The built-in keys (cmake -DLORV_STORE_PUBLIC_KEY) are the
    // default; an override may replace them but never leave none.
    static std::vector<std::string> STORE_PUBLIC_KEY() {
        return store_keys(build_info_store_keys(), value("STORE_PUBLIC_KEY"));
    }
    // The keys of a STORE_PUBLIC_KEY value given `built_in` keys: a text of base64 keys separated
    // by commas, or a list of texts of one key each. Throws ConfigError for anything else, and
    // for no key at all when there are built-in ones.
    static std::vector<std::string> store_keys(std::string_view built_in, const nlohmann::json& value);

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
    static constexpr std::int64_t MIB = std::int64_t{1024} * 1024;

    static std::string_view build_info_store_keys();

    static std::string text(std::string_view name);
    static double number(std::string_view name, double min, double max);
    static std::int64_t whole(std::string_view name, std::int64_t min, std::int64_t max);
    static bool boolean(std::string_view name);
    static std::vector<std::string> text_list(std::string_view name);
};

}  // namespace lorv
