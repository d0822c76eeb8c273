#include "net/http_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "frame/config.h"
#include "support/test_support.h"
#include "test_server.h"

namespace lorv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// A session whose waits between attempts are recorded instead of slept.
struct RecordingSession {
    std::vector<double> waits;
    std::mutex mutex;
    std::shared_ptr<HttpSession> session;

    explicit RecordingSession(std::string user_agent = "LorvOnline/2.1.0", RetryPolicy::Clock clock = {}) {
        SessionOptions options;
        options.user_agent = std::move(user_agent);
        options.retry = RetryPolicy(
            [this](RetryPolicy::Seconds s) {
                std::lock_guard lock(mutex);
                waits.push_back(s.count());
            },
            std::move(clock));
        session = std::make_shared<HttpSession>(std::move(options));
    }
};

Request req(const std::string& url, double timeout = 5) {
    Request r;
    r.url = url;
    r.timeout = timeout;
    return r;
}

const std::vector<double> FULL_SCHEDULE{0, 2, 4, 8, 16};

TEST(HttpSession, FiveRetriedStatusesThenSuccess) {
    for (int status : {503, 403, 500, 502, 504, 408, 429}) {
        test::TestServer server;
        server.script("/m", {{status, "busy"}, {status}, {status}, {status}, {status}, {200, "finally"}});
        server.start();
        RecordingSession s;
        const auto r = s.session->get(req(server.url("/m")));
        EXPECT_EQ(r.status, 200) << status;
        EXPECT_EQ(r.body, "finally");
        EXPECT_EQ(server.count("/m"), 6u);
        EXPECT_EQ(s.waits, FULL_SCHEDULE) << status;
    }
}

TEST(HttpSession, SixRetriedStatusesAreANetworkErrorNeverAResponse) {
    test::TestServer server;
    server.script("/m", {{500, "oops"}});
    server.start();
    RecordingSession s;
    try {
        s.session->get(req(server.url("/m")));
        FAIL() << "no failure";
    } catch (const NetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("500"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    EXPECT_EQ(server.count("/m"), 6u);
    EXPECT_EQ(s.waits, FULL_SCHEDULE);
    // HEAD follows the same policy.
    EXPECT_THROW(s.session->head(req(server.url("/m"))), NetworkError);
    EXPECT_EQ(server.count("/m"), 12u);
}

TEST(HttpSession, StatusesHandedBackAtOnce) {
    const struct {
        Reply reply;
        bool check_fails;
    } cases[] = {
        {{404, "not here"}, true}, {{413, "too big"}, true}, {{400, "bad"}, true}, {{501, "nope"}, true},
        {{599, "odd"}, true},      {{204, ""}, false},       {{399, "?"}, false},
    };
    for (const auto& c : cases) {
        test::TestServer server;
        server.script("/x", {c.reply, {200, "second"}});
        server.start();
        RecordingSession s;
        const auto r = s.session->get(req(server.url("/x")));
        EXPECT_EQ(r.status, c.reply.status);
        EXPECT_EQ(r.body, c.reply.body);
        EXPECT_EQ(server.count("/x"), 1u) << c.reply.status;
        EXPECT_TRUE(s.waits.empty());
        if (c.check_fails) {
            EXPECT_THROW(r.raise_for_status(), NetworkError) << c.reply.status;
        } else {
            EXPECT_NO_THROW(r.raise_for_status()) << c.reply.status;
        }
    }
}

TEST(HttpSession, RetryAfterReplacesTheBackoff) {
    // Fri, 01 Mar 2024 12:00:00 GMT
    const auto now = std::chrono::system_clock::from_time_t(1709294400);
    const struct {
        std::vector<Reply> replies;
        std::vector<double> waits;
    } cases[] = {
        {{{503, "", {{"Retry-After", "3"}}}, {200, "ok"}}, {3}},
        {{{503}, {503, "", {{"Retry-After", "3"}}}, {200, "ok"}}, {0, 3}},
        {{{429, "", {{"Retry-After", "Fri, 01 Mar 2024 12:00:07 GMT"}}}, {200, "ok"}}, {7}},
        {{{413, "", {{"Retry-After", "1"}}}, {200, "ok"}}, {1}},
        {{{503}, {503, "", {{"Retry-After", "whenever"}}}, {200, "ok"}}, {0, 2}},
        {{{503, "", {{"Retry-After", "100000"}}}, {200, "ok"}}, {120}},  // capped at the backoff's cap
        {{{503, "", {{"Retry-After", "Sat, 02 Mar 2024 12:00:00 GMT"}}}, {200, "ok"}}, {120}},
    };
    for (const auto& c : cases) {
        test::TestServer server;
        server.script("/r", c.replies);
        server.start();
        RecordingSession s("LorvOnline/2.1.0", [now] { return now; });
        EXPECT_EQ(s.session->get(req(server.url("/r"))).body, "ok");
        EXPECT_EQ(s.waits, c.waits);
    }
}

TEST(HttpSession, UnreachableHostIsRetriedThenANetworkError) {
    RecordingSession s;
    EXPECT_THROW(s.session->get(req("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/m")),
                 NetworkError);
    EXPECT_EQ(s.waits, FULL_SCHEDULE);  // 6 attempts
}

TEST(HttpSession, OnlyHttpAndHttpsAddressesAreFetchedAndNoSchemeIsGuessed) {
    test::TestServer server;
    server.script("/m", {{200, "fetched"}});
    server.script("/to-ftp", {{302, "", {{"Location", "ftp://127.0.0.1/m"}}}});
    server.script("/to-file", {{301, "", {{"Location", "file:///etc/hostname"}}}});
    server.start();
    const auto host = "127.0.0.1:" + std::to_string(server.port());
    RecordingSession s;
    const std::vector<std::string> refused{host + "/m",
                                           "//" + host + "/m",
                                           " http://" + host + "/m",
                                           "ftp://" + host + "/m",
                                           "file:///etc/hostname",
                                           "gopher://" + host + "/m",
                                           "httpx://" + host + "/m",
                                           "http:" + host + "/m",
                                           ""};
    for (const auto& url : refused) {
        try {
            s.session->get(req(url));
            ADD_FAILURE() << "fetched " << url;
        } catch (const NetworkError& e) {
            EXPECT_EQ(std::string(e.what()), "Endereco sem http:// ou https://: " + quote_url(url));
        }
        EXPECT_THROW(s.session->head(req(url)), NetworkError) << url;
    }
    EXPECT_TRUE(server.hits().empty()) << "no request for an address without its scheme";
    // A redirect cannot lead elsewhere either.
    for (const char* path : {"/to-ftp", "/to-file"}) {
        try {
            s.session->get(req(server.url(path)));
            ADD_FAILURE() << "followed " << path;
        } catch (const NetworkError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Redirecionamento de " + server.url(path) +
                                                          " para endereco sem http:// ou https://: "))
                << e.what();
        }
    }
    EXPECT_EQ(server.hits().size(), 2u);
    // The scheme's letter case does not matter.
    for (const std::string scheme : {"HTTP://", "Http://"})
        EXPECT_EQ(s.session->get(req(scheme + host + "/m")).body, "fetched");
    EXPECT_TRUE(s.waits.empty());
}

