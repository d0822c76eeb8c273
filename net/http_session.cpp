#include "net/http_session.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include "base/json_text.h"
#include "base/text.h"
#include "frame/config.h"
#include "frame/log.h"

namespace lorv {
namespace {

constexpr int MAX_REDIRECTS = 30;
// Idle easy handles kept for reuse; each keeps its own kept-alive connections.
constexpr std::size_t MAX_IDLE_HANDLES = 20;
// Socket reads of this size keep system calls few; the chunks handed on stay at the
// caller's size.
constexpr long RECEIVE_BUFFER = 256L * 1024;

// Descriptions travel in one-line texts.
std::string one_line(std::string_view text) {
    std::string out(trim_ascii_space(text));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

// libcurl's ways of saying the server's certificate (or its chain) did not verify.
bool is_certificate_failure(CURLcode rc) {
    return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
           rc == CURLE_SSL_ISSUER_ERROR;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether libcurl authenticates through Windows' SSPI, where an empty user is the logged-on one.
bool speaks_sspi() {
    static const bool sspi = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0;
    return sspi;
}

// Sets a request's proxy on a handle, over what the handle's previous request had: libcurl
// copies the texts, and reuses a kept-alive connection only for the same proxy.
void use_route(CURL* h, const ProxyRoute& route) {
    switch (route.kind) {
        case ProxyRoute::Kind::Environment:
            curl_easy_setopt(h, CURLOPT_PROXY, nullptr);
            curl_easy_setopt(h, CURLOPT_NOPROXY, nullptr);
            break;
        case ProxyRoute::Kind::Direct:
            curl_easy_setopt(h, CURLOPT_PROXY, "");  // not even the environment's
            break;
        case ProxyRoute::Kind::Proxy:
            curl_easy_setopt(h, CURLOPT_PROXY, route.proxy.c_str());
            curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // the route has decided: no_proxy does not
            break;
    }
}

enum class Method { Head, Get };

// One attempt's view of the response as curl hands it over.
struct Attempt {
    // Given by the request.
    const HttpSession::HeadHandler* on_head = nullptr;
    const HttpSession::ChunkHandler* on_chunk = nullptr;
    std::string* body = nullptr;  // whole-body GET
    std::size_t chunk_size = 0;
    const Request* request = nullptr;
    std::uint64_t received = 0;  // body bytes of the delivered response
    bool follow_redirects = true;

    // The idle limit: no byte from the server for this long ends the attempt. The clock runs
    // from the moment the request goes out on an established connection: connecting has a
    // limit of its own.
    std::chrono::steady_clock::duration idle_limit{};
    bool request_sent = false;
    std::chrono::steady_clock::time_point last_activity{};
    curl_off_t last_received = 0;
    bool idle_timeout = false;

    // What arrived.
    Response head;
    bool head_complete = false;
    enum class Use { Deliver, Retry, Redirect } use = Use::Deliver;
    std::exception_ptr failure;  // raised by a caller's handler

    void on_head_line(std::string_view line) {
        line = trim_ascii_space(line);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after an interim 1xx one, too).
            head.headers.clear();
            head_complete = false;
            const auto space = line.find(' ');
            head.status = 0;
            if (space != std::string_view::npos) {
                for (char c : line.substr(space + 1, 3)) {
                    if (c < '0' || c > '9') break;
                    head.status = head.status * 10 + (c - '0');
                }
            }
        } else if (line.empty()) {
            if (head.status >= 200) complete_head();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            head.headers.push_back({std::string(trim_ascii_space(line.substr(0, colon))),
                                    std::string(trim_ascii_space(line.substr(colon + 1)))});
        }
    }

    void complete_head() {
        head_complete = true;
        if (RetryPolicy::is_retry_status(head.status, head.header("Retry-After").has_value())) {
            use = Use::Retry;
        } else if (follow_redirects && is_redirect(head.status) && head.header("Location")) {
            use = Use::Redirect;
        } else {
            use = Use::Deliver;
            if (on_head != nullptr && *on_head) (*on_head)(head);
            // Room for the whole body at once when it says how long it is (as sent: not when
            // compressed), never more than the limit: no copies as it grows.
            if (body != nullptr && request->max_body && !head.header("Content-Encoding")) {
                if (const auto length = head.content_length())
                    body->reserve(std::min(*length, *request->max_body));
            }
        }
    }

    void on_body(const char* data, std::size_t size) {
        if (use != Use::Deliver) return;  // a retried or redirected response: read and dropped
        received += size;
        if (request->max_body && received > *request->max_body) {
            throw NetworkError(request->too_large.empty() ? fmt::format("resposta maior que {} bytes: {}",
                                                                        *request->max_body, head.url)
                                                          : request->too_large,
                               NetworkError::Kind::TooLarge, head.url, 0,
                               fmt::format("more than {} bytes", *request->max_body));
        }
        if (body != nullptr) {
            wait_turn(size);
            body->append(data, size);
            return;
        }
        if (on_chunk == nullptr || !*on_chunk) return;
        while (size > 0) {
            const auto n = std::min(size, chunk_size);
            wait_turn(n);
            (*on_chunk)(std::string_view(data, n));
            data += n;
            size -= n;
        }
    }

    // Waits for the request's byte budget to allow `size` more bytes. The wait is ours, not the
    // server's: the idle limit counts from its end, so a limited transfer is never taken for a
    // stalled one.
    void wait_turn(std::size_t size) {
        if (!request->rate_limit) return;
        request->rate_limit->take(size);
        last_activity = std::chrono::steady_clock::now();
    }

    // Called once the connection is up (or reused), just before the request is sent.
    static int prereq_callback(void* self, char*, char*, int, int) {
        auto* a = static_cast<Attempt*>(self);
        a->request_sent = true;
        a->last_activity = std::chrono::steady_clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static int progress_callback(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        auto* a = static_cast<Attempt*>(self);
        if (!a->request_sent) return 0;  // still connecting: CURLOPT_CONNECTTIMEOUT watches that
        const auto now = std::chrono::steady_clock::now();
        if (received != a->last_received) {
            a->last_received = received;
            a->last_activity = now;
        } else if (now - a->last_activity > a->idle_limit) {
            a->idle_timeout = true;
            return 1;  // aborts the transfer
        }
        return 0;
    }

    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
        auto* a = static_cast<Attempt*>(self);
        a->last_activity = std::chrono::steady_clock::now();
        try {
            a->on_head_line(std::string_view(data, size * count));
        } catch (...) {
            a->failure = std::current_exception();
            return 0;
        }
        return size * count;
    }

    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
        auto* a = static_cast<Attempt*>(self);
        try {
            a->on_body(data, size * count);
        } catch (...) {
            a->failure = std::current_exception();
            return 0;
        }
        return size * count;
    }
};

// Nothing is sent to an address that does not say http:// or https://: libcurl would guess
// plain HTTP for "host/path", and other schemes reach other protocols.
void require_web_scheme(const std::string& url) {
    if (!has_web_scheme(url))
        throw NetworkError(fmt::format("Endereco sem http:// ou https://: {}", url),
                           NetworkError::Kind::Refused, url, 0, "not an http:// or https:// address");
}

}  // namespace

