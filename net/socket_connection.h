// TCP connections for the user interface thread. Every wait sleeps in poll()
// for a short while and, between polls, runs one round of the front-end's
// events (PumpOneMessage) and the caller's callback, which can cancel a
// waiting receive. No second thread is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace oxt::net {

// Progress and cancel: (bytes in this piece, total length or 0 when
// unknown); non-zero goes on, zero cancels.
using TransferCallback = std::function<int(std::int64_t piece, std::int64_t total)>;

// One round of the front-end's pending events. The default does nothing.
using PumpFunction = std::function<void()>;
void SetPumpOneMessage(PumpFunction pump);
void PumpOneMessage();

// How long a receive (and a connect or a blocked send) waits for the socket.
constexpr int kReceiveTimeoutMs = 120000;
// The sleep of one wait step in poll(); the pump and callback run between.
constexpr int kPollStepMs = 50;
// Tests shorten the waits; 0 or less restores kReceiveTimeoutMs.
void SetReceiveTimeoutForTests(int ms);
int ReceiveTimeout();

struct SocketConnection {
    SocketConnection() = default;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;
    ~SocketConnection();  // closes the socket when one was created

    std::string host;     // as given, then the canonical name once resolved
    std::int32_t port = 0;
    int socket = -1;
    bool socketCreated = false;
    std::int32_t connecting = 0;  // -1 while a connect is pending
    std::int32_t lastError = 0;   // errno of the last event, -1 after a time-out
    bool writable = false;
    bool readable = false;
    bool closed = false;  // the peer hung up, or a receive timed out
    TransferCallback callback;
};

// Start-up and clean-up bracket each network operation. Clean-up also
// closes the HTTP client's kept connection.
bool NetStartup();
void NetCleanup();

// Resolves `host` (a name, or a numeric IPv4 or IPv6 address, which is
// connected to directly) and connects to `port`; null on any failure.
std::unique_ptr<SocketConnection> OpenConnection(std::string_view host, std::int32_t port);
// Closes the socket and frees the connection; null is allowed.
void CloseConnection(std::unique_ptr<SocketConnection>& connection);

constexpr std::int64_t kSendFailed = -1;
// The count sent (all of it), or kSendFailed.
std::int64_t SendData(SocketConnection& connection, const void* data, std::size_t length);

constexpr std::int64_t kReceiveFailed = -1;     // socket error or time-out
constexpr std::int64_t kReceiveCancelled = -2;  // the callback answered 0
// The count received (0 at the end of the data), kReceiveFailed or
// kReceiveCancelled.
std::int64_t ReceiveData(SocketConnection& connection, void* buffer, std::size_t size);

}  // namespace oxt::net