TEST(HasWebScheme, IsHttpOrHttpsInAnyLetterCase) {
    for (const char* url : {"http://h/", "https://h/", "HTTPS://h", "hTtP://"})
        EXPECT_TRUE(has_web_scheme(url)) << url;
    for (const char* url :
         {"", "http", "http:/h", "https:h", "h/http://", "ftp://h", "127.0.0.1:80/x", " https://h"})
        EXPECT_FALSE(has_web_scheme(url)) << url;
}

TEST(HttpSession, ReadTimeoutBeforeTheHeadIsRetried) {
    test::TestServer server;
    std::atomic<int> calls{0};
    server.server().Get("/slow-head", [&](const httplib::Request&, httplib::Response& res) {
        if (calls++ == 0) server.pause(6000ms);
        res.set_content("late but fine", "text/plain");
    });
    server.start();
    RecordingSession s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.session->get(req(server.url("/slow-head"), 1)).body, "late but fine");
    EXPECT_EQ(server.count("/slow-head"), 2u);
    EXPECT_EQ(s.waits, std::vector<double>{0});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4500ms);  // gave up long before the answer
}

// A server on 127.0.0.1 whose connection takes about a second to open: the one place of its
// accept queue is taken when the client knocks, so the kernel drops the client's first SYN
// and the client sends it again a second later (TCP's first retransmission time-out). It
// answers the one request it serves `think` after reading it.
class SlowToConnectServer {
public:
    explicit SlowToConnectServer(std::chrono::milliseconds think) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("slow server: no socket");
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0)
            throw std::runtime_error("slow server: the queue cannot be filled");
        thread_ = std::thread([this, think] { serve(think); });
    }
    ~SlowToConnectServer() {
        stop_ = true;
        thread_.join();
        for (int fd : {filler_, listener_}) ::close(fd);
    }
    SlowToConnectServer(const SlowToConnectServer&) = delete;
    SlowToConnectServer& operator=(const SlowToConnectServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
    std::chrono::steady_clock::time_point connected_at() const { return connected_at_; }
    int requests() const { return requests_; }

private:
    // Waits up to 5 s for `fd` to become readable; false when the server stops first.
    bool readable(int fd) const {
        for (int i = 0; i < 500 && !stop_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }

    void serve(std::chrono::milliseconds think) {
        std::this_thread::sleep_for(300ms);              // the client's connection waits in the full queue
        ::close(::accept(listener_, nullptr, nullptr));  // the filler: the queue has room again
        if (!readable(listener_)) return;
        const int client = ::accept(listener_, nullptr, nullptr);
        connected_at_ = std::chrono::steady_clock::now();
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && readable(client)) {
            const auto n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        ++requests_;
        for (auto until = std::chrono::steady_clock::now() + think;
             std::chrono::steady_clock::now() < until && !stop_;)
            std::this_thread::sleep_for(10ms);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        [[maybe_unused]] auto written = ::write(client, answer.data(), answer.size());
        ::close(client);
    }

    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<std::chrono::steady_clock::time_point> connected_at_{};
    std::thread thread_;
};

// The wait for data is timed from the moment the request goes out: a connection that takes
// most of the limit to open, then a server that thinks for most of it again, is no time-out.
TEST(HttpSession, ConnectingHasALimitOfItsOwnApartFromEachWaitForData) {
    SlowToConnectServer server(1000ms);
    RecordingSession s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.session->get(req(server.url(), 1.5)).body, "ok");
    EXPECT_GE(server.connected_at() - started, 700ms) << "the slow connection could not be arranged";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1700ms);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_TRUE(s.waits.empty()) << "no attempt timed out";
}

