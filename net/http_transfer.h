// Fetches one resource with a single GET request and stores the response
// body in a local file, over the connections of socket_connection.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/http_parse.h"
#include "net/http_results.h"
#include "net/socket_connection.h"

namespace oxt::net {

// rangeStart -1 asks for the whole resource; otherwise bytes rangeStart to
// rangeStart + rangeLength on a kept HTTP/1.1 connection, the whole response
// (head included) going to the file. Port 0 is 80. Returns a kHttp... result.
int HttpTransfer(std::string_view host, std::int32_t port, std::string_view user, std::string_view password,
                 std::string_view folder, std::string_view file, std::int32_t rangeStart, std::int32_t rangeLength,
                 std::string_view outputPath, TransferCallback callback, bool useProxy, std::string_view proxyHost,
                 std::int32_t proxyPort, std::string_view proxyUser, std::string_view proxyPassword);

// The connection kept after a direct range request, closed by NetCleanup.
bool HasKeptConnection();
void CloseKeptConnection();

}  // namespace oxt::net