namespace {

// A wait in whole seconds, as the log and the status show it.
std::string seconds_text(RetryPolicy::Seconds seconds) {
    return fmt::format("{:.0f}", std::ceil(seconds.count()));
}

}  // namespace

bool is_http_downgrade(std::string_view from, std::string_view to) {
    const auto scheme_is = [](std::string_view url, std::string_view scheme) {
        return url.size() >= scheme.size() &&
               equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
    };
    return scheme_is(from, "https://") && scheme_is(to, "http://");
}

bool has_web_scheme(std::string_view url) {
    const auto starts = [url](std::string_view scheme) {
        return url.size() >= scheme.size() &&
               equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
    };
    return starts("http://") || starts("https://");
}

// ---- Response ----

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_ascii_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

void Response::raise_for_status() const {
    if (status >= 400 && status <= 599)
        throw NetworkError(fmt::format("HTTP {} em {}", status, url), NetworkError::Kind::HttpStatus, url,
                           status);
}

nlohmann::json Response::json() const {
    try {
        return parse_json(body);
    } catch (const nlohmann::json::exception& e) {
        throw invalid_json(url, e);
    }
}

NetworkError invalid_json(std::string_view url, const std::exception& error) {
    // The JSON library's own text ("[json.exception.parse_error.101] ...") means nothing to a
    // player: where the text breaks is what helps whoever publishes it.
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
        return NetworkError(
            fmt::format("Resposta de {} nao e JSON valido (erro no byte {})", url, parse->byte),
            NetworkError::Kind::NotJson, std::string(url), 0,
            fmt::format("not valid JSON (it breaks at byte {})", parse->byte));
    return NetworkError(fmt::format("Resposta de {} nao e o JSON esperado", url), NetworkError::Kind::NotJson,
                        std::string(url), 0, "not the JSON expected");
}

