// The HTTP client's texts: base64, the resource path, the request forms, the
// response head and the redirect rules, as pure functions.
#include <gtest/gtest.h>

#include <string>

#include "net/http_parse.h"
#include "net/http_results.h"

namespace oxt::net {
namespace {

// Base64Encode takes bytes, not C text: the last two rows give std::string an explicit length of 3
// so that zero bytes count as input. fb ff bf splits into the 6-bit groups 62, 63, 62, 63, which
// reaches the two non-alphanumeric characters as "+/+/". One leftover byte pads with "==", two
// with "=".
TEST(Base64, EncodesWithPaddingAndTheFullAlphabet) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"user:s3cret", "dXNlcjpzM2NyZXQ="},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
    // No line breaks however long.
    EXPECT_EQ(Base64Encode(std::string(300, 'a')).find('\n'), std::string::npos);
}

// Leading slashes of both kinds are dropped and inner backslashes become "/". The result has no
// leading slash because BuildRequest puts its own in front. A folder of nothing but slashes counts
// as empty, so "///" leaves just the file name.
TEST(ResourcePath, OneSlashBetweenFolderAndFile) {
    const struct {
        const char *folder, *file, *path;
    } cases[] = {
        {"", "f.txt", "f.txt"},
        {"dir", "f.txt", "dir/f.txt"},
        {"dir/", "f.txt", "dir/f.txt"},
        {"//\\\\/dir", "f.txt", "dir/f.txt"},
        {"\\a/b", "f.txt", "a/b/f.txt"},
        {"///", "f.txt", "f.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildResourcePath(c.folder, c.file), c.path) << c.folder;
}

// The whole text is compared, so header order, line ends and the closing blank line are all fixed
// by these cases.
TEST(Request, Forms) {
    RequestForm direct;
    direct.host = "updates.example";
    direct.path = "oxtavelversions/PC/UPDATER_VERSION.TXT";
    EXPECT_EQ(BuildRequest(direct),
              "GET /oxtavelversions/PC/UPDATER_VERSION.TXT HTTP/1.0\r\nHost: updates.example\r\n"
              "Accept: */*\r\n\r\n");

    // A range switches the request to HTTP/1.1 with Keep-Alive, so that the connection can serve
    // the next range.
    RequestForm range = direct;
    range.range = true;
    range.rangeStart = 100;
    // The last byte asked for is rangeStart + rangeLength, here 100 + 50 = 150, and HTTP counts
    // both ends. A caller wanting 100 bytes from 0 therefore passes 99.
    range.rangeLength = 50;
    range.user = "user";
    range.password = "s3cret";
    EXPECT_EQ(BuildRequest(range),
              "GET /oxtavelversions/PC/UPDATER_VERSION.TXT HTTP/1.1\r\nHost: updates.example\r\n"
              "Connection: Keep-Alive\r\nRange: bytes=100-150\r\n"
              "Authorization: Basic dXNlcjpzM2NyZXQ=\r\nAccept: */*\r\n\r\n");

    // Copied from direct, not range, so the form stays HTTP/1.0 and carries no Authorization of
    // its own.
    RequestForm proxy = direct;
    proxy.viaProxy = true;
    proxy.proxyUser = "puser";
    proxy.proxyPassword = "ppass";
    EXPECT_EQ(BuildRequest(proxy),
              "GET http://updates.example/oxtavelversions/PC/UPDATER_VERSION.TXT HTTP/1.0\r\n"
              "Host: updates.example\r\nProxy-Authorization: Basic cHVzZXI6cHBhc3M=\r\nAccept: */*\r\n\r\n");

    // A port other than 80 is part of the URL and of Host.
    RequestForm onPort = proxy;
    onPort.port = 8080;
    // An empty proxyUser alone drops the Proxy-Authorization header, although proxyPassword is
    // still set.
    onPort.proxyUser.clear();
    EXPECT_EQ(BuildRequest(onPort),
              "GET http://updates.example:8080/oxtavelversions/PC/UPDATER_VERSION.TXT HTTP/1.0\r\n"
              "Host: updates.example:8080\r\nAccept: */*\r\n\r\n");
    onPort.viaProxy = false;
    EXPECT_EQ(BuildRequest(onPort),
              "GET /oxtavelversions/PC/UPDATER_VERSION.TXT HTTP/1.0\r\nHost: updates.example:8080\r\n"
              "Accept: */*\r\n\r\n");

    // The proxy credentials go only to a proxy.
    RequestForm notProxy = proxy;
    notProxy.viaProxy = false;
    EXPECT_EQ(BuildRequest(notProxy).find("Proxy-Authorization"), std::string::npos);
}

// The class of the status decides: a first digit of 4 is enough for an error, with 401, 403 and
// 407 set apart as refused authentication. 0 means only that the status does not end the transfer,
// so 500, 301 and text that is no HTTP response give it too.
TEST(ResponseHead, Status) {
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 0},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", kHttpAuthRefused},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", kHttpAuthRefused},
        {"http/1.1 407 Proxy\r\n\r\n", kHttpAuthRefused},
        {"HTTP/1.0 404 Not Found\r\n\r\n", kHttpClientError},
        {"HTTP/1.0 410 Gone\r\n\r\n", kHttpClientError},
        {"HTTP/1.0 4", kHttpClientError},  // cut short: still a 4xx
        {"HTTP/1.0 500 Oops\r\n\r\n", 0},
        {"HTTP/1.0 301 Moved\r\n\r\n", 0},
        {"HTXP/1.0 404 Not Found\r\n\r\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseResponseHead(c.text).statusResult, c.result) << c.text;
}

// headLength counts the blank line and so is the offset of the body: 17 + 20 + 2 = 39 in the first
// row. Bare LF line ends work as well. Until the head is complete the lengths stay 0, since "12"
// could be the start of a longer number. A number too large for 64 bits is held at INT64_MAX
// instead of wrapping.
TEST(ResponseHead, HeadLengthAndContentLength) {
    const struct {
        std::string text;
        bool complete;
        std::size_t headLength;
        std::int64_t contentLength;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true, 39, 10},
        {"HTTP/1.0 200 OK\r\ncontent-length: 7\r\n\r\nbody", true, 38, 7},
        {"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", true, 35, 3},
        {"HTTP/1.0 200 OK\r\n\r\nContent-Length: 5\r\n", true, 19, 0},  // in the body: not a header
        {"HTTP/1.0 200 OK\r\nContent-Length: 12", false, 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999999\r\n\r\n", true, 63, INT64_MAX},
        {"not a response\r\n\r\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        const ResponseHead h = ParseResponseHead(c.text);
        EXPECT_EQ(h.headComplete, c.complete) << c.text;
        EXPECT_EQ(h.headLength, c.headLength) << c.text;
        EXPECT_EQ(h.contentLength, c.contentLength) << c.text;
    }
    // An announced 0 is told apart from none at all.
    EXPECT_TRUE(ParseResponseHead("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").hasContentLength);
    EXPECT_FALSE(ParseResponseHead("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n").hasContentLength);
    // A value without digits counts as no length, not as 0, which would end the transfer before
    // any body was stored.
    EXPECT_FALSE(ParseResponseHead("HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n").hasContentLength);
}

TEST(ResponseHead, Redirects) {
    const struct {
        std::string text;
        bool redirect;
        std::string location;
    } cases[] = {
        {"HTTP/1.0 302 Found\r\nLocation: http://other/a/b.txt\r\n\r\n", true, "other/a/b.txt\r"},
        {"HTTP/1.0 302 Found\r\nlocation: /rel\r\n\r\n", true, "/rel\r"},
        {"HTTP/1.0 302 Found\r\n\r\n", false, ""},
        {"HTTP/1.0 301 Moved\r\nLocation: http://other/\r\n\r\n", false, ""},
        {"HTTP/1.0 200 OK\r\nX: 302\r\nLocation: http://other/\r\n\r\n", false, ""},
    };
    for (const auto& c : cases) {
        const ResponseHead h = ParseResponseHead(c.text);
        EXPECT_EQ(h.redirect, c.redirect) << c.text;
        EXPECT_EQ(h.location, c.location) << c.text;
    }
    const ResponseHead tooLong =
        ParseResponseHead("HTTP/1.0 302 Found\r\nLocation: http://h/" + std::string(300, 'p') + "\r\n\r\n");
    // The redirect is still reported, so a caller must check locationTooLong before following it.
    EXPECT_TRUE(tooLong.redirect);
    EXPECT_TRUE(tooLong.locationTooLong);
}

// Text before the first "/" becomes the host, which is why "/rel/x" leaves it empty.
TEST(Redirect, HostAndPathBySlashes) {
    const struct {
        std::string location, host, path;
    } cases[] = {
        {"other\r", "old.example", "old/path.txt"},           // no "/": nothing changes
        {"other/\r", "other", "old/path.txt"},                // one "/": the path stays
        {"other/new/file.txt\r", "other", "new/file.txt"},    // the path after the host
        {"other/base/", "other", "base/old/path.txt"},        // ends in "/": before the old path
        {"/rel/x", "", "rel/x"},
    };
    for (const auto& c : cases) {
        // ApplyRedirect changes both strings in place, so each row starts from fresh ones.
        std::string host = "old.example", path = "old/path.txt";
        EXPECT_TRUE(ApplyRedirect(c.location, host, path)) << c.location;
        EXPECT_EQ(host, c.host) << c.location;
        EXPECT_EQ(path, c.path) << c.location;
    }
    // The joined path would be 100 + 1 + 200 = 301 characters. On refusal neither string changes,
    // not even the host, which would have fitted.
    std::string host = "h", path(200, 'p');
    EXPECT_FALSE(ApplyRedirect("other/" + std::string(100, 'b') + "/", host, path));
    EXPECT_EQ(host, "h");
    EXPECT_EQ(path.size(), 200u);
}

}  // namespace
}  // namespace oxt::net
