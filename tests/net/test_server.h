// The web servers and the proxy of the network tests, started on 127.0.0.1
// for a test suite and stopped after it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace oxt::test {

class TestServer {
public:
    // Starts tests/net/http_server.py and reads the port it listens on; 0
    // when it failed.
    TestServer();
    // Starts the Python script `script` (a path below the source folder)
    // with `arguments`; it prints its port on its first line.
    TestServer(const std::string& script, const std::vector<std::string>& arguments);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Runs the signing tool (oxtavel-sign at `tool`) with `args`, which are
// shell words; its first output line, or "<failed>" when it failed.
std::string RunSignTool(const std::string& tool, const std::string& args);

// tinyproxy on 127.0.0.1, asking for Basic authentication as `user` with
// `password`; its port is 0 when it could not be started.
class TinyProxy {
public:
    TinyProxy(const std::string& user, const std::string& password);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string folder_;
};

}  // namespace oxt::test
