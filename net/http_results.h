// The results of HttpTransfer. They are shown to the user as error code
// numbers, so the values are fixed.
#pragma once

namespace oxt::net {

constexpr int kHttpOk = 0;                  // the body was stored
constexpr int kHttpSendFailed = 2002;       // sending the request failed
constexpr int kHttpReceiveFailed = 2003;    // a socket error or the receive time-out
constexpr int kHttpConnectFailed = 2004;    // no connection to the server or the proxy
constexpr int kHttpCreateFailed = 2013;     // the output file could not be created
constexpr int kHttpWriteFailed = 2014;      // writing the output file failed
constexpr int kHttpCancelled = 2015;        // cancelled through the callback
constexpr int kHttpClientError = 2017;      // a 4xx status other than 401, 403, 407
constexpr int kHttpRedirected = 2024;       // a 302: followed inside the client
constexpr int kHttpAuthRefused = 2025;      // 401, 403 or 407
// A host, path or credentials text (given, or set by a redirect) longer than
// its 255 (credentials: 189) characters: refused rather than cut.
constexpr int kHttpTextTooLong = 2026;
// More redirects in one transfer than kMaxRedirects.
constexpr int kHttpTooManyRedirects = 2027;
// A response head that does not end within kMaxHeadLength bytes.
constexpr int kHttpHeadTooLarge = 2028;

constexpr int kMaxRedirects = 10;

}  // namespace oxt::net
