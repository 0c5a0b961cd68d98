#include "cli/terminal_host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace oxt::cli {

namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The first stop signal of the run; 0 while none came.
volatile std::sig_atomic_t gStopSignal = 0;
extern "C" void OnStopSignal(int signal) {
    if (gStopSignal == 0) gStopSignal = signal;
}

// The longest answer kept; what is typed beyond it is read and dropped.
constexpr std::size_t kMaxAnswer = 4096;

enum class Typed { Line, End, Signal };

// Reads one line from the terminal. The stop signals are let in only while
// waiting for input, so one that comes just before the wait still ends it.
Typed ReadTerminalLine(std::string& line) {
    line.clear();
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : kStopSignals) sigaddset(&stops, s);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    Typed result;
    for (;;) {
        if (gStopSignal != 0) {
            result = Typed::Signal;
            break;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::ppoll(&in, 1, nullptr, &before);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (in.revents & POLLNVAL)) {
            result = Typed::End;
            break;
        }
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            result = line.empty() ? Typed::End : Typed::Line;
            break;
        }
        if (c == '\n') {
            result = Typed::Line;
            break;
        }
        if (line.size() < kMaxAnswer) line += c;
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

std::string HumanBytes(double n) {
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return buf;
}
}  // namespace

TerminalHost::TerminalHost() {
    interactive_ = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
}

void TerminalHost::InstallStopHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
    // No SA_RESTART: a read that waits on a pipe ends at once. The engine
    // looks at the flag between its reads and writes and stops there,
    // removing the file it was writing.
    for (int s : kStopSignals) {
        struct sigaction old {};
        // Started with the signal ignored (nohup, say): it stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &sa, nullptr);
    }
}

bool TerminalHost::Stopped() { return gStopSignal != 0; }

int TerminalHost::StopSignal() { return gStopSignal; }

void TerminalHost::ClearBar() {
    if (!barVisible_) return;
    std::fputs("\r\033[K", stderr);
    barVisible_ = false;
}

void TerminalHost::showAlert(IconId, int, std::string_view text) {
    ClearBar();
    ++notices;
    std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    std::fflush(stderr);
}

// False at the end of the input and for a stop: Ctrl-C at the prompt stops
// the file that asked, and the run goes on with the next one; the other stop
// signals, and one that came before the question, stop the run. A stopped
// run or file asks nothing more.
bool TerminalHost::Prompt(const std::string& question, std::string& line) {
    if (gStopSignal != 0 || fileStopped_) return false;
    std::fprintf(stderr, "%s", question.c_str());
    std::fflush(stderr);
    const Typed typed = ReadTerminalLine(line);
    if (typed == Typed::Line) return true;
    std::fputc('\n', stderr);
    if (typed == Typed::Signal && gStopSignal == SIGINT) {
        gStopSignal = 0;
        fileStopped_ = true;
    }
    return false;
}

bool TerminalHost::askYesNo(int, std::string_view text) {
    ClearBar();
    ++questions;
    std::string q(text);
    if (testing) {
        std::fprintf(stderr, "%s [testing goes on]\n", q.c_str());
        return true;
    }
    if (answer != Answer::Ask || !interactive_) {
        bool yes = answer == Answer::Yes;
        std::fprintf(stderr, "%s %s\n", q.c_str(), yes ? "[answered Yes]" : "[answered No]");
        return yes;
    }
    for (;;) {
        std::string line;
        if (!Prompt(q + " [y/N] ", line)) return false;
        if (line.empty() || line == "n" || line == "N" || line == "no") return false;
        if (line == "y" || line == "Y" || line == "yes") return true;
    }
}

bool TerminalHost::chooseFileToExpand(std::string&) { return false; }

bool TerminalHost::browseForDestination(std::string& folder) {
    ClearBar();
    if (!interactive_) {
        std::fputs("Select directory to expand files to: (no terminal to ask on)\n", stderr);
        return false;
    }
    std::string line;
    if (!Prompt("Select directory to expand files to: ", line) || line.empty()) return false;
    folder = line;
    return true;
}

void TerminalHost::progressBegin(std::int64_t total) {
    showBar_ = !quiet && ::isatty(STDERR_FILENO);
    total_ = total;
    started_ = lastDraw_ = std::chrono::steady_clock::now();
}

void TerminalHost::progressSetItem(std::string_view name) { item_ = name; }

void TerminalHost::progressSetPosition(std::int64_t position, std::int64_t total) {
    if (!showBar_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(100) && position < total) return;
    lastDraw_ = now;
    total_ = total;
    double seconds = std::chrono::duration<double>(now - started_).count();
    int percent = total > 0 ? int(std::min<std::int64_t>(100, position * 100 / total)) : 0;
    std::string rate = seconds > 0 ? HumanBytes(double(position) / seconds) + "/s" : "";
    std::fprintf(stderr, "\r\033[K%s %3d%% %s %s", item_.c_str(), percent,
                 HumanBytes(double(position)).c_str(), rate.c_str());
    std::fflush(stderr);
    barVisible_ = true;
}

bool TerminalHost::checkStop() { return gStopSignal != 0 || fileStopped_; }

void TerminalHost::progressEnd() {
    ClearBar();
    showBar_ = false;
}

void TerminalHost::afterOtherProgram() {
    if (settings && app::SettingsSavedBefore()) app::SaveSettings(*settings);
}

// The browsers' own folders are the engine's to know; the whole cache home
// is not one of them, other programs keep their work there.
std::string TerminalHost::internetCacheFolder() const { return {}; }

}  // namespace oxt::cli
