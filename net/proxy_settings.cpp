#include "net/proxy_settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/bytes.h"

namespace oxt::net {

namespace {

// The system keeps the proxy server in a value read into 256 bytes with
// its final NUL; a longer text cannot be read at all.
constexpr std::size_t kProxyServerCapacity = 256;

// The number after the port's ":" as the C library reads a decimal: blanks,
// a sign, digits up to the first other character; out of range it stops at
// the int32 limits.
std::int32_t CDecimal(std::string_view text) {
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

// %XY escapes decoded; a "%" that starts no escape stays as it is.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The length of a URL scheme followed by "://" at the start of `text`, 0
// when there is none.
std::size_t SchemeLength(std::string_view text) {
    std::size_t n = 0;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0])) return 0;
    while (n < text.size() &&
           (letter(text[n]) || (text[n] >= '0' && text[n] <= '9') || text[n] == '+' || text[n] == '-' ||
            text[n] == '.'))
        ++n;
    return text.substr(n, 3) == "://" ? n : 0;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A host as the bypass list compares it: without the brackets of an IPv6
// address or a final ".".
std::string_view BareHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host;
}

// A bypass entry without the ":port" after it.
std::string_view EntryHost(std::string_view entry) {
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find(']');
        return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
    }
    const std::size_t colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
        entry = entry.substr(0, colon);  // one ":" is a port; more make an IPv6 address
    return entry;
}

std::optional<std::string> Variable(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

ProxyAddress ParseProxyServer(std::string_view text) {
    static constexpr std::string_view kHttp = "http=";
    std::string_view taken = text;
    const std::size_t http = text.find(kHttp);
    if (text.find(';') != std::string_view::npos) {
        if (http == std::string_view::npos) return {};
        taken = text.substr(http + kHttp.size());
        taken = taken.substr(0, taken.find(';'));
    } else if (http != std::string_view::npos) {
        taken = text.substr(http + kHttp.size());
    }
    ProxyAddress address;
    const std::size_t colon = taken.rfind(':');
    if (colon != std::string_view::npos) {
        address.port = CDecimal(taken.substr(colon + 1));
        taken = taken.substr(0, colon);
    }
    address.host = std::string(taken);
    return address;
}

std::optional<SystemProxyValues> PresentProxyVariable(std::string_view value) {
    value = Trim(value);
    if (value.empty()) return std::nullopt;
    SystemProxyValues values;
    values.proxyEnable = 1;
    std::string server;
    const std::size_t scheme = SchemeLength(value);
    const bool list = value.find(';') != std::string_view::npos || value.find('=') != std::string_view::npos;
    if (scheme == 0 && list && value.find('@') == std::string_view::npos) {
        // The system's own per-protocol form; one with credentials in it is
        // an address, so that they never end up in the host.
        server = std::string(value);
    } else {
        if (scheme != 0 && !SameText(value.substr(0, scheme), "http")) return std::nullopt;
        std::string_view authority = value.substr(scheme == 0 ? 0 : scheme + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            const std::size_t colon = userInfo.find(':');
            values.user = PercentDecode(userInfo.substr(0, colon));
            if (colon != std::string_view::npos) values.password = PercentDecode(userInfo.substr(colon + 1));
            authority = authority.substr(at + 1);
        }
        server = std::string(authority);
        if (scheme != 0) {
            // An http URL without a port, or with an empty one, means 80.
            const std::size_t close = server.rfind(']');
            const std::size_t colon = server.rfind(':');
            const bool hasPort = colon != std::string::npos && (close == std::string::npos || colon > close);
            if (!hasPort) server += ":80";
            else if (colon + 1 == server.size()) server += "80";
        }
    }
    if (server.size() < kProxyServerCapacity) values.proxyServer = std::move(server);
    return values;
}

void ReadSystemProxy(ProxySettings& settings) {
    settings = ProxySettings();
    if (const auto bypass = Variable("no_proxy", "NO_PROXY")) settings.bypassList = *bypass;
    const auto variable = Variable("http_proxy", "HTTP_PROXY");
    if (!variable) return;
    const auto values = PresentProxyVariable(*variable);
    if (!values) return;
    if (values->proxyEnable != 0) settings.useProxy = 1;
    if (settings.useProxy != 1) return;
    if (values->proxyServer) {
        ProxyAddress address = ParseProxyServer(*values->proxyServer);
        settings.proxyHost = std::move(address.host);
        settings.proxyPort = address.port;
    }
    settings.proxyUser = values->user;
    settings.proxyPassword = values->password;
}

bool ProxyBypassed(const ProxySettings& settings, std::string_view host) {
    const std::string_view target = BareHost(Trim(host));
    std::string_view list = settings.bypassList;
    while (!list.empty()) {
        const std::size_t end = list.find_first_of(", \t");
        std::string_view entry = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        entry = BareHost(EntryHost(entry));
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty() || target.empty()) continue;
        if (SameText(target, entry)) return true;
        if (target.size() > entry.size() && target[target.size() - entry.size() - 1] == '.' &&
            SameText(target.substr(target.size() - entry.size()), entry))
            return true;
    }
    return false;
}

}  // namespace oxt::net
