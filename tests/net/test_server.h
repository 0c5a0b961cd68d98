// The web server of the network tests (tests/net/http_server.py), started
// on 127.0.0.1 for a test suite and stopped after it.
#pragma once

#include <sys/types.h>

namespace oxt::test {

class TestServer {
public:
    // Starts the server and reads the port it listens on; 0 when it failed.
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace oxt::test
