// The session's proxy routes against a forward proxy on 127.0.0.1: the PROXY setting's three
// forms, the environment's variables, the system's answers asked once per origin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "frame/config.h"
#include "net/http_session.h"
#include "support/test_support.h"
#include "test_server.h"

namespace lorv {
namespace {

using testing::HasSubstr;
using testing::Not;
using Answer = platform::SystemProxyAnswer;

// A host that no name server knows: only the proxy can reach it.
constexpr const char* STORE = "http://store.lorv.invalid";

// A forward proxy: it sees each request in absolute form ("GET http://host/path HTTP/1.1") and
// answers it itself with "proxied {target}". With credentials it asks for them first (407).
class TestProxy {
public:
    explicit TestProxy(std::string basic_credentials = {}) : credentials_(std::move(basic_credentials)) {
        server_.server().Get(R"(http://.*)", [this](const httplib::Request& req, httplib::Response& res) {
            if (!credentials_.empty() &&
                req.get_header_value("Proxy-Authorization") != "Basic " + base64_encode(credentials_)) {
                res.status = 407;
                res.set_header("Proxy-Authenticate", R"(Basic realm="escola")");
                return;
            }
            res.set_content("proxied " + req.path, "text/plain");
        });
        server_.start();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    // The targets of the requests that came, 407 answers included.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& hit : server_.hits()) out.push_back(hit.path);
        return out;
    }

private:
    test::TestServer server_;
    std::string credentials_;
};

std::shared_ptr<HttpSession> session_with(ProxySetting proxy, ProxyRoutes::SystemLookup system = {}) {
    SessionOptions options;
    options.user_agent = "LorvOnline/2.1.0";
    options.retry = RetryPolicy([](RetryPolicy::Seconds) {});
    options.proxy = std::move(proxy);
    options.system_proxy = std::move(system);
    return std::make_shared<HttpSession>(std::move(options));
}

std::string fetch(HttpSession& session, const std::string& url) {
    Request r;
    r.url = url;
    r.timeout = 5;
    return session.get(r).body;
}

ProxySetting setting(const std::string& text) { return ProxySetting::parse(text).value(); }

// The proxy variables libcurl reads, all unset for the life of the object but for those given.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& set = {}) {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const auto it = set.find(name);
            vars_.push_back(std::make_unique<test::ScopedEnv>(name, it == set.end() ? "" : it->second));
        }
    }

private:
    std::vector<std::unique_ptr<test::ScopedEnv>> vars_;
};

// PROXY, its three forms: a proxy address takes every request, whatever the environment says;
// "none" takes none, whatever the environment says; "" leaves it to the environment's variables,
// as libcurl reads them.
TEST(SessionProxy, TheSettingsThreeFormsAndTheEnvironment) {
    TestProxy proxy;
    TestProxy other;  // the environment's
    test::TestServer server;
    server.script("/m", {{200, "direct"}});
    server.start();

    {
        SCOPED_TRACE("a proxy address, the environment naming another and exempting every host");
        ProxyEnvironment env({{"http_proxy", other.url()}, {"no_proxy", "*"}});
        test::LogCapture log;
        auto session = session_with(setting(proxy.url()));
        EXPECT_EQ(fetch(*session, std::string(STORE) + "/m"), std::string("proxied ") + STORE + "/m");
        EXPECT_EQ(fetch(*session, server.url("/m")), "proxied " + server.url("/m"));
        EXPECT_TRUE(other.targets().empty());
        EXPECT_EQ(server.count("/m"), 0u);
        EXPECT_TRUE(log.has(LogLevel::Info, "Proxy: " + proxy.url() + " (PROXY)"));
    }
    {
        SCOPED_TRACE("none, the environment naming a proxy");
        ProxyEnvironment env({{"http_proxy", other.url()}});
        test::LogCapture log;
        auto session = session_with(setting("none"));
        EXPECT_EQ(fetch(*session, server.url("/m")), "direct");
        EXPECT_TRUE(other.targets().empty());
        EXPECT_TRUE(log.has(LogLevel::Info, "Proxy: conexao direta (PROXY \"none\")"));
    }
    {
        SCOPED_TRACE("the system's: on Linux the environment's variables");
        ProxyEnvironment env({{"http_proxy", other.url()}, {"no_proxy", "127.0.0.1"}});
        test::LogCapture log;
        auto session = session_with({});
        EXPECT_EQ(fetch(*session, std::string(STORE) + "/m"), std::string("proxied ") + STORE + "/m");
        EXPECT_EQ(fetch(*session, server.url("/m")), "direct");  // no_proxy, read by libcurl
        EXPECT_THAT(other.targets(), testing::ElementsAre(std::string(STORE) + "/m"));
        EXPECT_TRUE(log.has(LogLevel::Info, std::string("Proxy para ") + STORE +
                                                ": o das variaveis de ambiente (http_proxy, https_proxy, "
                                                "all_proxy, no_proxy)"));
    }
    {
        SCOPED_TRACE("the system's, no variable set: a direct connection, which goes without saying");
        ProxyEnvironment env;
        test::LogCapture log;
        auto session = session_with({});
        EXPECT_EQ(fetch(*session, server.url("/m")), "direct");
        EXPECT_TRUE(log.messages().empty());
    }
    EXPECT_THAT(proxy.targets(), testing::ElementsAre(std::string(STORE) + "/m", server.url("/m")));
}

