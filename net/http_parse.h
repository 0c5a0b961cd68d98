// The HTTP client's reading and writing of texts, as pure functions over
// bytes: the request, the Basic credentials, the response head and the
// redirect rules. Every response is hostile: nothing here reads past the
// bytes it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oxt::net {

// Host and path each fit 255 characters; user, colon and password together
// fit 189 (their base64 form then fits 255).
constexpr std::size_t kMaxHostLength = 255;
constexpr std::size_t kMaxPathLength = 255;
constexpr std::size_t kMaxCredentialsLength = 189;
// One receive of the client.
constexpr std::size_t kPieceSize = 4096;
// A response head that has not ended within this many bytes is refused.
constexpr std::size_t kMaxHeadLength = 65536;

// Standard base64 (A-Z, a-z, 0-9, "+", "/"), "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

// The resource path: the folder without its leading "\" and "/", one "/"
// after it when it is not empty, then the file.
std::string BuildResourcePath(std::string_view folder, std::string_view file);

struct RequestForm {
    std::string host;
    std::int32_t port = 80;  // named after the host, in the URL and Host, unless 80
    std::string path;
    bool range = false;
    std::int64_t rangeStart = 0;
    std::int64_t rangeLength = 0;
    bool viaProxy = false;  // the full URL in the request line
    std::string proxyUser, proxyPassword;
    std::string user, password;
};
// The request text, every line ended by CR LF.
std::string BuildRequest(const RequestForm& form);

// What the head of a response says, read from the bytes received so far.
struct ResponseHead {
    bool startsWithHttp = false;  // "HTTP" in exact case: there is a head
    bool headComplete = false;    // its blank line was seen
    std::size_t headLength = 0;   // bytes of the head, blank line included
    bool hasContentLength = false;
    std::int64_t contentLength = 0;  // 0 when none was given
    int statusResult = 0;            // 2017, 2025 for a refusing 4xx, else 0
    bool redirect = false;           // a 302 with a Location
    std::string location;            // the Location text (without "http://")
    bool locationTooLong = false;    // longer than 255 characters
};
ResponseHead ParseResponseHead(std::string_view bytes);

// The host and path after a redirect to `location`, by the number of "/" in
// it. False, leaving both as they were, when the new host or path would not
// fit its 255 characters.
bool ApplyRedirect(std::string_view location, std::string& host, std::string& path);

}  // namespace oxt::net