std::optional<std::uint64_t> Response::content_length() const {
    const auto length = header("Content-Length");
    return length ? parse_content_length(*length) : std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    text = trim_ascii_space(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// ---- HttpSession ----

struct HttpSession::Impl {
    SessionOptions options;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    ProxyRoutes proxy_routes;

    explicit Impl(SessionOptions o)
        : options(std::move(o)), proxy_routes(options.proxy, options.system_proxy) {
        global_init();
        // Name lookups and TLS sessions are shared between threads. The connection cache is
        // not: libcurl's shared connection cache is not safe across threads, so each easy
        // handle keeps its own connections and handles are reused from the idle list.
        share = curl_share_init();
        if (share != nullptr) {
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }

    ~Impl() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        if (share != nullptr) curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    CURL* acquire() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        CURL* h = curl_easy_init();
        if (h == nullptr) throw NetworkError("Falha ao iniciar o cliente HTTP");
        set_session_options(h);
        return h;
    }

    // What every request of the session shares, set once per handle: handles are not reset
    // between requests, which keeps their settings (and spares setting them for every file).
    void set_session_options(CURL* h) {
        // Checked before, and again here: neither the address nor a redirect may lead elsewhere.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
        // No User-Agent at all for a session made without one.
        if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl decodes
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Whichever proxy a request takes: libcurl answers its 407 with the strongest scheme it
        // offers. Credentials in the proxy's address serve every scheme; without them, an empty
        // user name is, through Windows' SSPI, the player's own logon (Negotiate, NTLM).
        curl_easy_setopt(h, CURLOPT_PROXYAUTH,
                         CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
        if (speaks_sspi()) curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
        if (!options.keep_alive) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Attempt::prereq_callback);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Attempt::progress_callback);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::header_callback);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::write_callback);
    }

    void release(CURL* h) {
        {
            std::lock_guard guard(idle_mutex);
            if (idle.size() < MAX_IDLE_HANDLES) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    struct Handle {
        Impl& impl;
        CURL* h;
        explicit Handle(Impl& i) : impl(i), h(i.acquire()) {}
        ~Handle() { impl.release(h); }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
    };

    struct HeaderList {
        curl_slist* list = nullptr;
        ~HeaderList() { curl_slist_free_all(list); }
    };

    // One attempt on one URL; fills `a` and returns curl's result.
    CURLcode attempt_once(CURL* h, const std::string& url, const Request& request, Method method, Attempt& a,
                          char* error_buffer) {
        // The handle keeps the session's settings (set_session_options) and its live
        // connections; what differs between requests is set for every one.
        HeaderList extra;
        for (const auto& header : request.headers) {
            extra.list =
                curl_slist_append(extra.list, fmt::format("{}: {}", header.name, header.value).c_str());
        }
        const double timeout = std::max(request.timeout, 0.001);
        error_buffer[0] = '\0';
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        use_route(h, proxy_routes.route_for(url));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra.list);  // null when the request has none
        // The time-out bounds connecting (resolution, TCP and TLS) and, on its own clock from
        // the moment the request is sent, each wait for data: no byte for that long ends the
        // transfer, however long the whole transfer takes. libcurl calls the progress function
        // at least about once a second while a transfer idles.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeout * 1000)));
        a.idle_limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeout));
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &a);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &a);
        if (method == Method::Head) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // after a HEAD on this handle, too
        }
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
        const CURLcode rc = curl_easy_perform(h);
        // The handle keeps no pointer to what ends with this call: the header list and the
        // caller's error buffer. (The callbacks' data is set anew before every transfer.)
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        return rc;
    }

    Response perform(const Request& request, Method method, std::size_t chunk_size,
                     const HttpSession::HeadHandler* on_head, const HttpSession::ChunkHandler* on_chunk,
                     bool whole_body) {
        std::string url = quote_url(request.url);
        require_web_scheme(url);
        Handle handle(*this);
        char error_buffer[CURL_ERROR_SIZE];
        int redirects = 0;
        int failed = 0;
        for (;;) {
            std::string body;
            Attempt a;
            a.on_head = on_head;
            a.on_chunk = on_chunk;
            a.body = whole_body ? &body : nullptr;
            a.request = &request;
            a.chunk_size = std::max<std::size_t>(chunk_size, 1);
            a.follow_redirects = request.follow_redirects.value_or(method == Method::Get);
            a.head.url = url;

            const CURLcode rc = attempt_once(handle.h, url, request, method, a, error_buffer);
            if (a.failure) std::rethrow_exception(a.failure);
            const std::string curl_text =
                one_line(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc));
            const std::string detail =
                a.idle_timeout ? fmt::format("nenhum dado recebido em {} s", request.timeout) : curl_text;
            // The same in facts and libcurl's words, for callers whose texts are not the player's.
            const std::string cause =
                a.idle_timeout ? fmt::format("no data for {} s", request.timeout) : curl_text;

            std::optional<std::string> retry_after;
            std::string reason;
            std::string reason_cause;
            if (!a.head_complete) {
                if (rc == CURLE_OK) {
                    reason = "resposta sem cabecalho";
                    reason_cause = "an answer without a header";
                } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
                    // Nothing was sent; trying again cannot help.
                    throw NetworkError(fmt::format("URL invalida: {} ({})", url, detail),
                                       NetworkError::Kind::Refused, url, 0, cause);
                } else if (rc == CURLE_SSL_CACERT_BADFILE && !options.ca_file.empty()) {
                    // The session's own file of trusted roots: waiting does not mend it.
                    throw NetworkError(
                        fmt::format("Arquivo de certificados {} ilegivel: {}", options.ca_file, detail),
                        NetworkError::Kind::Certificate, url, 0, cause);
                } else if (is_certificate_failure(rc) && !options.retry.retries_certificate_failures()) {
                    throw NetworkError(fmt::format("Certificado do servidor recusado em {}: {}", url, detail),
                                       NetworkError::Kind::Certificate, url, 0, cause);
                } else {
                    reason = detail;
                    reason_cause = cause;
                }
            } else if (a.use == Attempt::Use::Retry) {
                reason = fmt::format("HTTP {}", a.head.status);
                reason_cause = reason;
                retry_after = a.head.header("Retry-After");
            } else if (a.use == Attempt::Use::Redirect) {
                char* next = nullptr;
                curl_easy_getinfo(handle.h, CURLINFO_REDIRECT_URL, &next);
                if (next == nullptr)
                    throw NetworkError(fmt::format("Redirecionamento invalido em {}", url),
                                       NetworkError::Kind::Refused, url, 0, "a redirect without an address");
                if (++redirects > MAX_REDIRECTS) {
                    throw NetworkError(fmt::format("Redirecionamentos demais a partir de {}", request.url),
                                       NetworkError::Kind::Refused, request.url, 0,
                                       fmt::format("more than {} redirects", MAX_REDIRECTS));
                }
                auto target = quote_url(next);
                if (!has_web_scheme(target)) {
                    throw NetworkError(
                        fmt::format("Redirecionamento de {} para endereco sem http:// ou https://: {}", url,
                                    target),
                        NetworkError::Kind::Refused, url, 0,
                        fmt::format("a redirect to {}, not an http:// or https:// address", target));
                }
                if (!options.allow_http_downgrade && is_http_downgrade(url, target)) {
                    throw NetworkError(
                        fmt::format(
                            "Redirecionamento de https para http recusado: {} -> {} (ALLOW_HTTP_DOWNGRADE)",
                            url, target),
                        NetworkError::Kind::Refused, url, 0,
                        fmt::format("a redirect from https to plain http, {} (ALLOW_HTTP_DOWNGRADE)",
                                    target));
                }
                url = std::move(target);
                failed = 0;  // each hop has its own count
                continue;
            } else {
                if (rc != CURLE_OK)
                    throw NetworkError(fmt::format("Falha ao receber {}: {}", url, detail),
                                       NetworkError::Kind::TransferFailed, url, a.head.status, cause);
                a.head.body = std::move(body);
                return std::move(a.head);
            }

            ++failed;
            if (failed > options.retry.total_retries()) {
                throw NetworkError(fmt::format("Tentativas esgotadas em {}: {}", url, reason),
                                   NetworkError::Kind::Unreachable, url, 0, reason_cause);
            }
            const auto wait = options.retry.next_wait(
                failed, retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt);
            if (wait.asked) {
                // The server says when to come back; it is not let keep the program waiting for longer
                // than the backoff's own cap.
                log().warning(wait.capped()
                                  ? fmt::format("Servidor pediu para aguardar {} s em {}: aguardando {} s",
                                                seconds_text(*wait.asked), url, seconds_text(wait.wait))
                                  : fmt::format("Servidor pediu para aguardar {} s em {}",
                                                seconds_text(*wait.asked), url));
            }
            if (request.on_retry_wait) request.on_retry_wait(wait);
            options.retry.sleep(wait.wait);
        }
    }
};

