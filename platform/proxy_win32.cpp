// The proxy Windows gives a request: the user's Internet settings, read and evaluated through
// WinHTTP.
#include <windows.h>
// After windows.h:
#include <fmt/format.h>
#include <winhttp.h>

#include <mutex>
#include <optional>
#include <utility>

#include "base/proxy_rules.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace lorv::platform {
namespace {

// Wine 8 hands out WinHttpGetProxyForUrl's texts from its C runtime's malloc, not from GlobalAlloc
// as Windows documents, and GlobalFree of such a block damages its heap.
bool runs_on_wine() {
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

enum class Freed { Always, NotOnWine };

// A text WinHTTP allocated, as UTF-8; the allocation is freed (under Wine, `NotOnWine` leaves it:
// a few bytes, once per origin and session).
std::string take(LPWSTR& text, Freed freed = Freed::Always) {
    if (text == nullptr) return {};
    std::string out = narrow(text);
    if (freed == Freed::Always || !runs_on_wine()) ::GlobalFree(text);
    text = nullptr;
    return out;
}

// Whether libcurl will find a proxy variable set. It reads them with GetEnvironmentVariableA, so
// their names have no letter case here; an empty one counts as unset, as there.
bool proxy_variables_set() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
        char first[2];
        if (::GetEnvironmentVariableA(name, first, sizeof first) > 0) return true;
    }
    return false;
}

std::string auto_proxy_reason(DWORD err) {
    switch (err) {
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
            return fmt::format("o script nao pode ser baixado (erro {})", err);
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
            return fmt::format("o script falhou (erro {})", err);
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
            return fmt::format("nenhuma configuracao encontrada (erro {})", err);
        case ERROR_WINHTTP_LOGIN_FAILURE:
            return fmt::format("autenticacao recusada (erro {})", err);
        case ERROR_WINHTTP_TIMEOUT:
            return fmt::format("tempo esgotado (erro {})", err);
        default:
            return fmt::format("erro {}", err);
    }
}

}  // namespace

struct SystemProxy::Settings {
    bool environment = false;
    bool auto_detect = false;
    std::wstring script_url;  // the configuration script (PAC) the settings name
    std::string proxy_list;   // the proxy set by hand, with its bypass list
    std::string bypass_list;
    HINTERNET winhttp = nullptr;  // for detection and the script

    // One automatic lookup at a time: answers are kept by the caller, and Wine runs every script
    // of the process in one shared engine.
    std::mutex mutex;
    std::string trouble;  // not told yet
    bool detection_failed = false;
    bool script_failed = false;

    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings() {
        if (winhttp != nullptr) ::WinHttpCloseHandle(winhttp);
    }

    void add_trouble(const std::string& text) { trouble += trouble.empty() ? text : "; " + text; }

    // WinHTTP's answer by detection (WPAD; no script) or by the script; nothing when it gives
    // none, with the reason in `trouble` (none for a detection that merely found nothing).
    std::optional<SystemProxyAnswer> automatic(const std::wstring& url, const WebOrigin& origin,
                                               const wchar_t* script) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (script != nullptr) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = script;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        // A server that asks who fetches the script is answered with the player's own logon.
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (::WinHttpGetProxyForUrl(winhttp, url.c_str(), &options, &info) == FALSE) {
            const DWORD err = ::GetLastError();
            if (script != nullptr) {
                add_trouble(fmt::format("script de proxy (PAC) {} falhou: {}", narrow(script),
                                        auto_proxy_reason(err)));
            } else if (err != ERROR_WINHTTP_AUTODETECTION_FAILED) {
                add_trouble(
                    fmt::format("deteccao automatica de proxy (WPAD) falhou: {}", auto_proxy_reason(err)));
            }
            return std::nullopt;
        }
        const auto list = take(info.lpszProxy, Freed::NotOnWine);
        const auto bypass = take(info.lpszProxyBypass, Freed::NotOnWine);
        SystemProxyAnswer answer;
        answer.configured = true;
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
            (bypass.empty() || !windows_bypasses(bypass, origin))) {
            // WinHTTP lists the script's proxies in its order, and stops at its first DIRECT.
            if (auto proxy = windows_proxy_for(list, origin.scheme)) {
                answer.kind = SystemProxyAnswer::Kind::Proxy;
                answer.proxy = std::move(*proxy);
            }
        }
        return answer;
    }

    SystemProxyAnswer by_hand(const WebOrigin& origin) const {
        SystemProxyAnswer answer;
        answer.configured = !proxy_list.empty() || !script_url.empty();
        if (proxy_list.empty() || windows_bypasses(bypass_list, origin)) return answer;
        if (auto proxy = windows_proxy_for(proxy_list, origin.scheme)) {
            answer.kind = SystemProxyAnswer::Kind::Proxy;
            answer.proxy = std::move(*proxy);
        }
        return answer;
    }
};

