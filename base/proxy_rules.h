#pragma once
// Proxy addresses, and the proxy lists of Windows' Internet settings: rules of text alone, the
// same on every system, so that they are tested everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace lorv {

// The scheme, host and port of an http:// or https:// address: what the proxy of a request is
// chosen by.
struct WebOrigin {
    std::string scheme;  // "http" or "https"
    std::string host;    // in lower case; an IPv6 address in its brackets
    int port = 0;        // the scheme's own when the address names none

    // "http://host", with ":port" when it is not the scheme's own.
    std::string text() const;
    bool operator==(const WebOrigin&) const = default;
};

// The origin of an address; nothing for one that is not http:// or https:// (any letter case)
// with a host and, if it names one, a port from 1 to 65535.
std::optional<WebOrigin> web_origin(std::string_view url);

// The PROXY setting, read.
struct ProxySetting {
    enum class Kind {
        System,  // "": the system's proxy
        None,    // "none": no proxy at all, not even the environment's
        Url,     // every request through `url`
    };
    Kind kind = Kind::System;
    std::string url;  // Kind::Url: "http://[user[:password]@]host:port", the port written out

    // The setting a text gives: "", "none" (any letter case), or
    // http://[user[:password]@]host[:port][/], port 80 when none is written (as Windows takes a
    // proxy without one). Nothing for any other text.
    static std::optional<ProxySetting> parse(std::string_view text);
    bool operator==(const ProxySetting&) const = default;
};

// The text with the user and password of a proxy address (what stands before "@" in its host
// part) replaced by "***": what a log or an error text may show of it.
std::string hide_proxy_credentials(std::string_view text);

// ---- Windows' proxy lists ----

// The proxy a list of Windows' Internet settings (or of WinHTTP's answer for an address) gives
// requests of `scheme`, as "http://host:port". The list holds entries separated by ";" or
// blanks, each "[scheme=][http://]host[:port]": an entry for the scheme wins over one for every
// scheme, the first of each wins, the port is 80 when none is written, entries for proxies of
// other kinds (socks=, socks://) are passed over, and a "DIRECT" ends the list, as in a
// script's answer. Nothing when no entry fits: such requests go direct.
std::optional<std::string> windows_proxy_for(std::string_view list, std::string_view scheme);

// Whether a bypass list of Windows' Internet settings sends requests for `origin` direct. Its
// entries, separated by ";", "," or blanks: "<local>" (any host name without a dot), a host
// pattern where "*" stands for any text ("*.corp.example", "10.*", ".corp.example" as
// "*.corp.example"), optionally with a scheme before it ("https://") and a port after it
// (":8080"), compared without letter case. The machine itself (localhost, 127.x.x.x, [::1])
// always goes direct, as on Windows, unless the list holds "<-loopback>".
bool windows_bypasses(std::string_view list, const WebOrigin& origin);

}  // namespace lorv
