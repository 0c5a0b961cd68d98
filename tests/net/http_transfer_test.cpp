// HttpTransfer against the test server on 127.0.0.1: bodies with and
// without a length, statuses, redirects, authentication, the proxy form,
// cancelling, time-outs, broken connections and the kept range connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "net/http_transfer.h"
#include "tests/net/test_server.h"
#include "tests/support/scripted_host.h"

namespace oxt::net {
namespace {

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i % 251);
    return s;
}

class HttpTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ASSERT_NE(port(), 0);
        SetReceiveTimeoutForTests(1000);
        ASSERT_TRUE(NetStartup());
    }
    void TearDown() override {
        NetCleanup();
        SetReceiveTimeoutForTests(0);
    }
    static int port() { return server_->port(); }
    // The Host of a request to the test server: its name and port.
    static std::string At(const std::string& host) { return host + ":" + std::to_string(port()); }
    std::string out() const { return (dir_ / "out.bin").string(); }
    std::string body() const { return test::ReadFile(out()); }
    bool hasOutput() const { return std::filesystem::exists(out()); }

    // A direct transfer of /`path` from 127.0.0.1.
    int Get(const std::string& path, TransferCallback callback = nullptr, const std::string& user = "",
            const std::string& password = "") {
        return HttpTransfer("127.0.0.1", port(), user, password, "", path, -1, 0, out(), std::move(callback), false,
                            "", 0, "", "");
    }

    static inline std::unique_ptr<test::TestServer> server_;
    test::TempDir dir_;
};

std::string EchoOf(const std::string& requestLine, const std::string& host, const std::string& more = "") {
    return requestLine + "\r\nHost: " + host + "\r\n" + more + "Accept: */*\r\n\r\n";
}

TEST_F(HttpTransferTest, StoresTheBody) {
    const struct {
        std::string path;
        std::string body;
    } cases[] = {
        // With a length the transfer ends at it; the server keeps the
        // connection open, so waiting for its close would time out.
        {"len/10", Pattern(10)},
        {"len/20000", Pattern(20000)},
        {"len/0", ""},  // an announced 0 ends at once, too
        // Without one, everything until the server closes.
        {"nolen/10", Pattern(10)},
        {"nolen/50000", Pattern(50000)},
        // Bytes past the length are not stored, and the transfer ends.
        {"long/10/4000", Pattern(10)},
        {"long/5000/9000", Pattern(5000)},
        // A head that does not fit the first piece.
        {"bighead/12000", "after a big head\n"},
        // A head arriving in small pieces, the first shorter than "HTTP".
        {"trickle", "hello"},
        // Other statuses than 302 and 4xx are stored as body.
        {"moved", "moved body\n"},
        {"broken", "status body\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(out());
        EXPECT_EQ(Get(c.path), kHttpOk) << c.path;
        EXPECT_EQ(body(), c.body) << c.path;
    }
}

TEST_F(HttpTransferTest, TheRequestAsTheServerSawIt) {
    const struct {
        std::string folder, file, requestLine;
    } cases[] = {
        {"", "echo", "GET /echo HTTP/1.0"},
        {"echo", "x.txt", "GET /echo/x.txt HTTP/1.0"},
        {"//\\echo", "x.txt", "GET /echo/x.txt HTTP/1.0"},
        {"\\echo/sub/", "x.txt", "GET /echo/sub/x.txt HTTP/1.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpTransfer("127.0.0.1", port(), "", "", c.folder, c.file, -1, 0, out(), nullptr, false, "", 0,
                               "", ""),
                  kHttpOk)
            << c.folder;
        EXPECT_EQ(body(), EchoOf(c.requestLine, At("127.0.0.1"))) << c.folder;
    }
}

TEST_F(HttpTransferTest, StatusesThatEndTheTransfer) {
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {"missing", kHttpClientError},
        {"gone", kHttpClientError},
        {"no-such-case", kHttpClientError},
        {"auth", kHttpAuthRefused},
        {"forbidden", kHttpAuthRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.path), c.result) << c.path;
        EXPECT_FALSE(hasOutput()) << c.path;
    }
}

TEST_F(HttpTransferTest, BasicAuthentication) {
    EXPECT_EQ(Get("auth", nullptr, "user", "wrong"), kHttpAuthRefused);
    ASSERT_EQ(Get("auth", nullptr, "user", "s3cret"), kHttpOk);
    EXPECT_EQ(body(), EchoOf("GET /auth HTTP/1.0", At("127.0.0.1"), "Authorization: Basic dXNlcjpzM2NyZXQ=\r\n"));
}