// A transfer that stops ends within about a second of the limit (libcurl looks at an idle
// transfer about once a second), not at some later moment.
TEST(HttpSession, AStallEndsTheTransferWithinASecondOfTheLimit) {
    test::TestServer server;
    server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0 && !server.pause(6000ms)) return false;
                                     const std::string some(1000, 's');
                                     return sink.write(some.data(), some.size());
                                 });
    });
    server.start();
    RecordingSession s;
    const auto started = std::chrono::steady_clock::now();
    std::size_t received = 0;
    EXPECT_THROW(s.session->get_stream(req(server.url("/stall"), 1), 32768, {},
                                       [&](std::string_view chunk) { received += chunk.size(); }),
                 NetworkError);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(received, 1000u);
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 2500ms);
}

// Waiting for a turn of the byte budget is the launcher's own doing, not the server's silence:
// pieces that each wait more than twice the idle limit still make the whole body.
TEST(HttpSession, ARateLimitedTransferIsNotTakenForAStalledOne) {
    const std::string body(1500, 'r');
    test::TestServer server;
    server.script("/limited", {{200, body}});
    server.start();
    RecordingSession s;
    auto request = req(server.url("/limited"), 0.2);
    request.rate_limit = std::make_shared<RateLimiter>(1000);  // the bucket holds 100 bytes
    std::string got;
    const auto started = std::chrono::steady_clock::now();
    s.session->get_stream(request, 500, {}, [&](std::string_view chunk) { got += chunk; });
    // Waits of 0.4, 0.5 and 0.5 s for the three pieces.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1300ms);
    EXPECT_EQ(got, body);
    EXPECT_TRUE(s.waits.empty()) << "no attempt timed out";
}

TEST(HttpSession, BodyFailuresAreNeverRetried) {
    constexpr std::size_t size = 256 * 1024;
    test::TestServer server;
    server.server().Get("/dropped", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= size / 2) return false;  // drops the connection halfway
                                     const std::string half(size / 2, 'x');
                                     sink.write(half.data(), half.size());
                                     return true;
                                 });
    });
    server.server().Get("/stalled", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0 && !server.pause(6000ms)) return false;
                                     const std::string part(size / 2, 'y');
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    });
    server.start();
    RecordingSession s;
    for (const char* path : {"/dropped", "/stalled"}) {
        std::size_t received = 0;
        int heads = 0;
        EXPECT_THROW(s.session->get_stream(
                         req(server.url(path), 1), 32768, [&](const Response&) { ++heads; },
                         [&](std::string_view chunk) { received += chunk.size(); }),
                     NetworkError)
            << path;
        EXPECT_EQ(heads, 1);
        EXPECT_GT(received, 0u);
        EXPECT_LT(received, size);
        EXPECT_EQ(server.count(path), 1u) << path;
        EXPECT_THROW(s.session->get(req(server.url(path), 1)), NetworkError) << path;
        EXPECT_EQ(server.count(path), 2u) << path;
    }
    EXPECT_TRUE(s.waits.empty());
}

