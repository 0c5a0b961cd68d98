// Connections to the test server on 127.0.0.1: opening by name and by
// address, the end of the data, the receive time-out, cancelling through the
// callback and the front-end's pump between polls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/socket_connection.h"
#include "tests/net/test_server.h"

namespace oxt::net {
namespace {

// Exercises opening, sending, receiving and closing over real sockets, against one server process
// shared by the whole suite. Each test that talks to the server opens its own connection, sends a
// request, and checks the return codes together with the state left in the SocketConnection; where
// a whole reply is wanted, Fetch sends the request and drains it. The receive time-out and the
// message pump are set through free functions, not per connection, so SetUp and TearDown have to
// put them in place and take them back around each test.
class SocketConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        // The port is 0 when the server did not start. A fatal failure in SetUp makes gtest skip
        // the test body, so nothing below runs without a server.
        ASSERT_NE(port(), 0);
        SetReceiveTimeoutForTests(1000);
    }
    void TearDown() override {
        SetReceiveTimeoutForTests(0);
        // A test's pump captures a local counter by reference, which is gone once the test body
        // ends, so the pump must not outlive the test.
        SetPumpOneMessage(nullptr);
    }
    static int port() { return server_->port(); }

    // Sends a request for `path` and reads until the end of the data.
    static std::string Fetch(SocketConnection& c, const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_EQ(SendData(c, request.data(), request.size()), std::int64_t(request.size()));
        std::string got;
        char buf[512];
        for (;;) {
            const std::int64_t n = ReceiveData(c, buf, sizeof buf);
            EXPECT_GE(n, 0);
            // EXPECT_GE only records a failure and goes on, so this break is what ends the loop,
            // both for the end of the data (0) and for a negative failure code.
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        return got;
    }

    static inline std::unique_ptr<test::TestServer> server_;
};

TEST_F(SocketConnectionTest, OpensByNameAndByAddress) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto c = OpenConnection(host, port());
        ASSERT_NE(c, nullptr) << host;
        EXPECT_TRUE(c->socketCreated);
        EXPECT_EQ(c->connecting, 0);
        EXPECT_EQ(c->lastError, 0);
        const std::string got = Fetch(*c, "/echo");
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // starts-with check.
        EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << host;
        EXPECT_NE(got.find("GET /echo HTTP/1.0"), std::string::npos) << host;
        CloseConnection(c);
        // The owning pointer is passed by reference, and closing leaves it null.
        EXPECT_EQ(c, nullptr);
    }
}

