// The proxy settings: the system's proxy server text split into host and
// port, the proxy variables of the environment read as the system's values,
// the hosts that bypass the proxy, and the password kept off the disk.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "engine/state.h"
#include "net/proxy_settings.h"
#include "tests/support/user_folders.h"

namespace oxt::net {
namespace {

using test::UserFolders;

// Every test starts without any proxy variable of the machine's own.
class Proxy : public ::testing::Test {
protected:
    UserFolders user;
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) user.Unset(name);
    }
    ProxySettings Read() {
        ProxySettings settings;
        // Whatever was there before is reset first.
        settings.useProxy = 7;
        settings.proxyPort = 99;
        settings.proxyHost = "stale";
        settings.proxyUser = "stale-user";
        settings.proxyPassword = "stale-password";
        settings.bypassList = "stale.example";
        ReadSystemProxy(settings);
        return settings;
    }
};

struct ServerCase {
    const char* text;
    const char* host;
    std::int32_t port;
};

// The system's ProxyServer texts and what they give.
const ServerCase kServerCases[] = {
    {"proxy:3128", "proxy", 3128},
    {"http=web:3128;ftp=files:21", "web", 3128},
    {"ftp=files:21;http=web:3128", "web", 3128},
    {"ftp=files:21;http=web:3128;", "web", 3128},
    {"ftp=files:21;gopher=g:70", "", 0},      // a list without an http entry
    {"http=;ftp=files:21", "", 0},
    {"http=a:1;http=b:2", "a", 1},             // the first http entry
    {"proxy", "proxy", 0},                      // no port
    {"proxy:", "proxy", 0},
    {"http=web:8080", "web", 8080},             // one entry, no list
    {"http=web", "web", 0},
    {"ftp=files:21", "ftp=files", 21},          // not a list, no http entry: the whole text
    {"xhttp=web:81", "web", 81},                // "http=" found inside a longer name
    {"a:b:8080", "a:b", 8080},                  // the last ":" starts the port
    {"[::1]:3128", "[::1]", 3128},
    {"proxy: 8080", "proxy", 8080},             // the C library skips blanks,
    {"proxy:+8080", "proxy", 8080},             // takes a sign,
    {"proxy:-1", "proxy", -1},
    {"proxy:80abc", "proxy", 80},               // stops at the first non-digit
    {"proxy:abc", "proxy", 0},                  // and reads 0 without digits
    {"proxy:0x50", "proxy", 0},                 // decimal only
    {"proxy:99999999999", "proxy", INT32_MAX},  // and stops at the limits
    {"proxy:-99999999999", "proxy", INT32_MIN},
};

TEST(ProxyServerText, GivesHostAndPort) {
    for (const ServerCase& c : kServerCases) {
        const ProxyAddress got = ParseProxyServer(c.text);
        EXPECT_EQ(got.host, c.host) << c.text;
        EXPECT_EQ(got.port, c.port) << c.text;
    }
    EXPECT_EQ(ParseProxyServer(""), ProxyAddress{});
}

TEST_F(Proxy, EnvironmentTextGoesThroughTheSameParser) {
    for (const ServerCase& c : kServerCases) {
        user.Set("http_proxy", c.text);
        const ProxySettings got = Read();
        EXPECT_EQ(got.useProxy, 1) << c.text;  // set even when the text names no host
        EXPECT_EQ(got.proxyHost, c.host) << c.text;
        EXPECT_EQ(got.proxyPort, c.port) << c.text;
        EXPECT_EQ(got.proxyUser, "") << c.text;
        EXPECT_EQ(got.proxyPassword, "") << c.text;
        EXPECT_EQ(got.bypassList, "") << c.text;
    }
}

TEST_F(Proxy, WithoutAProxyVariableEveryFieldIsAtItsStartValue) {
    struct Case {
        const char* what;
        const char* lower;  // null: unset
        const char* upper;
    } cases[] = {
        {"neither", nullptr, nullptr},
        {"both empty", "", ""},
        {"blank", "  ", nullptr},
        {"another scheme", "socks5://proxy:1080", nullptr},
        {"a TLS proxy", "https://proxy:443", nullptr},
    };
    for (const Case& c : cases) {
        c.lower ? user.Set("http_proxy", c.lower) : user.Unset("http_proxy");
        c.upper ? user.Set("HTTP_PROXY", c.upper) : user.Unset("HTTP_PROXY");
        const ProxySettings got = Read();
        EXPECT_EQ(got.useProxy, 0) << c.what;
        EXPECT_EQ(got.proxyPort, 0) << c.what;
        EXPECT_EQ(got.proxyHost, "") << c.what;
        EXPECT_EQ(got.proxyUser, "") << c.what;
        EXPECT_EQ(got.proxyPassword, "") << c.what;
        EXPECT_EQ(got.bypassList, "") << c.what;
    }
}