TEST(HttpSession, StreamedChunksNeverExceedTheChunkSize) {
    std::string body(1000 * 1000 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    test::TestServer server;
    server.script("/big", {{200, body}});
    server.start();
    RecordingSession s;
    for (std::size_t chunk_size : {32768u, 1000u, 1u << 20}) {
        std::string got;
        std::size_t largest = 0;
        long head_status = 0;
        const auto r = s.session->get_stream(
            req(server.url("/big")), chunk_size, [&](const Response& head) { head_status = head.status; },
            [&](std::string_view chunk) {
                EXPECT_FALSE(chunk.empty());
                largest = std::max(largest, chunk.size());
                got += chunk;
            });
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(head_status, 200);
        EXPECT_EQ(got, body);
        EXPECT_LE(largest, chunk_size);
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(HttpSession, HandlerFailureAbortsAndComesOutUnchanged) {
    test::TestServer server;
    server.script("/h", {{200, std::string(100000, 'a')}});
    server.start();
    RecordingSession s;
    struct Stop : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(s.session->get_stream(
                     req(server.url("/h")), 1000, [](const Response&) { throw Stop("head"); },
                     [](std::string_view) {}),
                 Stop);
    int chunks = 0;
    EXPECT_THROW(s.session->get_stream(
                     req(server.url("/h")), 1000, [](const Response&) {},
                     [&](std::string_view) {
                         if (++chunks == 3) throw Stop("chunk");
                     }),
                 Stop);
    EXPECT_EQ(chunks, 3);
    EXPECT_EQ(server.count("/h"), 2u);
}

TEST(HttpSession, DecodesGzipAndDeflate) {
    const std::string text = std::string(5000, 'z') + "end of the text";
    test::TestServer server;
    server.script("/gz", {{200, test::gzip(text), {{"Content-Encoding", "gzip"}}}});
    server.script("/df", {{200, test::deflate(text), {{"Content-Encoding", "deflate"}}}});
    server.start();
    RecordingSession s;
    for (const char* path : {"/gz", "/df"}) {
        const auto r = s.session->get(req(server.url(path)));
        EXPECT_EQ(r.body, text) << path;
        std::string streamed;
        s.session->get_stream(req(server.url(path)), 100, {}, [&](std::string_view c) { streamed += c; });
        EXPECT_EQ(streamed, text) << path;
        // HEAD's Content-Length describes the coded body.
        EXPECT_EQ(s.session->head(req(server.url(path))).header("content-length"),
                  std::to_string(std::string(path) == "/gz" ? test::gzip(text).size()
                                                            : test::deflate(text).size()));
    }
    const auto hits = server.hits();
    const auto accept = hits.front().headers.find("Accept-Encoding");
    ASSERT_NE(accept, hits.front().headers.end());
    EXPECT_NE(accept->second.find("gzip"), std::string::npos);
    EXPECT_NE(accept->second.find("deflate"), std::string::npos);
}

TEST(HttpSession, RedirectsAreFollowedWithAFreshRetryCountPerHop) {
    test::TestServer server;
    server.script("/a", {{503}, {503}, {503}, {302, "", {{"Location", "/b"}}}});
    server.script("/b", {{503}, {503}, {503}, {301, "", {{"Location", "/c"}}}});
    server.script("/c", {{200, "arrived"}});
    server.start();
    RecordingSession s;
    const auto r = s.session->get(req(server.url("/a")));
    EXPECT_EQ(r.body, "arrived");
    EXPECT_EQ(r.url, server.url("/c"));
    EXPECT_EQ(s.waits, (std::vector<double>{0, 2, 4, 0, 2, 4}));

    // HEAD follows only when asked to; GET can be told not to.
    auto head = req(server.url("/a"));
    const auto not_followed = s.session->head(head);
    EXPECT_EQ(not_followed.status, 302);
    EXPECT_EQ(not_followed.header("Location"), "/b");
    head.follow_redirects = true;
    EXPECT_EQ(s.session->head(head).status, 200);
    auto get = req(server.url("/a"));
    get.follow_redirects = false;
    EXPECT_EQ(s.session->get(get).status, 302);
}

TEST(HttpSession, JsonParseFailureIsANetworkError) {
    test::TestServer server;
    server.script("/ok", {{200, R"({"a": [1, 2]})"}});
    server.script("/bad", {{200, "<html>not json</html>"}});
    server.start();
    RecordingSession s;
    EXPECT_EQ(s.session->get(req(server.url("/ok"))).json()["a"][1], 2);
    try {
        s.session->get(req(server.url("/bad"))).json();
        FAIL() << "no failure";
    } catch (const NetworkError& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        // Where it breaks, for the player and the operator alike; never the JSON library's own text.
        EXPECT_EQ(std::string(e.what()),
                  "Resposta de " + server.url("/bad") + " nao e JSON valido (erro no byte 1)");
        EXPECT_EQ(e.kind(), NetworkError::Kind::NotJson);
        EXPECT_EQ(e.cause(), "not valid JSON (it breaks at byte 1)");
    }
}

// One thread, so one reused handle: each request is sent as asked, with nothing of the one
// before it (its extra headers, a HEAD's lack of a body).
TEST(HttpSession, SendsTheUserAgentFromConfigAndTheExtraHeadersOfEachRequestAlone) {
    test::ScopedConfig config;
    test::TestServer server;
    server.script("/n", {{200, "[]"}});
    server.start();
    Config::set("APP_NAME", "Renamed");
    auto session = make_session();
    Config::set("APP_NAME", "Later");  // taken when the session was made
    auto r = req(server.url("/n"), 6);
    r.headers.push_back({"Accept", "application/json"});
    session->get(r);
    session->head(req(server.url("/n")));
    EXPECT_EQ(session->get(req(server.url("/n"))).body, "[]");
    const auto hits = server.hits();
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& hit : hits) EXPECT_EQ(hit.headers.find("User-Agent")->second, "Renamed/2.1.0");
    EXPECT_EQ(hits[0].headers.find("Accept")->second, "application/json");
    EXPECT_EQ(hits[1].method, "HEAD");
    EXPECT_EQ(hits[2].method, "GET");
    for (const auto& hit : {hits[1], hits[2]})
        EXPECT_NE(hit.headers.find("Accept")->second, "application/json");
    EXPECT_EQ(session->user_agent(), "Renamed/2.1.0");
}

TEST(HttpSession, ConnectionsAreKeptAliveAndReused) {
    test::TestServer server;
    server.script("/k", {{200, "k"}});
    server.start();
    RecordingSession s;
    for (int i = 0; i < 5; ++i) s.session->get(req(server.url("/k")));
    s.session->head(req(server.url("/k")));
    const auto hits = server.hits();
    ASSERT_EQ(hits.size(), 6u);
    for (const auto& hit : hits) EXPECT_EQ(hit.remote_port, hits.front().remote_port);
}

TEST(HttpSession, ManyThreadsShareOneSession) {
    test::TestServer server;
    server.server().Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(static_cast<std::size_t>(std::stoi(req.matches[1])), 'e'), "text/plain");
    });
    server.start();
    RecordingSession s;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const int n = t * 1000 + i;
                if (s.session->get(req(server.url("/echo/" + std::to_string(n)))).body.size() ==
                    std::size_t(n))
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 200);
}

TEST(QuoteUrl, EncodesWhatCannotStandInAUrl) {
    EXPECT_EQ(quote_url("http://h/a b/ç.txt"), "http://h/a%20b/%C3%A7.txt");
    EXPECT_EQ(quote_url("http://h/a%20b?x=1#frag"), "http://h/a%20b?x=1#frag");
    EXPECT_EQ(quote_url("http://h/{a}|\"<>\\^`"), "http://h/%7Ba%7D%7C%22%3C%3E%5C%5E%60");
}

// The one check in real time: waits of 0 s and then 2 s between three attempts.
TEST(HttpSession, RealBackoffScheduleOnce) {
    test::TestServer server;
    server.script("/t", {{503}, {503}, {200, "ok"}});
    server.start();
    SessionOptions options;
    options.user_agent = "LorvOnline/2.1.0";
    HttpSession session(std::move(options));
    EXPECT_EQ(session.get(req(server.url("/t"))).body, "ok");
    const auto hits = server.hits();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_LT(hits[1].at - hits[0].at, 500ms);
    EXPECT_GE(hits[2].at - hits[1].at, 1950ms);
    EXPECT_LT(hits[2].at - hits[1].at, 3500ms);
}

}  // namespace
}  // namespace lorv
