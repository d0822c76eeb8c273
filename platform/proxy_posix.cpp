// The system's proxy on Linux: the environment's variables alone.
#include <cstdlib>

#include "platform/platform.h"

namespace lorv::platform {

// Linux has no proxy settings of its own but the environment's.
struct SystemProxy::Settings {};

SystemProxy::SystemProxy() = default;
SystemProxy::~SystemProxy() = default;

SystemProxyAnswer SystemProxy::for_url(const std::string&) noexcept {
    // The names libcurl reads: lower case, and upper case but for HTTP_PROXY (which a CGI program
    // finds set by whoever sends it a "Proxy:" header).
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return {SystemProxyAnswer::Kind::Environment, {}, true, {}};
    }
    return {};
}

}  // namespace lorv::platform