// A numeric address is connected to directly: neither an IPv6 address nor
// an IPv4 address without a reverse name needs one.
TEST_F(SocketConnectionTest, NumericAddressesNeedNoReverseName) {
    for (const char* address : {"127.0.0.2", "::1"}) {
        // Only where the server could listen there too.
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* ai = nullptr;
        ASSERT_EQ(::getaddrinfo(address, std::to_string(port()).c_str(), &hints, &ai), 0);
        const int probe = ::socket(ai->ai_family, SOCK_STREAM, 0);
        // Connecting with a plain socket first tells whether the server can be reached at this
        // address at all. On a machine without an IPv6 loopback the case is then passed over
        // instead of failing.
        const bool listening = probe >= 0 && ::connect(probe, ai->ai_addr, ai->ai_addrlen) == 0;
        char name[NI_MAXHOST];
        // NI_NAMEREQD makes the look-up fail when there is no name, where it would otherwise
        // succeed with the address as text.
        const bool reverseName =
            ::getnameinfo(ai->ai_addr, ai->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0;
        if (probe >= 0) ::close(probe);
        ::freeaddrinfo(ai);
        if (!listening) continue;
        if (std::string(address) == "127.0.0.2") {
            EXPECT_FALSE(reverseName) << "the case needs an address without a name";
        }
        auto c = OpenConnection(address, port());
        ASSERT_NE(c, nullptr) << address;
        EXPECT_EQ(c->host, address);
        EXPECT_NE(Fetch(*c, "/echo").find("GET /echo HTTP/1.0"), std::string::npos) << address;
    }
}

TEST_F(SocketConnectionTest, RefusesWhatCannotBeReached) {
    // The ports lie just outside what TCP can address: 0 is no port to connect to, and 70000 is
    // above 65535 and would turn into 4464 if cut to 16 bits.
    const struct {
        const char* host;
        int port;
    } cases[] = {
        {"", 80},
        {"no-such-host.invalid", 80},
        {"127.0.0.1", 0},
        {"127.0.0.1", 70000},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenConnection(c.host, c.port), nullptr) << c.host << ":" << c.port;
    // Port 1 (tcpmux) has no listener here: the connect is refused.
    EXPECT_EQ(OpenConnection("127.0.0.1", 1), nullptr);
}

TEST_F(SocketConnectionTest, AfterTheServerClosedReceivesReturnZeroAtOnce) {
    auto c = OpenConnection("127.0.0.1", port());
    ASSERT_NE(c, nullptr);
    const std::string got = Fetch(*c, "/nolen/3000");
    // The status line and the blank line take 19 characters, so 3019 are expected. No length
    // header is among them: only the server's close marks the end.
    EXPECT_EQ(got.size(), std::string("HTTP/1.0 200 OK\r\n\r\n").size() + 3000);
    EXPECT_TRUE(c->closed);
    char buf[16];
    // Asked twice because the end of the data has to be a lasting state, not something reported
    // once.
    EXPECT_EQ(ReceiveData(*c, buf, sizeof buf), 0);
    EXPECT_EQ(ReceiveData(*c, buf, sizeof buf), 0);
}

TEST_F(SocketConnectionTest, ASilentServerTimesOutAndThePumpRunsMeanwhile) {
    int pumped = 0;
    SetPumpOneMessage([&] { ++pumped; });
    auto c = OpenConnection("127.0.0.1", port());
    ASSERT_NE(c, nullptr);
    const std::string request = "GET /silent HTTP/1.0\r\n\r\n";
    ASSERT_EQ(SendData(*c, request.data(), request.size()), std::int64_t(request.size()));
    char buf[64];
    EXPECT_EQ(ReceiveData(*c, buf, sizeof buf), kReceiveFailed);
    EXPECT_EQ(c->lastError, -1);
    EXPECT_TRUE(c->closed);
    // More than one call shows that the wait is split into several polls with the pump run between
    // them.
    EXPECT_GT(pumped, 1);
}

TEST_F(SocketConnectionTest, TheCallbackCancelsAWaitingReceive) {
    auto c = OpenConnection("127.0.0.1", port());
    ASSERT_NE(c, nullptr);
    const std::string request = "GET /silent HTTP/1.0\r\n\r\n";
    ASSERT_EQ(SendData(*c, request.data(), request.size()), std::int64_t(request.size()));
    int calls = 0;
    c->callback = [&](std::int64_t piece, std::int64_t total) {
        EXPECT_EQ(piece, 0);
        EXPECT_EQ(total, 0);
        // Nonzero lets the receive go on and 0 cancels it: calls one and two return 1, the third
        // returns 0, hence exactly three calls.
        return ++calls < 3 ? 1 : 0;
    };
    char buf[64];
    EXPECT_EQ(ReceiveData(*c, buf, sizeof buf), kReceiveCancelled);
    EXPECT_EQ(calls, 3);
}

// Only a socket the connection created is closed with it.
TEST_F(SocketConnectionTest, ClosingLeavesADescriptorItDidNotCreate) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        auto c = std::make_unique<SocketConnection>();
        // socketCreated keeps its default here, so closing must leave the pipe's read end open.
        // The second block relies on that, as it uses the same descriptor again.
        c->socket = fds[0];
        CloseConnection(c);
    }
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    {
        auto c = std::make_unique<SocketConnection>();
        c->socket = fds[0];
        c->socketCreated = true;
        CloseConnection(c);
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[1]);
}

TEST_F(SocketConnectionTest, ConnectionsOpenBetweenStartUpAndCleanUp) {
    // The second round shows that the network can be started again after a clean-up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(NetStartup());
        auto c = OpenConnection("127.0.0.1", port());
        ASSERT_NE(c, nullptr);
        EXPECT_NE(Fetch(*c, "/echo").find("GET /echo"), std::string::npos);
        CloseConnection(c);
        NetCleanup();
    }
}

}  // namespace
}  // namespace oxt::net