TEST_F(Proxy, LowerCaseVariableFirstThenUpperCase) {
    user.Set("HTTP_PROXY", "upper:2");
    EXPECT_EQ(Read().proxyHost, "upper");
    user.Set("http_proxy", "");  // empty counts as unset
    EXPECT_EQ(Read().proxyHost, "upper");
    user.Set("http_proxy", "lower:1");
    const ProxySettings got = Read();
    EXPECT_EQ(got.proxyHost, "lower");
    EXPECT_EQ(got.proxyPort, 1);
}

TEST_F(Proxy, AServerTextThatDoesNotFitIsNotReadButTheProxyStaysOn) {
    const std::string fits = std::string(250, 'h') + ":3128";  // 255 bytes and the NUL
    user.Set("http_proxy", fits);
    ProxySettings got = Read();
    EXPECT_EQ(got.proxyHost, std::string(250, 'h'));
    EXPECT_EQ(got.proxyPort, 3128);

    user.Set("http_proxy", fits + "0");
    got = Read();
    EXPECT_EQ(got.useProxy, 1);
    EXPECT_EQ(got.proxyHost, "");
    EXPECT_EQ(got.proxyPort, 0);
}

TEST_F(Proxy, UrlsGiveHostPortAndTheirDecodedCredentials) {
    struct Case {
        const char* value;
        const char* host;
        std::int32_t port;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://user:pass@host:3128/", "host", 3128, "user", "pass"},
        {"http://host:3128", "host", 3128, "", ""},
        {"HTTP://host:3128/path?query#part", "host", 3128, "", ""},
        {"  http://host:3128/\n", "host", 3128, "", ""},
        {"http://host/", "host", 80, "", ""},  // the URL's own default port
        {"http://host", "host", 80, "", ""},
        {"http://host:/", "host", 80, "", ""},
        {"http://10.0.0.1:8080/", "10.0.0.1", 8080, "", ""},
        {"http://[fe80::1]:3128/", "[fe80::1]", 3128, "", ""},
        {"http://[fe80::1]/", "[fe80::1]", 80, "", ""},
        {"http://us%40er:p%3Ass%2Fw%25rd@host:8080", "host", 8080, "us@er", "p:ss/w%rd"},
        {"http://user@host:3128", "host", 3128, "user", ""},
        {"http://user:@host:3128", "host", 3128, "user", ""},
        {"http://:secret@host:3128", "host", 3128, "", "secret"},
        {"http://a@b:c@host:1", "host", 1, "a@b", "c"},  // the last "@" ends the credentials
        {"http://p%zz:100%@host:1", "host", 1, "p%zz", "100%"},  // "%" that starts no escape
        {"http://user:pa%2@host:1", "host", 1, "user", "pa%2"},
        {"user:pass@host:3128", "host", 3128, "user", "pass"},  // no scheme
        {"user:p=ss;w@host:3128", "host", 3128, "user", "p=ss;w"},  // credentials, not a list
        {"host:3128/", "host", 3128, "", ""},
        {"host", "host", 0, "", ""},  // no scheme, no port: as the system's text
    };
    for (const Case& c : cases) {
        user.Set("http_proxy", c.value);
        const ProxySettings got = Read();
        EXPECT_EQ(got.useProxy, 1) << c.value;
        EXPECT_EQ(got.proxyHost, c.host) << c.value;
        EXPECT_EQ(got.proxyPort, c.port) << c.value;
        EXPECT_EQ(got.proxyUser, c.user) << c.value;
        EXPECT_EQ(got.proxyPassword, c.password) << c.value;
    }
}