TEST_F(HttpTransferTest, Redirects) {
    const struct {
        std::string path;
        std::string request;  // what the second host saw
    } cases[] = {
        // To another host: a new connection and the path of the Location.
        {"hop", EchoOf("GET /echo/of/hop.txt HTTP/1.0", At("localhost"))},
        // A host and a single "/": the old path.
        {"slash", EchoOf("GET /slash HTTP/1.0", At("localhost"))},
        // A Location ending in "/" (lines ended by LF alone): before the old path.
        {"base", EchoOf("GET /base/base HTTP/1.0", At("localhost"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.path), kHttpOk) << c.path;
        EXPECT_EQ(body(), c.request) << c.path;
    }
}

TEST_F(HttpTransferTest, RedirectsThatAreRefused) {
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {"loop", kHttpTooManyRedirects},
        {"longloc", kHttpTextTooLong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.path), c.result) << c.path;
        EXPECT_FALSE(hasOutput()) << c.path;
    }
}

TEST_F(HttpTransferTest, TextsTooLongAreRefusedNotCut) {
    const std::string longText(190, 'u');
    const struct {
        std::string host, user, file;
    } cases[] = {
        {"127.0.0.1", longText, "echo"},
        {"127.0.0.1", "u", "echo/" + std::string(251, 'f')},
        {std::string(256, 'h'), "", "echo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpTransfer(c.host, port(), c.user, "p", "", c.file, -1, 0, out(), nullptr, false, "", 0, "", ""),
                  kHttpTextTooLong);
        EXPECT_FALSE(hasOutput());
    }
    // 189 characters with the colon still fit.
    EXPECT_EQ(Get("echo", nullptr, std::string(100, 'u'), std::string(88, 'p')), kHttpOk);
}

TEST_F(HttpTransferTest, BrokenAndSilentServers) {
    const struct {
        std::string path;
        int result;
        std::string body;
    } cases[] = {
        // A server that closes mid-body: what came is kept, and the end of
        // the data ends the transfer.
        {"cut/3000", kHttpOk, Pattern(3000)},
        // A reset connection fails the receive.
        {"reset/3000", kHttpReceiveFailed, ""},
        // One that never answers runs into the receive time-out.
        {"silent", kHttpReceiveFailed, ""},
        // A head without an end is refused at its bound.
        {"endless/200000", kHttpHeadTooLarge, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(out());
        EXPECT_EQ(Get(c.path), c.result) << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(body(), c.body) << c.path;
        }
    }
    EXPECT_EQ(HttpTransfer("127.0.0.1", 1, "", "", "", "echo", -1, 0, out(), nullptr, false, "", 0, "", ""),
              kHttpConnectFailed);
}

TEST_F(HttpTransferTest, TheCallbackSeesPiecesAndCancels) {
    // Progress: every piece with the length, the waits with (0, 0).
    std::int64_t seen = 0;
    int waits = 0;
    ASSERT_EQ(Get("len/20000",
                  [&](std::int64_t piece, std::int64_t total) {
                      if (piece == 0) {
                          EXPECT_EQ(total, 0);
                          ++waits;
                      } else {
                          EXPECT_EQ(total, 20000);
                          seen += piece;
                      }
                      return 1;
                  }),
              kHttpOk);
    EXPECT_GT(waits, 0);
    EXPECT_EQ(seen, std::int64_t(20000 + std::string("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n").size()));

    // A body that stalls after its first 1000 bytes, cancelled once they
    // are in (as a piece, then while waiting for more): the part is kept.
    const std::int64_t stalled =
        std::int64_t(std::string("HTTP/1.0 200 OK\r\nContent-Length: 10000\r\n\r\n").size()) + 1000;
    for (const bool inWait : {false, true}) {
        std::filesystem::remove(out());
        std::int64_t got = 0;
        EXPECT_EQ(Get("stall/1000",
                      [&](std::int64_t piece, std::int64_t) {
                          got += piece;
                          if (got < stalled) return 1;
                          return inWait && piece > 0 ? 1 : 0;
                      }),
                  kHttpCancelled)
            << inWait;
        EXPECT_EQ(body(), Pattern(1000)) << inWait;
    }
}