// The system's answers: asked once per scheme, host and port however many threads ask at once;
// each request and each redirect hop takes its own origin's route, also on a handle whose last
// request took another; each route logged once.
TEST(SessionProxy, TheSystemIsAskedOncePerOriginAndEachHopTakesItsRoute) {
    ProxyEnvironment env;
    TestProxy proxy;
    test::TestServer server;
    server.script("/m", {{200, "direct"}});
    server.script("/to-store", {{302, "", {{"Location", std::string(STORE) + "/moved"}}}});
    server.start();
    std::mutex mutex;
    std::map<std::string, int> asked;
    const auto system = [&](const std::string& url) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // as a script takes its time
        std::lock_guard lock(mutex);
        ++asked[url];
        // The store through the proxy, the rest direct by an exception of the settings.
        return url.starts_with(STORE) ? Answer{Answer::Kind::Proxy, proxy.url(), true, {}}
                                      : Answer{Answer::Kind::Direct, {}, true, {}};
    };
    test::LogCapture log;
    auto session = session_with({}, system);

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 7; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const bool proxied = (t + i) % 2 == 0;
                const auto body = fetch(*session, proxied ? std::string(STORE) + "/m" : server.url("/m"));
                wrong += body != (proxied ? std::string("proxied ") + STORE + "/m" : "direct");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(fetch(*session, server.url("/to-store")), std::string("proxied ") + STORE + "/moved");

    const auto direct_origin = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(asked, (std::map<std::string, int>{{std::string(STORE) + "/", 1}, {direct_origin + "/", 1}}));
    const auto messages = log.messages();
    EXPECT_EQ(
        std::count(messages.begin(), messages.end(), std::string("Proxy para ") + STORE + ": " + proxy.url()),
        1);
    EXPECT_EQ(
        std::count(messages.begin(), messages.end(), "Proxy para " + direct_origin + ": conexao direta"), 1);
    EXPECT_EQ(server.count("/m"), 35u);
}

// A system whose automatic configuration fails: its trouble is one warning, its answer (here the
// proxy set by hand for one host, none for the rest) is taken, and no request fails for it.
TEST(SessionProxy, TroubleOfTheSystemIsOneWarningAndItsAnswerStands) {
    ProxyEnvironment env;
    TestProxy proxy;
    test::TestServer server;
    server.script("/m", {{200, "direct"}});
    server.start();
    std::atomic<bool> told{false};
    const auto system = [&](const std::string& url) {
        Answer answer;
        if (url.starts_with(STORE)) answer = {Answer::Kind::Proxy, proxy.url(), true, {}};
        if (!told.exchange(true))
            answer.trouble = "script de proxy (PAC) http://wpad/proxy.pac falhou: erro 12167";
        return answer;
    };
    test::LogCapture log;
    auto session = session_with({}, system);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fetch(*session, server.url("/m")), "direct");
        EXPECT_EQ(fetch(*session, std::string(STORE) + "/m"), std::string("proxied ") + STORE + "/m");
    }
    std::size_t warnings = 0;
    for (const auto& r : log.records()) warnings += r.level == LogLevel::Warning;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        "Proxy do sistema: script de proxy (PAC) http://wpad/proxy.pac falhou: erro 12167"));
}

// A proxy's credentials answer its 407 and never reach the log or an error text.
TEST(SessionProxy, CredentialsInTheAddressAnswerTheProxyAndStayOutOfEveryText) {
    ProxyEnvironment env;
    TestProxy proxy("aluno:s3nha");
    test::LogCapture log;
    const auto with = [&](const std::string& user) {
        return session_with(setting("http://" + user + "@" + proxy.address()));
    };
    EXPECT_EQ(fetch(*with("aluno:s3nha"), std::string(STORE) + "/m"), std::string("proxied ") + STORE + "/m");
    EXPECT_TRUE(log.has(LogLevel::Info, "Proxy: http://***@" + proxy.address() + " (PROXY)"));

    std::vector<std::string> failures;
    for (const auto& session :
         {with("aluno:errada"),
          session_with(setting("http://aluno:s3nha@127.0.0.1:" + std::to_string(test::closed_port())))}) {
        try {
            Request r;
            r.url = std::string(STORE) + "/m";
            session->get(r).raise_for_status();
            ADD_FAILURE() << "fetched";
        } catch (const NetworkError& e) {
            failures.emplace_back(e.what());
        }
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_THAT(failures[0], HasSubstr("HTTP 407"));
    for (const auto& text : failures) {
        EXPECT_THAT(text, Not(HasSubstr("s3nha")));
        EXPECT_THAT(text, Not(HasSubstr("errada")));
    }
    for (const auto& message : log.messages()) {
        EXPECT_THAT(message, Not(HasSubstr("s3nha")));
        EXPECT_THAT(message, Not(HasSubstr("errada")));
    }
}

// make_session cannot fail: a PROXY that is no proxy setting is logged, its credentials hidden,
// and the system's proxy taken.
TEST(SessionProxy, AProxySettingOfAnotherKindLeavesTheSystemsProxy) {
    ProxyEnvironment env;
    test::TestServer server;
    server.script("/m", {{200, "direct"}});
    server.start();
    for (const nlohmann::json& value :
         {nlohmann::json(3128), nlohmann::json("socks5://aluno:s3nha@proxy:1080")}) {
        test::ScopedConfig config({{"PROXY", value}});
        test::LogCapture log;
        EXPECT_EQ(proxy_setting(), ProxySetting{});
        auto session = make_session();
        EXPECT_EQ(fetch(*session, server.url("/m")), "direct");
        const auto messages = log.messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_THAT(messages.front(), testing::StartsWith("Configuracao PROXY invalida: "));
        EXPECT_THAT(messages.front(), testing::EndsWith(": usando o proxy do sistema"));
        for (const auto& m : messages) EXPECT_THAT(m, Not(HasSubstr("s3nha")));
    }
}

}  // namespace
}  // namespace lorv
