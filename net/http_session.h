#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/proxy_rules.h"
#include "net/proxy_routes.h"
#include "net/rate_limiter.h"
#include "net/retry_policy.h"

namespace lorv {

// Everything the HTTP layer reports: no connection, name resolution, TLS, time-outs,
// retries used up, an error status once checked, a body that is not JSON once parsed.
// what() is one line, fit to show after "Erro de conexao:\n"; kind() says which, for callers
// that decide by it, with the address and the status where there are.
class NetworkError : public Error {
public:
    enum class Kind {
        Unreachable,     // no usable answer: connection, name, TLS, time-outs, retries used up
        Certificate,     // the server's certificate did not verify, where the policy does not retry it
        HttpStatus,      // an error status (400 to 599), in status()
        TransferFailed,  // the body broke off after the head had arrived
        TooLarge,        // the body passed the request's byte limit
        NotJson,         // a body that is not the JSON it should be
        Refused,         // an address or a redirect the session does not follow
    };

    explicit NetworkError(const std::string& what, Kind kind = Kind::Unreachable, std::string url = {},
                          long status = 0, std::string cause = {},
                          std::source_location where = std::source_location::current())
        : Error(what, where), kind_(kind), url_(std::move(url)), status_(status), cause_(std::move(cause)) {}

    Kind kind() const noexcept { return kind_; }
    // The address that failed; empty where none is known.
    const std::string& url() const noexcept { return url_; }
    // The error status for HttpStatus; 0 otherwise.
    long status() const noexcept { return status_; }
    // What failed underneath, in libcurl's own words (English) or as plain facts ("HTTP 503",
    // "no data for 15 s", "syntax error at byte 1"), for a tool whose texts are not the
    // player's; empty where the kind, the address and the status say it all.
    const std::string& cause() const noexcept { return cause_; }

private:
    Kind kind_;
    std::string url_;
    long status_;
    std::string cause_;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct Request {
    std::string url;  // http:// or https:// only
    // Seconds: the limit for connecting (name resolution and TLS included), and, once the
    // request is sent, for each single wait for data; not for the whole transfer.
    double timeout = 15.0;
    // Unset: GET follows redirects, HEAD does not.
    std::optional<bool> follow_redirects;
    // Extra request headers, e.g. {"Accept", "application/json"}.
    std::vector<HttpHeader> headers;
    // Told of every wait before another attempt, before it begins (for a status shown while
    // a server keeps the request waiting).
    std::function<void(const RetryPolicy::Wait&)> on_retry_wait{};
    // The most bytes the decoded body may have, counted as it arrives: a body that passes it
    // ends the transfer with a NetworkError of kind TooLarge, whose text is `too_large` (empty:
    // "resposta maior que {limit} bytes: {url}"). Unset: no limit.
    std::optional<std::uint64_t> max_body{};
    std::string too_large{};
    // The byte budget the body shares with other transfers: each piece waits its turn before it
    // is handed on (time spent so never counts as the server's silence). Null: no limit.
    std::shared_ptr<RateLimiter> rate_limit{};
};

struct Response {
    long status = 0;
    std::string url;  // after redirects
    std::vector<HttpHeader> headers;
    std::string body;  // decoded; filled by HttpSession::get only

    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The Content-Length as a whole number; nothing when there is none or it is not one.
    std::optional<std::uint64_t> content_length() const;
    // Throws NetworkError for a status from 400 to 599.
    void raise_for_status() const;
    // The body parsed as JSON; throws NetworkError when it is not valid JSON.
    nlohmann::json json() const;
};

struct SessionOptions {
    std::string user_agent;
    // PEM file of the trusted root certificates; empty means the system's roots. Tests
    // point it at a CA made at test time.
    std::string ca_file;
    RetryPolicy retry;
    // Off for one-shot requests: the connection closes after each transfer.
    bool keep_alive = true;
    // Whether a redirect may lead from https to plain http. Off: such a redirect is a
    // NetworkError, so what was asked for over TLS never arrives without it.
    bool allow_http_downgrade = false;
    // The proxy of every request (the PROXY setting): by default the system's.
    ProxySetting proxy;
    // The system's answer for an address; unset: the platform's. For tests.
    ProxyRoutes::SystemLookup system_proxy;
};

// The one HTTP session of a run, shared by every thread that talks to the game's server.
// Every operation may be called from several threads at once. It sends the User-Agent,
// applies the retry policy to each request (and to each redirect hop on its own), verifies
// certificates, announces and decodes gzip and deflate, keeps connections alive, refuses
// a redirect from https to http unless its options allow it, and sends each request (each
// redirect hop) the way its proxy route says (ProxyRoutes). A proxy that asks who is there
// (407) gets Basic or Digest from credentials in its address, else, where libcurl speaks
// Windows' SSPI, Negotiate or NTLM with the player's own logon.
class HttpSession {
public:
    // Called once with the final response's status and headers before any body chunk.
    using HeadHandler = std::function<void(const Response& head)>;
    // Called with each piece of the decoded body, never empty, never above the chunk size.
    using ChunkHandler = std::function<void(std::string_view chunk)>;

    explicit HttpSession(SessionOptions options);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    Response head(const Request& request);
    // GET with the whole decoded body in Response::body.
    Response get(const Request& request);
    // The same, `on_head` told of the final response's head before the body is read (to refuse
    // an error status without reading its page, say).
    Response get(const Request& request, const HeadHandler& on_head);
    // GET with the decoded body handed to `on_chunk`. A failure raised by a handler aborts
    // the transfer and comes out of this call unchanged; a failure of the body after the
    // head has arrived is a NetworkError and is never retried.
    Response get_stream(const Request& request, std::size_t chunk_size, const HeadHandler& on_head,
                        const ChunkHandler& on_chunk);

    const std::string& user_agent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The failure for a body from `url` that is not JSON: a network failure, as a server that sends
// something else is one.
NetworkError invalid_json(std::string_view url, const std::exception& error);

// A Content-Length value as a whole number of bytes: decimal digits, blanks around them allowed;
// nothing for anything else ("12abc", "-1", a number past 64 bits).
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// The program's session: User-Agent "{APP_NAME}/{APP_VERSION}", ALLOW_HTTP_DOWNGRADE, PROXY and
// CA_BUNDLE (the trusted roots; "": the system's) read from Config now, real waits between
// retries. Sends nothing.
std::shared_ptr<HttpSession> make_session();

// Whether fetching `to` after `from` would leave https for plain http.
bool is_http_downgrade(std::string_view from, std::string_view to);

// ALLOW_HTTP_DOWNGRADE as a session takes it: a value that is no true or false allows nothing
// (and is logged), since making a session cannot fail.
bool http_downgrade_allowed();

// CA_BUNDLE as a session takes it: a value that is no text leaves the system's roots (and is
// logged), since making a session cannot fail.
std::string ca_bundle();

// PROXY as a session takes it: a value that is no proxy setting leaves the system's proxy (and
// is logged, its credentials hidden), since making a session cannot fail.
ProxySetting proxy_setting();

// Whether the address names its scheme and that scheme is http:// or https:// (in any letter
// case). The session fetches nothing else and never guesses a scheme for an address without one.
bool has_web_scheme(std::string_view url);

// The URL with every byte that may not stand in one (spaces, controls, non-ASCII, and
// "\"<>\\^`{|}") percent-encoded; "%", "#" and "?" keep their meaning.
std::string quote_url(std::string_view url);

}  // namespace lorv
