#pragma once
// The system's proxy settings. proxy_posix.cpp and proxy_win32.cpp implement it.
#include <memory>
#include <string>

namespace lorv::platform {

// Which proxy the system has a request take.
struct SystemProxyAnswer {
    enum class Kind {
        Direct,       // no proxy
        Proxy,        // through `proxy`
        Environment,  // the proxy variables of the environment are set (http_proxy, https_proxy,
                      // all_proxy, no_proxy): they decide, as libcurl reads them
    };
    Kind kind = Kind::Direct;
    std::string proxy;  // Kind::Proxy: "http://host:port"
    // Whether proxy settings gave the answer (false: the system has none, so a direct connection
    // goes without saying).
    bool configured = false;
    // Set once, with the answer after it happened: why the system's automatic configuration
    // could not be used (a script that cannot be fetched, settings that cannot be read). The
    // answer is then what remains: the proxy set by hand, else none.
    std::string trouble;
};

// The proxy settings of the user's system, read when it is made. Windows: the environment's
// proxy variables first (as libcurl on Windows reads them), else the user's Internet settings:
// automatic detection (WPAD) and a configuration script (PAC), both through WinHTTP, then the
// proxy set by hand with its bypass list. Linux: the environment's variables, else no proxy.
// Safe to use from several threads at once.
class SystemProxy {
public:
    SystemProxy();
    ~SystemProxy();
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    // The proxy for requests to the scheme, host and port of `url` (http:// or https://). A script
    // fetched and run, or a detection, may take seconds: ask once per origin and keep the answer.
    // Never throws: what fails is told in `trouble`.
    SystemProxyAnswer for_url(const std::string& url) noexcept;

private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
};

}  // namespace lorv::platform
