// The HTTP proxy the update check goes through: taken from the user's
// environment at start-up, confirmed or changed in the Dialup Connection
// dialog before every network operation, and held in memory only. Nothing
// here is ever written to the settings store or to any log, so the proxy
// password never reaches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxt::net {

struct ProxySettings {
    std::int32_t useProxy = 0;  // non-zero: requests go through the proxy
    std::int32_t proxyPort = 0;
    std::string proxyHost;       // host name or dotted address
    std::string proxyUser;       // empty: no Basic proxy authentication
    std::string proxyPassword;   // in memory only
    // The hosts reached directly even with the proxy on (no_proxy), as the
    // environment gave them: names separated by commas or blanks.
    std::string bypassList;
};

struct ProxyAddress {
    std::string host;
    std::int32_t port = 0;
    bool operator==(const ProxyAddress&) const = default;
};

// Splits the system's proxy server text into host and port. A text with a
// ";" is a list of per-protocol entries ("http=web:80;ftp=files:21") of
// which only the "http=" one counts (none: empty host, port 0); otherwise
// the text after "http=", or the whole text. The port follows the last ":"
// and is read as a decimal number the way the C library does (leading
// blanks and a sign allowed, reading stops at the first other character,
// 0 when there is no number); without a ":" it is 0.
ProxyAddress ParseProxyServer(std::string_view text);

// The system's two proxy values as the environment gives them.
struct SystemProxyValues {
    std::int32_t proxyEnable = 0;
    // Absent when it cannot be read (its text fills 256 bytes or more).
    std::optional<std::string> proxyServer;
    std::string user;      // from the URL's user information, decoded
    std::string password;  // likewise
};

// Presents a proxy variable's value (http_proxy) as the system values:
// "http://user:pass@host:3128/", "user:pass@host:3128" and "host:3128" give
// ProxyEnable 1 and ProxyServer "host:3128" with the user and password
// percent-decoded; a per-protocol list ("http=web:80;ftp=files:21", or any
// text with a ";" or "=" but no "@") is the ProxyServer text as it stands. An http:// URL without a port names port
// 80. Nothing (no proxy) for an empty value or a URL of another scheme, a
// proxy this program cannot speak to.
std::optional<SystemProxyValues> PresentProxyVariable(std::string_view value);

// Fills `settings` from the environment: http_proxy, else HTTP_PROXY, read
// as the system's ProxyEnable and ProxyServer; no_proxy, else NO_PROXY, as
// the bypass list. Every field starts again from its start value; without a
// proxy variable they stay there.
void ReadSystemProxy(ProxySettings& settings);

// Whether a request to `host` goes direct although the proxy is on: the
// bypass list names it exactly, names a domain it lies in ("example.com"
// or ".example.com" covers www.example.com and example.com itself), or is
// "*". Case does not matter, nor a final "." on either side, nor a ":port"
// after an entry.
bool ProxyBypassed(const ProxySettings& settings, std::string_view host);

// Whether a request to `host` goes through the proxy.
inline bool UsesProxy(const ProxySettings& settings, std::string_view host) {
    return settings.useProxy != 0 && !ProxyBypassed(settings, host);
}

}  // namespace oxt::net