TEST_F(HttpTransferTest, RangesOnAKeptConnection) {
    ASSERT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "range", 0, 99, out(), nullptr, false, "", 0, "", ""),
              kHttpOk);
    const std::string first = body();
    EXPECT_TRUE(HasKeptConnection());
    ASSERT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "range", 100, 99, out(), nullptr, false, "", 0, "", ""),
              kHttpOk);
    const std::string second = body();
    // The whole response, head included, goes to the file.
    ASSERT_EQ(first.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
    ASSERT_EQ(second.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
    const std::string conn1 = first.substr(first.find("conn="));
    const std::string conn2 = second.substr(second.find("conn="));
    EXPECT_EQ(conn1.substr(conn1.find(' ')), " bytes=0-99");
    EXPECT_EQ(conn2.substr(conn2.find(' ')), " bytes=100-199");
    // Both on the same connection.
    EXPECT_EQ(conn1.substr(0, conn1.find(' ')), conn2.substr(0, conn2.find(' ')));
    NetCleanup();
    EXPECT_FALSE(HasKeptConnection());
}

TEST_F(HttpTransferTest, ThroughTheProxy) {
    // The full URL goes to the proxy (the test server), with the proxy's
    // credentials; the origin host is never looked up.
    ASSERT_EQ(HttpTransfer("origin.invalid", 0, "", "", "echo", "f.txt", -1, 0, out(), nullptr, true, "127.0.0.1",
                           port(), "puser", "ppass"),
              kHttpOk);
    EXPECT_EQ(body(), EchoOf("GET http://origin.invalid/echo/f.txt HTTP/1.0", "origin.invalid",
                             "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=\r\n"));
    // Without a proxy user, or with a wrong one, the proxy refuses.
    std::filesystem::remove(out());
    EXPECT_EQ(HttpTransfer("origin.invalid", 0, "", "", "", "echo", -1, 0, out(), nullptr, true, "127.0.0.1", port(),
                           "", ""),
              kHttpAuthRefused);
    EXPECT_EQ(HttpTransfer("origin.invalid", 0, "", "", "", "echo", -1, 0, out(), nullptr, true, "127.0.0.1", port(),
                           "puser", "nope"),
              kHttpAuthRefused);
    EXPECT_FALSE(hasOutput());
    // Proxy credentials are never sent to a server reached directly.
    ASSERT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "echo", -1, 0, out(), nullptr, false, "127.0.0.1", port(),
                           "puser", "ppass"),
              kHttpOk);
    EXPECT_EQ(body(), EchoOf("GET /echo HTTP/1.0", At("127.0.0.1")));
    // A range through the proxy does not keep its connection.
    EXPECT_EQ(HttpTransfer("origin.invalid", 0, "", "", "", "range", 0, 9, out(), nullptr, true, "127.0.0.1", port(),
                           "puser", "ppass"),
              kHttpOk);
    EXPECT_FALSE(HasKeptConnection());
}

TEST_F(HttpTransferTest, ThroughTinyproxyWithBasicAuthentication) {
    // A proxy of the kind people run, between us and the test server.
    test::TinyProxy proxy("puser", "ppass");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    ASSERT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "len/70000", -1, 0, out(), nullptr, true, "127.0.0.1",
                           proxy.port(), "puser", "ppass"),
              kHttpOk);
    EXPECT_TRUE(body() == Pattern(70000));
    // It answers 407 to a request without the credentials or with wrong ones.
    for (const char* password : {"", "wrong"}) {
        std::filesystem::remove(out());
        EXPECT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "len/10", -1, 0, out(), nullptr, true, "127.0.0.1",
                               proxy.port(), *password ? "puser" : "", password),
                  kHttpAuthRefused)
            << password;
        EXPECT_FALSE(hasOutput());
    }
    // A status of the server comes through the proxy as it is.
    EXPECT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "missing", -1, 0, out(), nullptr, true, "127.0.0.1",
                           proxy.port(), "puser", "ppass"),
              kHttpClientError);
}

TEST_F(HttpTransferTest, AnOutputFileThatCannotBeCreated) {
    EXPECT_EQ(HttpTransfer("127.0.0.1", port(), "", "", "", "len/10", -1, 0, (dir_ / "no/such/folder").string(),
                           nullptr, false, "", 0, "", ""),
              kHttpCreateFailed);
}

}  // namespace
}  // namespace oxt::net