HttpSession::HttpSession(SessionOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpSession::~HttpSession() = default;

Response HttpSession::head(const Request& request) {
    return impl_->perform(request, Method::Head, 0, nullptr, nullptr, false);
}

Response HttpSession::get(const Request& request) {
    return impl_->perform(request, Method::Get, 0, nullptr, nullptr, true);
}

Response HttpSession::get(const Request& request, const HeadHandler& on_head) {
    return impl_->perform(request, Method::Get, 0, &on_head, nullptr, true);
}

Response HttpSession::get_stream(const Request& request, std::size_t chunk_size, const HeadHandler& on_head,
                                 const ChunkHandler& on_chunk) {
    return impl_->perform(request, Method::Get, chunk_size, &on_head, &on_chunk, false);
}

const std::string& HttpSession::user_agent() const { return impl_->options.user_agent; }

std::shared_ptr<HttpSession> make_session() {
    SessionOptions options;
    // Written as text whatever kind an override gave them: making the session cannot fail.
    options.user_agent =
        fmt::format("{}/{}", Config::display_text("APP_NAME"), Config::display_text("APP_VERSION"));
    options.allow_http_downgrade = http_downgrade_allowed();
    options.proxy = proxy_setting();
    options.ca_file = ca_bundle();
    return std::make_shared<HttpSession>(std::move(options));
}

std::string ca_bundle() {
    try {
        return Config::CA_BUNDLE();
    } catch (const ConfigError& e) {
        log().warning(fmt::format("{}: usando os certificados do sistema", e.what()));
        return {};
    }
}

bool http_downgrade_allowed() {
    try {
        return Config::ALLOW_HTTP_DOWNGRADE();
    } catch (const ConfigError& e) {
        log().warning(e.what());
        return false;
    }
}

ProxySetting proxy_setting() {
    try {
        return Config::PROXY();
    } catch (const ConfigError& e) {
        log().warning(fmt::format("{}: usando o proxy do sistema", e.what()));
        return {};
    }
}

std::string quote_url(std::string_view url) {
    static constexpr std::string_view unsafe = "\"<>\\^`{|}";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || unsafe.find(static_cast<char>(c)) != std::string_view::npos) {
            out += fmt::format("%{:02X}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace lorv
