#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/proxy_rules.h"
#include "platform/platform.h"

namespace lorv {

// How one request reaches its server, as libcurl is told.
struct ProxyRoute {
    enum class Kind {
        Environment,  // as the environment's proxy variables say: libcurl reads them itself
        Direct,       // no proxy, whatever the environment says
        Proxy,        // through `proxy`, whatever the environment says
    };
    Kind kind = Kind::Direct;
    std::string proxy;  // Kind::Proxy: "http://[user[:password]@]host:port"

    bool operator==(const ProxyRoute&) const = default;
};

// The routes of one session's requests, as the PROXY setting chooses them: one for every
// request ("none", or a proxy address), or the system's (""), asked once per scheme, host and
// port and kept for the session's life, since a configuration script may take seconds to fetch
// and run. Each route is logged once, never with credentials (a direct connection only when
// proxy settings chose it: where there are none it goes without saying); trouble the system reports is
// logged once, as a warning, and its answer (a direct connection, or the proxy set by hand)
// taken. Safe to use from several threads at once: requests to one origin that come together
// wait for one answer.
class ProxyRoutes {
public:
    // The system's answer for an address: platform::SystemProxy's, unless a test gives another.
    using SystemLookup = std::function<platform::SystemProxyAnswer(const std::string& url)>;

    explicit ProxyRoutes(ProxySetting setting, SystemLookup system = {});
    ~ProxyRoutes();
    ProxyRoutes(const ProxyRoutes&) = delete;
    ProxyRoutes& operator=(const ProxyRoutes&) = delete;

    ProxyRoute route_for(std::string_view url);

private:
    struct Known;
    ProxyRoute ask_system(const WebOrigin& origin);

    const ProxySetting setting_;
    const SystemLookup system_;
    std::once_flag setting_logged_;
    std::once_flag platform_made_;
    std::unique_ptr<platform::SystemProxy> platform_;  // made when first asked
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Known>> known_;  // by WebOrigin::text()
};

}  // namespace lorv