SystemProxy::SystemProxy() : settings_(std::make_unique<Settings>()) {
    auto& s = *settings_;
    s.environment = proxy_variables_set();
    if (s.environment) return;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&config) == FALSE) {
        // A user who never had Internet settings has none to read.
        if (const DWORD err = ::GetLastError(); err != ERROR_FILE_NOT_FOUND)
            s.add_trouble(
                fmt::format("as configuracoes de Internet do usuario nao puderam ser lidas (erro {})", err));
        return;
    }
    s.auto_detect = config.fAutoDetect != FALSE;
    if (config.lpszAutoConfigUrl != nullptr) s.script_url = config.lpszAutoConfigUrl;
    take(config.lpszAutoConfigUrl);
    s.proxy_list = take(config.lpszProxy);
    s.bypass_list = take(config.lpszProxyBypass);
    if (s.auto_detect || !s.script_url.empty()) {
        s.winhttp = ::WinHttpOpen(L"LorvOnline", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        if (s.winhttp == nullptr) {
            s.add_trouble(fmt::format("WinHTTP nao abriu (erro {}): sem configuracao automatica de proxy",
                                      ::GetLastError()));
            s.detection_failed = s.script_failed = true;
        } else {
            // Resolving, connecting, sending, receiving the script: a missing server costs seconds, not
            // minutes.
            ::WinHttpSetTimeouts(s.winhttp, 5000, 5000, 5000, 10000);
        }
    }
}

SystemProxy::~SystemProxy() = default;

SystemProxyAnswer SystemProxy::for_url(const std::string& url) noexcept {
    try {
        auto& s = *settings_;
        if (s.environment) return {SystemProxyAnswer::Kind::Environment, {}, true, {}};
        const auto origin = web_origin(url);
        if (!origin) return {};
        std::lock_guard guard(s.mutex);
        // The answer of the first way the settings give, in Windows' order: detection, the script,
        // the proxy set by hand. A way that failed once is not tried again in this session.
        const auto answer = [&]() -> SystemProxyAnswer {
            const auto wide_url = widen(origin->text() + "/");
            if (s.auto_detect && !s.detection_failed) {
                if (auto found = s.automatic(wide_url, *origin, nullptr)) return *found;
                s.detection_failed = true;
            }
            if (!s.script_url.empty() && !s.script_failed) {
                if (auto found = s.automatic(wide_url, *origin, s.script_url.c_str())) return *found;
                s.script_failed = true;
            }
            return s.by_hand(*origin);
        }();
        return {answer.kind, answer.proxy, answer.configured, std::exchange(s.trouble, {})};
    } catch (const std::exception& e) {
        return {SystemProxyAnswer::Kind::Direct, {}, true, e.what()};
    } catch (...) {
        return {SystemProxyAnswer::Kind::Direct, {}, true, "falha desconhecida"};
    }
}

}  // namespace lorv::platform
