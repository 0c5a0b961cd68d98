#include "engine/other_program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "engine/host.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "platform/command_line.h"
#include "platform/home_folders.h"
#include "platform/registry.h"

extern char** environ;

namespace oxt {

namespace {
constexpr std::string_view kStuffItMime = "application/x-stuffit";
// Where the StuffIt program keeps its open command in the class root.
constexpr std::string_view kStoredCommandKey = "StuffItArchive\\Shell\\open\\command";
// Our own desktop entries never count as the other program.
constexpr std::string_view kOwnEntryPrefix = "oxtavel";

std::vector<std::string> ApplicationFolders() {
    std::vector<std::string> folders;
    if (std::string data = XdgFolder("XDG_DATA_HOME", ".local/share"); !data.empty())
        folders.push_back(data + "/applications");
    for (const std::string& dir : DataDirs()) folders.push_back(dir + "/applications");
    return folders;
}

// The Exec line of a desktop entry that declares the StuffIt type, or empty.
std::string ExecOfEntry(const std::string& file) {
    std::ifstream in(file);
    std::string line, exec;
    bool inMain = false, declares = false, hidden = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
        else if (line.rfind("MimeType=", 0) == 0) {
            std::string types = ";" + line.substr(9);
            if (types.back() != ';') types += ';';
            declares = types.find(";" + std::string(kStuffItMime) + ";") != std::string::npos;
        } else if (line == "Hidden=true") {
            hidden = true;
        }
    }
    return declares && !hidden ? exec : std::string();
}

// Splits a desktop entry's Exec value into arguments (double quotes group,
// a backslash escapes inside them) and puts the file's path in place of its
// field codes, as one argument.
std::vector<std::string> DesktopArguments(const std::string& exec, const std::string& path) {
    std::vector<std::string> args;
    std::string cur;
    bool inQuotes = false, have = false, placed = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (inQuotes) {
            if (c == '\\' && i + 1 < exec.size()) cur += exec[++i];
            else if (c == '"') inQuotes = false;
            else cur += c;
            continue;
        }
        if (c == '"') { inQuotes = have = true; continue; }
        if (c == ' ' || c == '\t') {
            if (have) args.push_back(cur);
            cur.clear();
            have = false;
            continue;
        }
        if (c == '%' && i + 1 < exec.size()) {
            char code = exec[++i];
            if (code == '%') { cur += '%'; have = true; }
            else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
                if (have) { args.push_back(cur); cur.clear(); have = false; }
                args.push_back(path);
                placed = true;
            }
            // Other field codes (%i, %c, %k, ...) carry nothing we have.
            continue;
        }
        cur += c;
        have = true;
    }
    if (have) args.push_back(cur);
    if (!placed && !args.empty()) args.push_back(path);
    return args;
}

// Puts the file's path in place of the "%1" (or "%L") of a stored command's
// arguments, keeping it one argument whatever it holds; a command without a
// placeholder gets the path as its last argument. Empty when the command
// names no program we could start.
std::vector<std::string> StoredCommandArguments(const std::string& command,
                                                const std::string& path) {
    std::vector<std::string> words;
    if (!SplitCommand(command, words) || words.empty() || words[0].empty() ||
        words[0].find('%') != std::string::npos)
        return {};
    std::vector<std::string> args{words[0]};
    bool placed = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "%*") continue;  // "the other arguments": there are none
        std::string out;
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (w[k] == '%' && k + 1 < w.size() &&
                (w[k + 1] == '1' || w[k + 1] == 'L' || w[k + 1] == 'l')) {
                out += path;
                placed = true;
                ++k;
            } else {
                out += w[k];
            }
        }
        args.push_back(std::move(out));
    }
    if (!placed) args.push_back(path);
    return args;
}

// The command stored in our class root, ready to start; empty when none is
// stored or it cannot be used.
std::vector<std::string> StoredProgram(const std::string& path) {
    reg::Key key;
    std::string command;
    if (reg::OpenKey(reg::kClassesRoot, kStoredCommandKey, key) != reg::kSuccess ||
        reg::QueryString(key, "", command) != reg::kSuccess)
        return {};
    return StoredCommandArguments(command, path);
}

std::vector<std::string> FindOtherProgram(const std::string& path) {
    if (std::vector<std::string> stored = StoredProgram(path); !stored.empty()) return stored;
    for (const std::string& folder : ApplicationFolders()) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (struct dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            if (n.size() > 8 && n.compare(n.size() - 8, 8, ".desktop") == 0 &&
                n.rfind(kOwnEntryPrefix, 0) != 0)
                names.push_back(n);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::string exec = ExecOfEntry(folder + "/" + n);
            if (!exec.empty()) return DesktopArguments(exec, path);
        }
    }
    return {};
}
}  // namespace

int ExpandWithOtherProgram(const FileSpec& file, const FileSpec&, FormatCode, bool) {
    std::vector<std::string> args = FindOtherProgram(file.path);
    if (args.empty()) {
        SetMessageParams(file.path);
        ShowAlert(IconId::Caution, msg::kUnsupportedStuffIt, 0);
        return -1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // The path goes to the program as one argument; no shell sees it.
    if (const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        rc != 0) {
        SetMessageParams(file.path, args[0], std::strerror(rc));
        ShowAlert(IconId::Caution, msg::kOtherProgramNotStarted, 0);
        return -1;
    }
    // Keep the host's windows alive while the other program runs, without
    // spinning: handle pending events, then sleep a little. The user's Stop
    // ends the other program too.
    int status = 0;
    bool stopped = false, waited = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            waited = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (!stopped && CurrentHost().checkStop()) {
            stopped = true;
            ::kill(pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CurrentHost().afterOtherProgram();
    if (waited && !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;

    // Whatever the other program left is kept, and so is the file.
    std::string how;
    if (stopped) how = "it was stopped";
    else if (!waited) how = "its end could not be seen";
    else if (WIFSIGNALED(status)) how = "it was ended by signal " + std::to_string(WTERMSIG(status)) +
                                        " (" + ::strsignal(WTERMSIG(status)) + ")";
    else how = "it ended with status " + std::to_string(WEXITSTATUS(status));
    SetMessageParams(file.path, how);
    ShowAlert(IconId::Caution, msg::kOtherProgramFailed, 0);
    return stopped ? err::kStopped : err::kFailed;
}

}  // namespace oxt
