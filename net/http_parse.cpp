/*
 * Turns a transfer's settings into the text of a GET request and reads the response head back into
 * fields, without touching a socket. RunRequest sends what BuildRequest returns, then passes all
 * bytes received so far to ParseResponseHead, again from the start while the head is unfinished,
 * so the parser keeps no state and accepts a head cut at any point. The location of a redirect
 * goes to ApplyRedirect, which changes the host and path for the next BuildRequest.
 */
#include "net/http_parse.h"

#include <cstring>

#include "net/http_results.h"

namespace oxt::net {

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because a plain char may be signed, and a byte from 0x80
        // up would then spread its sign bits over the group.
        const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 | unsigned(std::uint8_t(bytes[i + 1])) << 8 |
                           unsigned(std::uint8_t(bytes[i + 2]));
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes stay zero: "Ma" gives v = 0x4D6100 and the text "TWE=".
        unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string BuildResourcePath(std::string_view folder, std::string_view file) {
    while (!folder.empty() && (folder.front() == '\\' || folder.front() == '/')) folder.remove_prefix(1);
    std::string path(folder);
    // BuildRequest writes the "/" before the path, so an empty folder adds none here: "\docs" and
    // "a.bin" give "docs/a.bin", "\" and "a.bin" give "a.bin".
    if (!path.empty() && path.back() != '/') path += '/';
    path += file;
    return path;
}

std::string BuildRequest(const RequestForm& f) {
    // HttpTransfer keeps a direct connection after a successful range request, hence HTTP/1.1 and
    // Keep-Alive for ranges only.
    const char* version = f.range ? " HTTP/1.1" : " HTTP/1.0";
    // A server on another port than 80 is named with it, or a proxy would
    // ask port 80 and a server of several sites could not tell ours.
    const std::string authority =
        f.port == 80 || f.port == 0 ? f.host : f.host + ":" + std::to_string(f.port);
    std::string r;
    if (f.viaProxy)
        r = "GET http://" + authority + "/" + f.path + version + "\r\nHost: " + authority + "\r\n";
    else
        r = "GET /" + f.path + version + "\r\nHost: " + authority + "\r\n";
    if (f.range)
        r += "Connection: Keep-Alive\r\nRange: bytes=" + std::to_string(f.rangeStart) + "-" +
             std::to_string(f.rangeStart + f.rangeLength) + "\r\n";
    if (f.viaProxy && !f.proxyUser.empty())
        r += "Proxy-Authorization: Basic " + Base64Encode(f.proxyUser + ":" + f.proxyPassword) + "\r\n";
    if (!f.user.empty()) r += "Authorization: Basic " + Base64Encode(f.user + ":" + f.password) + "\r\n";
    r += "Accept: */*\r\n\r\n";
    return r;
}

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

ResponseHead ParseResponseHead(std::string_view b) {
    ResponseHead h;
    h.startsWithHttp = b.size() >= 4 && b.substr(0, 4) == "HTTP";

    // A refusing status: "HTTP/" in any case, then the first digit of the
    // code at offset 9.
    if (b.size() >= 10 && EqualNoCase(b.substr(0, 5), "HTTP/") && b[9] == '4') {
        // With 10 or 11 bytes the code is still cut short and counts as kHttpClientError; a parse
        // with more bytes tells 401, 403 and 407 apart.
        const std::string_view code = b.size() >= 12 ? b.substr(9, 3) : std::string_view();
        h.statusResult = code == "401" || code == "403" || code == "407" ? kHttpAuthRefused : kHttpClientError;
    }
    if (!h.startsWithHttp) return h;

    // The head ends after the first blank line: CR LF CR LF, else LF LF.
    std::size_t end = b.find("\r\n\r\n");
    if (end != std::string_view::npos) {
        h.headLength = end + 4;
    } else if ((end = b.find("\n\n")) != std::string_view::npos) {
        h.headLength = end + 2;
    }
    h.headComplete = h.headLength > 0;
    const std::string_view head = h.headComplete ? b.substr(0, h.headLength) : b;

    if (h.headComplete) {
        // "Content-Length: " matched from its end, in exact case, so
        // "content-length: " counts too.
        const std::size_t at = head.find("ength: ");
        if (at != std::string_view::npos) {
            std::int64_t value = 0;
            std::size_t digits = 0;
            // The 7 skips "ength: " itself. The limit test leaves room for value * 10 + 9, and
            // once value is INT64_MAX further digits leave it there.
            for (std::size_t i = at + 7; i < head.size() && digits < 31 && head[i] >= '0' && head[i] <= '9';
                 ++i, ++digits) {
                // Past any real length: kept at the largest value.
                if (value <= (INT64_MAX - 9) / 10) value = value * 10 + (head[i] - '0');
                else value = INT64_MAX;
            }
            h.hasContentLength = digits > 0;
            h.contentLength = value;
        }
    }

    if (h.statusResult == 0 && b.size() > 4) {
        std::size_t lineEnd = head.find("\r\n");
        if (lineEnd == std::string_view::npos) lineEnd = head.size();
        // Searched in the first line only, so a 302 in a later header or the body makes no
        // redirect.
        const std::size_t code = head.substr(0, lineEnd).find("302");
        if (code != std::string_view::npos) {
            // "ocation: " so that "Location" and "location" both match.
            const std::size_t at = head.find("ocation: ", code);
            if (at != std::string_view::npos) {
                std::string_view target = head.substr(at + 9);
                const std::size_t lf = target.find('\n');
                // The CR before this LF stays on the text; ApplyRedirect drops it from the end of
                // the path.
                if (lf != std::string_view::npos) target = target.substr(0, lf);
                if (target.size() > kMaxHostLength) {
                    h.locationTooLong = true;
                } else {
                    const std::size_t scheme = target.find("http://");
                    if (scheme != std::string_view::npos) target = target.substr(scheme + 7);
                    h.location.assign(target);
                }
                // Set for an overlong location too, since RunRequest looks at locationTooLong only
                // inside its redirect branch.
                h.redirect = true;
            }
        }
    }
    return h;
}

bool ApplyRedirect(std::string_view location, std::string& host, std::string& path) {
    std::size_t slashes = 0;
    for (char c : location) slashes += c == '/';
    // Working on copies leaves the caller's host and path untouched when the length check fails.
    // One "/" replaces the host alone; with more, "example.com/a/b" gives host "example.com" and
    // path "a/b".
    std::string newHost = host, newPath = path;
    const std::size_t first = location.find('/');
    if (slashes == 1) {
        newHost.assign(location.substr(0, first));
    } else if (slashes > 1) {
        newHost.assign(location.substr(0, first));
        if (location.back() == '/')
            newPath = std::string(location.substr(first + 1)) + path;
        else
            newPath.assign(location.substr(first + 1));
    }
    if (!newPath.empty() && newPath.back() == '\r') newPath.pop_back();
    if (newHost.size() > kMaxHostLength || newPath.size() > kMaxPathLength) return false;
    host = std::move(newHost);
    path = std::move(newPath);
    return true;
}

}  // namespace oxt::net