TEST(ProxyVariable, IsPresentedAsTheSystemValues) {
    const auto url = PresentProxyVariable("http://me:pw@cache.example:3128/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->proxyEnable, 1);
    EXPECT_EQ(url->proxyServer, "cache.example:3128");
    EXPECT_EQ(url->user, "me");
    EXPECT_EQ(url->password, "pw");

    const auto list = PresentProxyVariable("http=web:3128;ftp=files:21");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->proxyServer, "http=web:3128;ftp=files:21");
    EXPECT_EQ(list->user, "");

    const auto tooLong = PresentProxyVariable("http://" + std::string(300, 'h') + ":1/");
    ASSERT_TRUE(tooLong.has_value());
    EXPECT_EQ(tooLong->proxyEnable, 1);
    EXPECT_FALSE(tooLong->proxyServer.has_value());

    EXPECT_FALSE(PresentProxyVariable("").has_value());
    EXPECT_FALSE(PresentProxyVariable("ftp://files:21").has_value());
}

TEST(ProxyBypass, MatchesExactHostsDomainsAndEverything) {
    struct Case {
        const char* list;
        const char* host;
        bool bypassed;
    } cases[] = {
        {"", "updates.example.com", false},
        {"updates.example.com", "updates.example.com", true},
        {"example.com", "updates.example.com", true},
        {"example.com", "example.com", true},
        {".example.com", "updates.example.com", true},
        {".example.com", "example.com", true},
        {"ample.com", "updates.example.com", false},  // only whole labels
        {"www.example.com", "example.com", false},
        {"updates.example.com", "example.com", false},
        {"*", "updates.example.com", true},
        {"*", "10.1.2.3", true},
        {"other.org, example.com", "updates.example.com", true},
        {"other.org,localhost", "updates.example.com", false},
        {"localhost 127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {",,  ,", "updates.example.com", false},
        {".", "updates.example.com", false},
        {"EXAMPLE.COM", "Updates.Example.Com", true},
        {"example.com.", "updates.example.com", true},
        {"example.com", "updates.example.com.", true},
        {"example.com:443", "updates.example.com", true},
        {"[::1]:80", "::1", true},
        {"::1", "[::1]", true},
        {"fe80::1", "fe80::2", false},
        {"*.example.com", "updates.example.com", false},  // "*" only stands alone
        {"example.com", "", false},
    };
    for (const Case& c : cases) {
        ProxySettings settings;
        settings.useProxy = 1;
        settings.bypassList = c.list;
        EXPECT_EQ(ProxyBypassed(settings, c.host), c.bypassed) << c.list << " / " << c.host;
        EXPECT_EQ(UsesProxy(settings, c.host), !c.bypassed) << c.list << " / " << c.host;
        settings.useProxy = 0;
        EXPECT_FALSE(UsesProxy(settings, c.host)) << c.list << " / " << c.host;
    }
}

TEST_F(Proxy, BypassListComesFromNoProxyThenNO_PROXY) {
    user.Set("http_proxy", "proxy:3128");
    user.Set("NO_PROXY", "upper.example");
    ProxySettings got = Read();
    EXPECT_EQ(got.bypassList, "upper.example");
    EXPECT_TRUE(ProxyBypassed(got, "www.upper.example"));
    user.Set("no_proxy", "lower.example");
    got = Read();
    EXPECT_EQ(got.bypassList, "lower.example");
    EXPECT_TRUE(ProxyBypassed(got, "lower.example"));
    EXPECT_FALSE(ProxyBypassed(got, "www.upper.example"));
    EXPECT_TRUE(UsesProxy(got, "updates.example.com"));
}

TEST_F(Proxy, PasswordIsNeverWrittenWithTheSettings) {
    const std::string password = "Pr0xy-s3cret-7731";
    user.Set("http_proxy", "http://alice:" + password + "@cache.example:3128/");
    test::ScriptedHost host;
    ResetEngineState(&host);
    ProxySettings proxy;
    ReadSystemProxy(proxy);
    ASSERT_EQ(proxy.proxyPassword, password);

    app::AppState state;
    state.executable = "/opt/oxtavel/bin/oxtavel";
    app::LoadSettings(state);
    app::SaveSettings(state);
    ResetEngineState(nullptr);

    const std::vector<std::string> files = test::ListFiles(user.dir().path());
    ASSERT_FALSE(files.empty());  // the store was written
    for (const std::string& file : files) {
        const std::string text = test::ReadFile(user.dir().path() / file);
        EXPECT_EQ(text.find(password), std::string::npos) << file;
        EXPECT_EQ(text.find("alice"), std::string::npos) << file;
    }
    EXPECT_EQ(proxy.proxyPassword, password);  // still in memory
}

}  // namespace
}  // namespace oxt::net
