// The system's proxy on Windows: the user's Internet settings as the Internet options write
// them, read through WinHTTP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "windows_support.h"

namespace lorv::platform {
namespace {

using Kind = SystemProxyAnswer::Kind;

// The proxy variables libcurl reads, empty (so unset for it) for the life of the object.
class NoProxyVariables {
public:
    NoProxyVariables() {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            vars_.push_back(std::make_unique<test::ScopedEnv>(name, ""));
    }

private:
    std::vector<std::unique_ptr<test::ScopedEnv>> vars_;
};

test::InternetSettings by_hand(const std::string& proxy, const std::string& bypass = "") {
    test::InternetSettings settings;
    settings.proxy = proxy;
    settings.bypass = bypass;
    return settings;
}

struct Case {
    const char* url;
    Kind kind;
    const char* proxy;
};

// The answers, none with trouble; all given by proxy settings unless `configured` says not.
void expect_answers(SystemProxy& system, const std::vector<Case>& cases, bool configured = true) {
    for (const auto& c : cases) {
        const auto answer = system.for_url(c.url);
        EXPECT_EQ(answer.kind, c.kind) << c.url;
        EXPECT_EQ(answer.proxy, c.proxy) << c.url;
        EXPECT_EQ(answer.configured, configured) << c.url;
        EXPECT_EQ(answer.trouble, "") << c.url;
    }
}

TEST(SystemProxyWin32, TheProxySetByHandPerSchemeWithItsExceptions) {
    NoProxyVariables env;
    test::ScopedInternetSettings settings(
        by_hand("http=127.0.0.1:3128;https=proxy.example:3129", "<local>;*.corp.example"));
    SystemProxy system;
    expect_answers(system,
                   {
                       {"http://store.example/updater/index.json", Kind::Proxy, "http://127.0.0.1:3128"},
                       {"https://store.example:8443/", Kind::Proxy, "http://proxy.example:3129"},
                       {"http://intranet/", Kind::Direct, ""},
                       {"https://files.corp.example/", Kind::Direct, ""},
                       {"http://127.0.0.1:8080/", Kind::Direct, ""},  // the machine itself
                   });
}

TEST(SystemProxyWin32, OneProxyForEveryScheme) {
    NoProxyVariables env;
    test::ScopedInternetSettings settings(by_hand("proxy.example:8080"));
    SystemProxy system;
    expect_answers(system, {
                               {"http://store.example/", Kind::Proxy, "http://proxy.example:8080"},
                               {"https://store.example/", Kind::Proxy, "http://proxy.example:8080"},
                           });
}

// Windows' own default: detect the settings, which finds nothing here (no WPAD).
TEST(SystemProxyWin32, DetectionThatFindsNothingIsADirectConnectionWithoutTrouble) {
    NoProxyVariables env;
    test::InternetSettings detect;
    detect.auto_detect = true;
    test::ScopedInternetSettings settings(detect);
    SystemProxy system;
    expect_answers(
        system, {{"https://store.example/", Kind::Direct, ""}, {"http://store.example/", Kind::Direct, ""}},
        false);
}

// A script that cannot be fetched is told once, and the proxy set by hand serves, as on Windows.
TEST(SystemProxyWin32, AScriptThatCannotBeFetchedIsTroubleOnceThenTheProxySetByHand) {
    NoProxyVariables env;
    const std::string script = "http://127.0.0.1:9/proxy.pac";  // nothing listens there
    auto with_script = by_hand("proxy.example:8080");
    with_script.script_url = script;
    test::ScopedInternetSettings settings(with_script);
    SystemProxy system;
    const auto first = system.for_url("http://store.example/");
    EXPECT_EQ(first.kind, Kind::Proxy);
    EXPECT_EQ(first.proxy, "http://proxy.example:8080");
    EXPECT_EQ(first.trouble.rfind("script de proxy (PAC) " + script + " falhou: ", 0), 0u) << first.trouble;
    expect_answers(system, {{"https://other.example/", Kind::Proxy, "http://proxy.example:8080"}});
}

// The environment's variables come first, whatever letter case their names have: libcurl on
// Windows reads them so.
TEST(SystemProxyWin32, TheEnvironmentsVariablesComeFirst) {
    NoProxyVariables env;
    test::ScopedInternetSettings settings(by_hand("proxy.example:8080"));
    test::ScopedEnv variable("HTTPS_PROXY", "http://127.0.0.1:3128");
    SystemProxy system;
    expect_answers(system, {{"http://store.example/", Kind::Environment, ""}});
}

}  // namespace
}  // namespace lorv::platform
