// The HTTP client's reading of a response head, and the redirect rules over
// what it found, on hostile bytes. The head is read as the client reads it:
// from the first piece, then from ever longer prefixes as more arrives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t n = size < oxt::net::kPieceSize ? size : oxt::net::kPieceSize;; n += oxt::net::kPieceSize) {
        if (n > size) n = size;
        const oxt::net::ResponseHead head = oxt::net::ParseResponseHead(bytes.substr(0, n));
        if (head.headLength > n || (head.headComplete && head.headLength == 0) || head.contentLength < 0)
            std::abort();
        if (head.redirect && !head.locationTooLong) {
            if (head.location.size() > oxt::net::kMaxHostLength) std::abort();
            std::string host = "h.example", path(size % 256, 'p');
            if (oxt::net::ApplyRedirect(head.location, host, path) &&
                (host.size() > oxt::net::kMaxHostLength || path.size() > oxt::net::kMaxPathLength))
                std::abort();
        }
        if (head.headComplete || n == size) break;
    }
    const std::string encoded = oxt::net::Base64Encode(bytes.substr(0, 256));
    if (encoded.size() % 4 != 0) std::abort();
    return 0;
}
