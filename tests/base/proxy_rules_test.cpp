#include "base/proxy_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lorv {
namespace {

TEST(WebOrigin, IsTheSchemeHostAndPortInLowerCase) {
    const struct {
        const char* url;
        std::optional<WebOrigin> origin;
        const char* text;
    } cases[] = {
        {"http://Store.Example/a/b?c#d", WebOrigin{"http", "store.example", 80}, "http://store.example"},
        {"HTTPS://store.example", WebOrigin{"https", "store.example", 443}, "https://store.example"},
        {"https://store.example:8443/x", WebOrigin{"https", "store.example", 8443},
         "https://store.example:8443"},
        {"http://store.example:443/", WebOrigin{"http", "store.example", 443}, "http://store.example:443"},
        {"http://user:p%40ss@store.example:81/", WebOrigin{"http", "store.example", 81},
         "http://store.example:81"},
        {"http://[::1]:8080/m", WebOrigin{"http", "[::1]", 8080}, "http://[::1]:8080"},
        {"http://store.example:/x", WebOrigin{"http", "store.example", 80}, "http://store.example"},
        {"ftp://store.example/", std::nullopt, ""},
        {"store.example/x", std::nullopt, ""},
        {"http:///x", std::nullopt, ""},
        {"http://store.example:0/", std::nullopt, ""},
        {"http://store.example:65536/", std::nullopt, ""},
        {"http://store.example:8o/", std::nullopt, ""},
        {"http://[::1/", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto origin = web_origin(c.url);
        EXPECT_EQ(origin, c.origin) << c.url;
        if (origin) {
            EXPECT_EQ(origin->text(), c.text) << c.url;
        }
    }
}

TEST(ProxySetting, IsTheSystemsNoneOrOneHttpProxy) {
    using Kind = ProxySetting::Kind;
    const struct {
        const char* text;
        std::optional<ProxySetting> setting;
    } cases[] = {
        {"", ProxySetting{Kind::System, ""}},
        {"none", ProxySetting{Kind::None, ""}},
        {"NONE", ProxySetting{Kind::None, ""}},
        {"http://127.0.0.1:3128", ProxySetting{Kind::Url, "http://127.0.0.1:3128"}},
        {"HTTP://Proxy.Escola.example:8080/", ProxySetting{Kind::Url, "http://proxy.escola.example:8080"}},
        {"http://proxy.example", ProxySetting{Kind::Url, "http://proxy.example:80"}},
        {"http://aluno:s3nha@proxy.example:3128",
         ProxySetting{Kind::Url, "http://aluno:s3nha@proxy.example:3128"}},
        {"http://aluno@proxy.example:3128", ProxySetting{Kind::Url, "http://aluno@proxy.example:3128"}},
        {"http://[::1]:3128", ProxySetting{Kind::Url, "http://[::1]:3128"}},
        {"system", std::nullopt},
        {" none", std::nullopt},
        {"proxy.example:3128", std::nullopt},
        {"https://proxy.example:3128", std::nullopt},
        {"socks5://proxy.example:1080", std::nullopt},
        {"http://", std::nullopt},
        {"http://proxy.example:", std::nullopt},
        {"http://proxy.example:99999", std::nullopt},
        {"http://proxy.example:3128/path", std::nullopt},
        {"http://proxy example:3128", std::nullopt},
        {"http://@proxy.example:3128", std::nullopt},
        {"http://a b@proxy.example:3128", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProxySetting::parse(c.text), c.setting) << '"' << c.text << '"';
}

TEST(HideProxyCredentials, LeavesNeitherUserNorPassword) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"http://aluno:s3nha@proxy.example:3128", "http://***@proxy.example:3128"},
        {"http://aluno@proxy.example:3128/", "http://***@proxy.example:3128/"},
        {"http://a:b@c@proxy.example:3128", "http://***@proxy.example:3128"},
        {"aluno:s3nha@proxy.example", "***@proxy.example"},
        {"ftp://x:y@proxy.example/a@b", "ftp://***@proxy.example/a@b"},
        {"http://proxy.example:3128", "http://proxy.example:3128"},
        {"http://proxy.example/a@b", "http://proxy.example/a@b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hide_proxy_credentials(c.text), c.shown) << c.text;
}

// The proxy server lists of Windows' Internet settings ("Use a proxy server", "Advanced"), and of
// WinHTTP's answer for an address.
TEST(WindowsProxyFor, PicksTheSchemesEntryElseTheOneForEverySchemeElseNone) {
    const struct {
        const char* list;
        const char* scheme;
        std::optional<std::string> proxy;
    } cases[] = {
        {"proxy.example:8080", "http", "http://proxy.example:8080"},
        {"proxy.example:8080", "https", "http://proxy.example:8080"},
        {"proxy.example", "http", "http://proxy.example:80"},
        {"http://proxy.example:8080/", "https", "http://proxy.example:8080"},
        {"http=a.example:1;https=b.example:2;ftp=c.example:3", "http", "http://a.example:1"},
        {"http=a.example:1;https=b.example:2;ftp=c.example:3", "https", "http://b.example:2"},
        {"HTTPS=B.example:2", "https", "http://b.example:2"},
        {"http=a.example:1", "https", std::nullopt},
        {"ftp=c.example:3;socks=d.example:1080", "http", std::nullopt},
        {"https=b.example:2;all.example:3", "http", "http://all.example:3"},
        {"all.example:3;https=b.example:2", "https", "http://b.example:2"},
        {"http=a.example:1 https=b.example:2", "https", "http://b.example:2"},
        {"a.example:1;b.example:2", "http", "http://a.example:1"},
        {"a.example:1;DIRECT", "http", "http://a.example:1"},
        {"DIRECT", "https", std::nullopt},
        {"direct;a.example:1", "http", std::nullopt},
        {"http=http://a.example:1", "http", "http://a.example:1"},
        {"socks://d.example:1080;e.example:8", "http", "http://e.example:8"},
        {"https=https://b.example:2", "https", std::nullopt},
        {"[::1]:3128", "http", "http://[::1]:3128"},
        {"http=;https=b.example:2", "http", std::nullopt},
        {"proxy!.example:1", "http", std::nullopt},
        {"a.example b.example:2", "http", "http://a.example:80"},
        {"a.example:99999", "http", std::nullopt},
        {"", "http", std::nullopt},
        {" ; ", "http", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_proxy_for(c.list, c.scheme), c.proxy) << c.list << " " << c.scheme;
}

TEST(WindowsBypasses, LocalNamesWildcardsPortsSchemesAndTheMachineItself) {
    const struct {
        const char* list;
        const char* url;
        bool direct;
    } cases[] = {
        {"<local>", "http://intranet/x", true},
        {"<local>", "http://store.example/x", false},
        {"<local>", "http://10.0.0.1/x", false},
        {"*.corp.example", "http://files.corp.example/", true},
        {"*.corp.example", "http://FILES.Corp.Example/", true},
        {"*.corp.example", "http://corp.example/", false},
        {".corp.example", "http://files.corp.example/", true},
        {"corp.example", "http://corp.example/", true},
        {"corp.example", "http://files.corp.example/", false},
        {"10.*", "http://10.1.2.3:8080/", true},
        {"10.*", "http://110.1.2.3/", false},
        {"*store*", "https://my-store-cdn.example/", true},
        {"*", "https://anything.example/", true},
        {"store.example:8080", "http://store.example:8080/", true},
        {"store.example:8080", "http://store.example/", false},
        {"https://store.example", "https://store.example/", true},
        {"https://store.example", "http://store.example/", false},
        {"a.example; b.example ,c.example\td.example", "http://c.example/", true},
        {"a.example; b.example ,c.example\td.example", "http://d.example/", true},
        {"a.example;<local>;*.corp.example", "http://e.example/", false},
        {"[fd00::1]", "http://[fd00::1]:8080/", true},
        {"[fd00::1]:80", "http://[fd00::1]:8080/", false},
        // The machine itself is never sent to the proxy, unless the list says "<-loopback>".
        {"", "http://127.0.0.1:8080/", true},
        {"", "http://localhost/", true},
        {"", "http://127.1.2.3/", true},
        {"", "http://[::1]/", true},
        {"", "http://127.0.0.1.example/", false},
        {"<-loopback>", "http://127.0.0.1:8080/", false},
        {"<-loopback>;127.0.0.1", "http://127.0.0.1/", true},
        {"", "http://store.example/", false},
    };
    for (const auto& c : cases) {
        const auto origin = web_origin(c.url);
        ASSERT_TRUE(origin) << c.url;
        EXPECT_EQ(windows_bypasses(c.list, *origin), c.direct) << '"' << c.list << "\" " << c.url;
    }
}

}  // namespace
}  // namespace lorv
