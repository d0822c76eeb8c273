/*
 * Turns the proxy setting into a route for one address. A fixed setting answers at once; otherwise
 * the address is reduced to its origin, and the first request for that origin fills its entry in a
 * shared map by asking the system. The mutex covers only the map and a once-flag covers each
 * entry, so a slow lookup for one origin does not hold up the others.
 */
#include "net/proxy_routes.h"

#include <fmt/format.h>

#include <utility>

#include "frame/log.h"

namespace lorv {

struct ProxyRoutes::Known {
    std::once_flag asked;
    ProxyRoute route;
};

ProxyRoutes::ProxyRoutes(ProxySetting setting, SystemLookup system)
    : setting_(std::move(setting)), system_(std::move(system)) {}

ProxyRoutes::~ProxyRoutes() = default;

ProxyRoute ProxyRoutes::route_for(std::string_view url) {
    switch (setting_.kind) {
        case ProxySetting::Kind::None:
            std::call_once(setting_logged_, [] { log().info("Proxy: conexao direta (PROXY \"none\")"); });
            return {ProxyRoute::Kind::Direct, {}};
        case ProxySetting::Kind::Url:
            std::call_once(setting_logged_, [this] {
                log().info(fmt::format("Proxy: {} (PROXY)", hide_proxy_credentials(setting_.url)));
            });
            return {ProxyRoute::Kind::Proxy, setting_.url};
        case ProxySetting::Kind::System:
            break;
    }
    const auto origin = web_origin(url);
    if (!origin) return {ProxyRoute::Kind::Direct, {}};  // no address libcurl would fetch
    std::shared_ptr<Known> known;
    {
        std::lock_guard guard(mutex_);
        auto& slot = known_[origin->text()];
        if (!slot) slot = std::make_shared<Known>();
        known = slot;
    }
    // Runs after mutex_ is released. If the lookup throws, `asked` stays unset and the next caller
    // for this origin asks again.
    std::call_once(known->asked, [&] { known->route = ask_system(*origin); });
    return known->route;
}

ProxyRoute ProxyRoutes::ask_system(const WebOrigin& origin) {
    // Only the origin is passed on, without path or query, so the answer fits every address that
    // shares the map key.
    const auto url = origin.text() + "/";
    platform::SystemProxyAnswer answer;
    if (system_) {
        answer = system_(url);
    } else {
        // Lookups for different origins can get here at the same time, so creation needs its own
        // flag.
        std::call_once(platform_made_, [this] { platform_ = std::make_unique<platform::SystemProxy>(); });
        answer = platform_->for_url(url);
    }
    if (!answer.trouble.empty()) log().warning(fmt::format("Proxy do sistema: {}", answer.trouble));

    using Kind = platform::SystemProxyAnswer::Kind;
    ProxyRoute route;
    std::string shown = "conexao direta";
    // A Proxy answer with an empty address keeps the default route, Direct.
    if (answer.kind == Kind::Proxy && !answer.proxy.empty()) {
        route = {ProxyRoute::Kind::Proxy, answer.proxy};
        shown = hide_proxy_credentials(answer.proxy);
    } else if (answer.kind == Kind::Environment) {
        route = {ProxyRoute::Kind::Environment, {}};
        shown = "o das variaveis de ambiente (http_proxy, https_proxy, all_proxy, no_proxy)";
    }
    if (route.kind != ProxyRoute::Kind::Direct || answer.configured || !answer.trouble.empty())
        log().info(fmt::format("Proxy para {}: {}", origin.text(), shown));
    return route;
}

}  // namespace lorv
