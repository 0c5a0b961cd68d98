#include "net/socket_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/http_transfer.h"

namespace oxt::net {

namespace {

PumpFunction& Pump() {
    static PumpFunction pump;
    return pump;
}

int& TimeoutSetting() {
    static int ms = kReceiveTimeoutMs;
    return ms;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(left);
}

// One wait step: sleeps in poll() for at most a step, then turns what
// poll() saw into the connection's flags.
void PollStep(SocketConnection& c, short events, int maxMs) {
    pollfd p{};
    p.fd = c.socket;
    p.events = events;
    const int wait = maxMs < kPollStepMs ? maxMs : kPollStepMs;
    const int n = ::poll(&p, 1, wait);
    if (n < 0) {
        if (errno != EINTR) {
            c.lastError = errno;
            c.closed = true;
        }
        return;
    }
    if (n == 0) return;
    if (p.revents & POLLIN) c.readable = true;
    if (p.revents & POLLOUT) c.writable = true;
    if (p.revents & (POLLERR | POLLNVAL)) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(c.socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        c.lastError = err != 0 ? err : EIO;
        c.closed = true;
    } else if (p.revents & POLLHUP) {
        // The peer hung up; what it sent before is still there for recv().
        c.closed = true;
    }
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseSocket(SocketConnection& c) {
    if (c.socketCreated) ::close(c.socket);
    c.socket = -1;
    c.socketCreated = false;
}

// Connects the connection's socket to one resolved address: a non-blocking
// connect, then wait steps until the socket turns writable (or fails) or
// the time-out passes.
bool ConnectTo(SocketConnection& c, const addrinfo& ai) {
    CloseSocket(c);
    c.writable = c.readable = c.closed = false;
    c.lastError = -1;
    c.socket = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (c.socket < 0) return false;
    c.socketCreated = true;
    if (!SetNonBlocking(c.socket)) return false;
    c.connecting = -1;
    if (::connect(c.socket, ai.ai_addr, ai.ai_addrlen) == 0) {
        c.connecting = 0;
        c.lastError = 0;
        return true;
    }
    if (errno != EINPROGRESS) {
        c.lastError = errno;
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReceiveTimeout());
    c.lastError = 0;
    while (!c.writable && !c.closed) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            c.lastError = -1;
            return false;
        }
        PollStep(c, POLLOUT, left);
        PumpOneMessage();
    }
    // A failed connect shows as an error event (PollStep has then taken the
    // socket's pending error) or, on some systems, only in SO_ERROR.
    int err = c.lastError;
    if (err == 0) {
        socklen_t len = sizeof err;
        if (::getsockopt(c.socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err == 0 && c.closed) err = ECONNREFUSED;
    c.connecting = 0;
    c.lastError = err;
    c.writable = false;
    c.closed = false;
    return err == 0;
}

}  // namespace

void SetPumpOneMessage(PumpFunction pump) { Pump() = std::move(pump); }

void PumpOneMessage() {
    if (Pump()) Pump()();
}

void SetReceiveTimeoutForTests(int ms) { TimeoutSetting() = ms > 0 ? ms : kReceiveTimeoutMs; }
int ReceiveTimeout() { return TimeoutSetting(); }

SocketConnection::~SocketConnection() { CloseSocket(*this); }

bool NetStartup() { return true; }

void NetCleanup() { CloseKeptConnection(); }

std::unique_ptr<SocketConnection> OpenConnection(std::string_view host, std::int32_t port) {
    auto c = std::make_unique<SocketConnection>();
    c->host.assign(host);
    c->port = port;
    if (c->host.empty() || port <= 0 || port > 65535) return nullptr;
    c->lastError = -1;

    // A numeric address is connected to directly; a name is looked up (both
    // families). The reverse name of an address is not needed to reach it.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    in6_addr probe6{};
    in_addr probe4{};
    const bool numeric = ::inet_pton(AF_INET, c->host.c_str(), &probe4) == 1 ||
                         ::inet_pton(AF_INET6, c->host.c_str(), &probe6) == 1;
    if (numeric) hints.ai_flags = AI_NUMERICHOST;
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    if (::getaddrinfo(c->host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return nullptr;
    if (!numeric && list->ai_canonname != nullptr && list->ai_canonname[0] != '\0')
        c->host = list->ai_canonname;

    bool connected = false;
    for (const addrinfo* ai = list; ai != nullptr && !connected; ai = ai->ai_next)
        connected = ConnectTo(*c, *ai);
    ::freeaddrinfo(list);
    if (!connected) return nullptr;
    return c;
}

void CloseConnection(std::unique_ptr<SocketConnection>& connection) { connection.reset(); }

std::int64_t SendData(SocketConnection& c, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    std::size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReceiveTimeout());
    while (sent < length) {
        const ssize_t n = ::send(c.socket, p + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.writable = false;
            while (!c.writable && !c.closed) {
                const int left = MillisecondsLeft(deadline);
                if (left == 0) {
                    c.lastError = -1;
                    return kSendFailed;
                }
                PollStep(c, POLLOUT, left);
                PumpOneMessage();
            }
            if (c.closed && !c.writable) return kSendFailed;
            continue;
        }
        c.lastError = n < 0 ? errno : EPIPE;
        return kSendFailed;
    }
    return std::int64_t(sent);
}

std::int64_t ReceiveData(SocketConnection& c, void* buffer, std::size_t size) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReceiveTimeout());
    for (;;) {
        while (!c.closed && !c.readable) {
            const int left = MillisecondsLeft(deadline);
            if (left == 0) {
                // The time-out closes the connection for good.
                c.closed = true;
                c.lastError = -1;
                break;
            }
            PollStep(c, POLLIN, left);
            PumpOneMessage();
            if (c.callback && c.callback(0, 0) == 0) return kReceiveCancelled;
        }
        if (c.lastError != 0) return kReceiveFailed;
        c.readable = false;
        const ssize_t n = ::recv(c.socket, buffer, size, 0);
        if (n == 0 && size > 0) c.closed = true;  // the peer's end of the data
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (c.closed) return 0;
            continue;  // a spurious wake-up: wait again
        }
        c.lastError = errno;
        return kReceiveFailed;
    }
}

}  // namespace oxt::net
