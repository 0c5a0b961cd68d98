#include "cli/terminal_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace oxt::cli {

namespace {
volatile std::sig_atomic_t gStopped = 0;
extern "C" void OnInterrupt(int) { gStopped = 1; }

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
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
}

bool TerminalHost::Stopped() { return gStopped != 0; }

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

bool TerminalHost::Prompt(const std::string& question, std::string& line) {
    std::fprintf(stderr, "%s", question.c_str());
    std::fflush(stderr);
    if (!std::getline(std::cin, line)) {
        std::fputc('\n', stderr);
        return false;
    }
    return true;
}

bool TerminalHost::askYesNo(int, std::string_view text) {
    ClearBar();
    ++questions;
    std::string q(text);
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

bool TerminalHost::checkStop() { return gStopped != 0; }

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
