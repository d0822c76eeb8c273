/*
 * Reads proxy addresses, web addresses and proxy or bypass lists as text, with no network or
 * system call. The parsers share split_host_port to cut a host from its port and port_number to
 * read the digits, and proxy_address builds the one form in which a proxy is given back. Text that
 * doesn't fit yields an empty optional or, inside a list, is passed over. A caller first turns a
 * URL into a WebOrigin, whose lower-case host and filled-in port windows_bypasses relies on.
 * Helpers pass string_views into the caller's text, and results are owned strings.
 */
#include "base/proxy_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace lorv {
namespace {

// The size test comes first so that a text shorter than the prefix is refused before the cut.
bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The empty text needs its own test, since all_of is true for an empty range.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A port as an address writes it: 1 to 65535 in decimal.
std::optional<int> port_number(std::string_view text) {
    // Five digits at most keep the sum below far from overflowing an int. Leading zeros count as
    // digits: "00080" gives 80, while "000080" is refused.
    if (!all_digits(text) || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) port = port * 10 + (c - '0');
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A host and its port, as "host", "host:port", "[v6]" or "[v6]:port".
struct HostPort {
    // Both views point into the text given to split_host_port, so that text must outlive them.
    std::string_view host;
    std::string_view port;   // empty when none is written
    bool has_colon = false;  // a ":" after the host, with or without digits
};

// Only cuts the text and checks neither part: the host may come back empty and the port may hold
// anything. Callers judge both, and read "host:" differently: proxy_address refuses it, web_origin
// takes the scheme's port.
std::optional<HostPort> split_host_port(std::string_view text) {
    HostPort out;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay part of the host, so the colons inside an IPv6 address are never taken
        // for the one before the port.
        out.host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        // The first colon ends the host, so "a:1:2" leaves "1:2" as the port, which port_number
        // then refuses.
        const auto colon = text.find(':');
        out.host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        out.has_colon = true;
        out.port = rest.substr(1);
    }
    return out;
}

// A host name or address a proxy may have: letters, digits, "-", ".", "_", or an IPv6 address in
// brackets.
bool is_proxy_host(std::string_view host) {
    // More than two characters means "[]" falls through to the name rule, which refuses brackets.
    // Inside brackets only the characters are checked, not the shape of the address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const auto inner = host.substr(1, host.size() - 2);
        return std::all_of(inner.begin(), inner.end(), [](char c) {
            return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        });
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
               c == '_';
    });
}

// "http://host:port" for a proxy written "host[:port]" (port 80 when none is written); nothing
// for a text that is no such proxy.
std::optional<std::string> proxy_address(std::string_view host_port) {
    const auto parts = split_host_port(host_port);
    if (!parts || !is_proxy_host(parts->host)) return std::nullopt;
    int port = 80;
    if (parts->has_colon) {
        const auto number = port_number(parts->port);
        if (!number) return std::nullopt;
        port = *number;
    }
    return fmt::format("http://{}:{}", lower_ascii(std::string(parts->host)), port);
}

// The pieces of a list, separated by any of `separators`; empty pieces left out.
std::vector<std::string_view> pieces(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < list.size()) {
        // Without a further separator find_first_of gives npos, which min turns into the list's
        // end; start then passes the size and the loop stops.
        const auto end = std::min(list.find_first_of(separators, start), list.size());
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

constexpr std::string_view BLANKS = " \t\r\n";

// Whether `text` matches `pattern`, where "*" stands for any text, without letter case.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Greedy matching that remembers only the latest "*". On a mismatch that star takes one more
    // character and matching restarts behind it. For "*.b" and "a.a.b", the star first takes "a",
    // fails at the second "a" against "b", then grows to "a.a" and matches.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto same = [&](char a, char b) { return lower(a) == lower(b); };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && same(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so the pattern matches only if nothing but stars was left of it.
    return p == pattern.size();
}

// Compares exactly, so the host must already be in lower case. The dots are counted as well
// because pieces drops empty parts: "127.0.0.1." has four parts but four dots, and is refused.
bool is_loopback(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    const auto parts = pieces(host, ".");
    return host.starts_with("127.") && parts.size() == 4 &&
           std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return all_digits(p); }) &&
           std::count(host.begin(), host.end(), '.') == 3;
}

