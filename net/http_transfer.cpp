#include "net/http_transfer.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace oxt::net {

namespace {

std::unique_ptr<SocketConnection>& KeptConnection() {
    static std::unique_ptr<SocketConnection> kept;
    return kept;
}

// Writes all of `size` bytes; false on a short write.
bool WriteAll(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

int ReceiveResult(std::int64_t n) { return n == kReceiveCancelled ? kHttpCancelled : kHttpReceiveFailed; }

struct Request {
    RequestForm form;
    std::string outputPath;
    TransferCallback callback;
};

// One request and its response on `c`: the status, a redirect (which
// changes host and path), else the body into the output file.
int RunRequest(SocketConnection& c, Request& r) {
    c.callback = r.callback;
    const std::string text = BuildRequest(r.form);
    if (SendData(c, text.data(), text.size()) == kSendFailed) return kHttpSendFailed;

    // The first piece, and more while a head has begun (or may still begin:
    // a piece shorter than "HTTP") but not ended.
    std::vector<char> piece(kPieceSize);
    std::int64_t n = ReceiveData(c, piece.data(), piece.size());
    if (n < 0) return ReceiveResult(n);
    std::string first(piece.data(), std::size_t(n));
    ResponseHead head = ParseResponseHead(first);
    bool closedEarly = n == 0;
    const auto headPending = [&] {
        if (closedEarly) return false;
        if (first.size() < 4) return std::string_view("HTTP").substr(0, first.size()) == first;
        return head.startsWithHttp && !head.headComplete;
    };
    while (headPending()) {
        if (first.size() >= kMaxHeadLength) return kHttpHeadTooLarge;
        n = ReceiveData(c, piece.data(), piece.size());
        if (n < 0) return ReceiveResult(n);
        if (n == 0) closedEarly = true;
        first.append(piece.data(), std::size_t(n));
        head = ParseResponseHead(first);
    }

    if (head.statusResult != 0) return head.statusResult;
    if (head.redirect) {
        if (head.locationTooLong || !ApplyRedirect(head.location, r.form.host, r.form.path))
            return kHttpTextTooLong;
        return kHttpRedirected;
    }

    const int fd = ::open(r.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kHttpCreateFailed;
    const bool range = r.form.range;
    // Without a head (or one that never ended), everything is body.
    const std::size_t headLength = head.headComplete ? head.headLength : 0;
    // The bytes the file is complete at: the body, or in range mode the
    // head too; -1 until the server closes. An announced length of 0 ends
    // the transfer at once rather than waiting for the close.
    const std::int64_t wanted =
        head.hasContentLength ? (range ? std::int64_t(headLength) + head.contentLength : head.contentLength) : -1;
    int result = kHttpOk;
    std::int64_t total = 0;
    std::string_view data(first);
    if (!range) data.remove_prefix(headLength);
    std::int64_t received = std::int64_t(first.size());
    while (received > 0) {
        // Bytes past the announced length are not part of the resource.
        if (wanted >= 0 && std::int64_t(data.size()) > wanted - total) data = data.substr(0, std::size_t(wanted - total));
        if (!WriteAll(fd, data.data(), data.size())) {
            result = kHttpWriteFailed;
            break;
        }
        total += std::int64_t(data.size());
        if (r.callback && r.callback(received, range ? 0 : head.contentLength) == 0) {
            result = kHttpCancelled;
            break;
        }
        if (wanted >= 0 && total >= wanted) break;
        n = ReceiveData(c, piece.data(), piece.size());
        if (n < 0) {
            result = ReceiveResult(n);
            break;
        }
        received = n;
        data = std::string_view(piece.data(), std::size_t(n));
    }
    if (::close(fd) != 0 && result == kHttpOk) result = kHttpWriteFailed;
    return result;
}

}  // namespace

bool HasKeptConnection() { return KeptConnection() != nullptr; }
void CloseKeptConnection() { CloseConnection(KeptConnection()); }

int HttpTransfer(std::string_view host, std::int32_t port, std::string_view user, std::string_view password,
                 std::string_view folder, std::string_view file, std::int32_t rangeStart, std::int32_t rangeLength,
                 std::string_view outputPath, TransferCallback callback, bool useProxy, std::string_view proxyHost,
                 std::int32_t proxyPort, std::string_view proxyUser, std::string_view proxyPassword) {
    Request r;
    r.form.host.assign(host);
    r.form.port = port;
    r.form.path = BuildResourcePath(folder, file);
    r.form.range = rangeStart != -1;
    r.form.rangeStart = rangeStart;
    r.form.rangeLength = rangeLength;
    r.form.viaProxy = useProxy && !proxyHost.empty();
    r.form.user.assign(user);
    r.form.password.assign(password);
    r.form.proxyUser.assign(proxyUser);
    r.form.proxyPassword.assign(proxyPassword);
    r.outputPath.assign(outputPath);
    r.callback = std::move(callback);
    if (port == 0) port = 80;

    // What does not fit the request's buffers is refused, never cut.
    if (r.form.host.size() > kMaxHostLength || r.form.path.size() > kMaxPathLength ||
        (!user.empty() && user.size() + 1 + password.size() > kMaxCredentialsLength) ||
        (r.form.viaProxy && !proxyUser.empty() &&
         proxyUser.size() + 1 + proxyPassword.size() > kMaxCredentialsLength) ||
        (useProxy && proxyHost.size() > kMaxHostLength)) {
        CloseKeptConnection();
        return kHttpTextTooLong;
    }

    std::unique_ptr<SocketConnection>& c = KeptConnection();
    bool redirected = false;
    int redirects = 0;
    int result = kHttpOk;
    for (;;) {
        if (!c) {
            c = useProxy ? OpenConnection(proxyHost, proxyPort) : OpenConnection(r.form.host, port);
            if (!c) {
                result = kHttpConnectFailed;
                break;
            }
        }
        result = RunRequest(*c, r);
        c->callback = nullptr;
        if (result == kHttpOk && !useProxy && r.form.range) return result;  // the connection is kept
        CloseConnection(c);
        if (result != kHttpRedirected) break;
        redirected = true;
        if (++redirects > kMaxRedirects) {
            result = kHttpTooManyRedirects;
            break;
        }
    }
    if (redirected) CloseConnection(c);
    return result;
}

}  // namespace oxt::net
