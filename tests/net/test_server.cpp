/*
 * Runs helper processes for the network tests and finds out which port each one listens on.
 * TestServer puts a script's standard output on a pipe and reads the port from its first line;
 * TinyProxy picks a free port itself, writes it into a configuration file and polls by connecting.
 * Both start their child through Spawn and end it through Stop in the destructor, and a port left
 * at 0 tells the caller that the start failed.
 */
#include "tests/net/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace oxt::test {
namespace {

// Spawns argv[0] with its standard output on a pipe; the read end, or -1.
int Spawn(std::vector<std::string> args, pid_t& pid, bool captureOutput) {
    int out[2] = {-1, -1};
    if (captureOutput && ::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
    }
    std::vector<char*> argv;
    // The pointers lead into args, which is held by value and so outlives the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copy of the write end, or a read would never see the end of the
    // data when the child exits without printing a line.
    if (captureOutput) ::close(out[1]);
    if (rc != 0) {
        pid = -1;
        if (captureOutput) ::close(out[0]);
        return -1;
    }
    // Without a pipe, success is 0, so callers test for a negative result.
    return captureOutput ? out[0] : 0;
}

void Stop(pid_t pid) {
    // kill treats 0 and negative numbers as process groups or as every process, so the -1 of a
    // child that never started must not reach it.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port on 127.0.0.1 that nothing listens on at this moment.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port, and getsockname then tells which one it took.
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

std::string RunSignTool(const std::string& tool, const std::string& args) {
    const std::string command = "'" + tool + "' " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<failed>";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    std::string out = got ? line : "";
    // fgets keeps the line feed, which callers should not see.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "<failed>";
}

TestServer::TestServer() : TestServer("tests/net/http_server.py", {}) {}

TestServer::TestServer(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> args{OXTAVEL_PYTHON, std::string(OXTAVEL_SOURCE_DIR) + "/" + script};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const int out = Spawn(args, pid_, true);
    if (out < 0) return;
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    // atoi gives 0 for an empty line, so a script that ends before printing its port looks the
    // same as one that failed to start.
    port_ = std::atoi(line.c_str());
}

TestServer::~TestServer() { Stop(pid_); }

TinyProxy::TinyProxy(const std::string& user, const std::string& password) {
    char folder[] = "/tmp/oxtavel-proxy-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    // The port is free when picked, but another program may take it before
    // tinyproxy binds it: then tinyproxy ends, and another port is tried.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = FreePort();
        const std::string config = folder_ + "/tinyproxy.conf";
        std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                              << "LogLevel Error\nLogFile \"" << folder_ << "/tinyproxy.log\"\n"
                              << "BasicAuth " << user << " " << password << "\n";
        // -d keeps it in the foreground, as our child.
        if (Spawn({"tinyproxy", "-d", "-c", config}, pid_, false) < 0) return;
        // Up to 300 tries with 10 ms between them give the proxy about three seconds to answer.
        for (int i = 0; i < 300 && port_ == 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has already reaped this child, and its number may be given to another
                // process, so Stop must not signal it later.
                pid_ = -1;
                break;
            }
            if (Accepts(port)) port_ = port;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child that runs but never answered is stopped here, before the next attempt overwrites
        // pid_.
        if (port_ == 0 && pid_ > 0) {
            Stop(pid_);
            pid_ = -1;
        }
    }
}

TinyProxy::~TinyProxy() {
    Stop(pid_);
    if (!folder_.empty()) {
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace oxt::test
