/*
 * Opens private statics and one private field to the tests through forwarders that hold no state
 * of their own. The peers sit in lorv and not in lorv::test, because an unqualified friend
 * declaration names a type in the namespace around its class.
 */
#pragma once
// The tests' way into what the engine's classes keep to themselves: each peer is the friend
// its class names, and passes calls straight through.
#include <optional>
#include <string>

#include "frame/single_instance.h"
#include "launch/client_launcher.h"
#include "launch/process_manager.h"
#include "news/news_client.h"

namespace lorv {

struct SingleInstanceTestPeer {
    // Refers to the guard's own field, so the result must not be used after `guard` is gone.
    static const std::optional<platform::OpenFile>& fp(const SingleInstance& guard) { return guard.fp; }
};

struct ClientLauncherTestPeer {
    static std::string _root_dir() { return ClientLauncher::_root_dir(); }
    static std::string _runtime_dir() { return ClientLauncher::_runtime_dir(); }
    static std::string _write_session_file(const std::string& token) {
        return ClientLauncher::_write_session_file(token);
    }
    // A reference to the launcher's static itself: what a test assigns here the launcher sees, and
    // it stays set for later tests in the process.
    static std::optional<std::string>& session_file_path() { return ClientLauncher::_session_file_path; }
};

struct ProcessManagerTestPeer {
    static std::string _client_exe_basename() { return ProcessManager::_client_exe_basename(); }
};

struct NewsClientTestPeer {
    using Json = NewsClient::Json;
    static Json _extract_list(const Json& value) { return NewsClient::_extract_list(value); }
    static std::string _pick(const Json& item, std::string_view field, const std::string& fallback) {
        return NewsClient::_pick(item, field, fallback);
    }
    static std::string _normalize_date(const std::string& text) { return NewsClient::_normalize_date(text); }
    static std::string _normalize_type(const std::string& text) { return NewsClient::_normalize_type(text); }
    static NewsItem _normalize_item(const Json& item) { return NewsClient::_normalize_item(item); }
};

}  // namespace lorv