// One entry of a bypass list that is no "<...>" word: [scheme://]host-pattern[:port].
bool bypass_entry_matches(std::string_view entry, const WebOrigin& origin) {
    if (const auto sep = entry.find("://"); sep != std::string_view::npos) {
        if (!equals_ignoring_ascii_case(entry.substr(0, sep), origin.scheme)) return false;
        entry = entry.substr(sep + 3);
    }
    while (entry.ends_with('/')) entry.remove_suffix(1);
    std::string_view host = entry;
    // In a bracketed entry the last colon starts a port only right after "]"; in "[::1]" it
    // belongs to the address.
    if (const auto colon = entry.rfind(':');
        colon != std::string_view::npos && (entry.starts_with('[') ? entry[colon - 1] == ']' : true)) {
        // A suffix that is no valid port stays in the host pattern.
        const auto port = port_number(entry.substr(colon + 1));
        if (port) {
            if (*port != origin.port) return false;
            host = entry.substr(0, colon);
        }
    }
    if (host.empty()) return false;
    std::string pattern(host);
    // ".corp.example" becomes "*.corp.example", which matches "a.corp.example" but not
    // "corp.example" itself.
    if (pattern.starts_with('.')) pattern.insert(0, "*");
    return glob_matches(pattern, origin.host);
}

}  // namespace

std::string WebOrigin::text() const {
    const int own = scheme == "https" ? 443 : 80;
    return port == own ? fmt::format("{}://{}", scheme, host) : fmt::format("{}://{}:{}", scheme, host, port);
}

std::optional<WebOrigin> web_origin(std::string_view url) {
    WebOrigin origin;
    if (starts_ignoring_case(url, "http://")) {
        origin.scheme = "http";
        origin.port = 80;
        url.remove_prefix(7);
    } else if (starts_ignoring_case(url, "https://")) {
        origin.scheme = "https";
        origin.port = 443;
        url.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    auto authority = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const auto parts = split_host_port(authority);
    if (!parts || parts->host.empty()) return std::nullopt;
    if (parts->has_colon && !parts->port.empty()) {
        const auto port = port_number(parts->port);
        if (!port) return std::nullopt;
        origin.port = *port;
    }
    origin.host = lower_ascii(std::string(parts->host));
    return origin;
}

std::optional<ProxySetting> ProxySetting::parse(std::string_view text) {
    if (text.empty()) return ProxySetting{};
    if (equals_ignoring_ascii_case(text, "none")) return ProxySetting{Kind::None, {}};
    if (!starts_ignoring_case(text, "http://")) return std::nullopt;
    auto rest = text.substr(7);
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos && slash + 1 != rest.size()) return std::nullopt;  // no path
    rest = rest.substr(0, slash);
    std::string credentials;
    // The last "@" splits off the credentials, so a password may itself contain one.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const auto user = rest.substr(0, at);
        const bool printable =
            std::all_of(user.begin(), user.end(), [](char c) { return c > ' ' && c < 0x7F; });
        if (user.empty() || !printable) return std::nullopt;
        credentials = std::string(user) + "@";
        rest.remove_prefix(at + 1);
    }
    const auto address = proxy_address(rest);
    if (!address) return std::nullopt;
    return ProxySetting{Kind::Url, "http://" + credentials + address->substr(7)};
}

std::string hide_proxy_credentials(std::string_view text) {
    const auto scheme_end = text.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto end = std::min(text.find_first_of("/?#", start), text.size());
    const auto at = text.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(text);
    return fmt::format("{}***{}", text.substr(0, start), text.substr(at));
}

std::optional<std::string> windows_proxy_for(std::string_view list, std::string_view scheme) {
    std::optional<std::string> for_every_scheme;
    for (auto entry : pieces(list, std::string(";") + std::string(BLANKS))) {
        if (equals_ignoring_ascii_case(entry, "DIRECT")) break;  // a script's list goes direct here
        std::optional<std::string_view> entry_scheme;
        if (const auto eq = entry.find('='); eq != std::string_view::npos) {
            entry_scheme = entry.substr(0, eq);
            entry = entry.substr(eq + 1);
        }
        if (starts_ignoring_case(entry, "http://")) entry.remove_prefix(7);
        while (entry.ends_with('/')) entry.remove_suffix(1);
        auto address = proxy_address(entry);  // a proxy of another kind ("socks://h:1") is none
        if (!address) continue;
        if (entry_scheme && equals_ignoring_ascii_case(*entry_scheme, scheme)) return address;
        if (!entry_scheme && !for_every_scheme) for_every_scheme = std::move(address);
    }
    return for_every_scheme;
}

bool windows_bypasses(std::string_view list, const WebOrigin& origin) {
    const auto entries = pieces(list, std::string(";,") + std::string(BLANKS));
    // Looked for in the whole list beforehand, so the word's position among the entries doesn't
    // matter.
    const bool loopback_too =
        std::none_of(entries.begin(), entries.end(), [](std::string_view e) { return e == "<-loopback>"; });
    if (loopback_too && is_loopback(origin.host)) return true;
    return std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
        if (equals_ignoring_ascii_case(entry, "<local>"))
            return origin.host.find_first_of(".:") == std::string::npos;
        // Other "<...>" words must not reach the pattern match as if they were hosts.
        if (entry.starts_with('<')) return false;
        return bypass_entry_matches(entry, origin);
    });
}

}  // namespace lorv
