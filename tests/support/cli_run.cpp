/*
 * Starts a program as a child process, feeds it scripted input or signals, and returns what it
 * printed and how it ended. The two non-terminal runs of the CLI share Spawn and differ only in
 * the callback that acts on the live child; the terminal run forks by itself, because the child
 * must take over a pseudo-terminal before it executes. Both ways end in Reap, which turns the wait
 * status into the result. No state is kept between calls, but the capture files have fixed names,
 * so runs that overlap need separate scratch folders.
 */
#include "tests/support/cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/support/scripted_host.h"

extern char** environ;

namespace oxt::test {

namespace {

// The signals the program stops on: it starts with their default handling
// and none blocked, whatever the test program was started with.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::vector<std::string> ProgramArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all{OXTAVEL_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The pointers lead into the strings of `all`, so that vector must outlive the result and stay
// unchanged. The closing null is how exec finds the end of the list.
std::vector<char*> Argv(std::vector<std::string>& all) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Blocks until the child ends, retrying when a signal interrupts the wait. A child killed by
// SIGINT (2) gives status 130 with `killed` set; one that catches it and exits with 130 gives the
// same status with `killed` false.
void Reap(pid_t pid, CliRun& run) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    run.killed = WIFSIGNALED(st);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

CliRun Spawn(const std::vector<std::string>& args, const std::filesystem::path& scratch,
             const std::function<void(pid_t)>& whileRunning) {
    // Output goes to files rather than pipes, so the child cannot stall on a full pipe while
    // nobody reads.
    const std::string outPath = (scratch / ".stdout").string(), errPath = (scratch / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (int s : kStopSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags posix_spawn ignores both signal sets.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> all = ProgramArgs(args);
    std::vector<char*> argv = Argv(all);
    CliRun run;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) == 0) {
        // Runs before the child is reaped: even if it has already ended, its pid stays reserved,
        // so a signal sent here cannot reach another process.
        if (whileRunning) whileRunning(pid);
        Reap(pid, run);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

}  // namespace

CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
              std::chrono::milliseconds interruptAfter) {
    if (interruptAfter.count() <= 0) return Spawn(args, scratch, nullptr);
    return Spawn(args, scratch, [&](pid_t pid) {
        std::this_thread::sleep_for(interruptAfter);
        kill(pid, SIGINT);
    });
}

CliRun RunCliAndSignal(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                       int signal, const std::function<bool()>& ready) {
    return Spawn(args, scratch, [&](pid_t pid) {
        // 12000 rounds of 5 ms make the minute, not counting the time spent in `ready`.
        for (int i = 0; i < 12000 && !ready(); ++i) {
            // With WNOHANG, waitid also returns 0 when the child is still running, so the zeroed
            // si_pid tells the cases apart. WNOWAIT leaves the exit status for Reap to collect.
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return;  // ended on its own
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, signal);
    });
}

CliRun RunCliAtTerminal(const std::vector<std::string>& args, const std::vector<TerminalStep>& steps) {
    CliRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) ::close(master);
        return run;
    }
    char slave[128];
    if (::ptsname_r(master, slave, sizeof slave) != 0) {
        ::close(master);
        return run;
    }
    // Built before the fork, since allocating memory in the child of a threaded process could
    // deadlock.
    std::vector<std::string> all = ProgramArgs(args);
    std::vector<char*> argv = Argv(all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork: a session of its own whose
        // controlling terminal is the pseudo-terminal.
        ::setsid();
        const int fd = ::open(slave, O_RDWR);
        if (fd < 0) ::_exit(127);
        ::ioctl(fd, TIOCSCTTY, 0);
        for (int target = 0; target < 3; ++target) ::dup2(fd, target);
        // If the terminal was opened as descriptor 0, 1 or 2, closing it would take away a
        // standard stream.
        if (fd > 2) ::close(fd);
        // Exec resets caught signals but keeps ignored ones ignored, hence the explicit reset.
        for (int s : kStopSignals) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    if (pid < 0) {
        ::close(master);
        return run;
    }
    // Reads what the terminal shows for up to `ms`; false once it is closed.
    auto readSome = [&](int ms) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms);
        if (ready == 0) return true;
        // A timeout or an interrupted call counts as still open; the callers' deadlines bound the
        // retries.
        if (ready < 0) return errno == EINTR;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        run.out.append(buf, std::size_t(n));
        return true;
    };
    using Clock = std::chrono::steady_clock;
    // Offset in `out` just past the last match. If "Name:" matches at 0, the next search starts at
    // 5, so a second step expecting "Name:" needs a new prompt.
    std::size_t seen = 0;
    bool open = true;
    for (const TerminalStep& step : steps) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::size_t at;
        // Searches before reading, because the text may have arrived along with an earlier step's
        // output.
        while ((at = run.out.find(step.expect, seen)) == std::string::npos && open && Clock::now() < deadline)
            open = readSome(50);
        if (at == std::string::npos) break;
        seen = at + step.expect.size();
        if (::write(master, step.keys.data(), step.keys.size()) != ssize_t(step.keys.size())) break;
    }
    // Keeps draining after the last step or a broken-off play, so the program can finish writing;
    // this phase has its own 30 seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (open && Clock::now() < deadline) open = readSome(50);
    if (open) ::kill(pid, SIGKILL);  // still waiting for keys no step typed
    // Comes before closing the master, which would hang up the terminal and could end the child
    // with SIGHUP instead of its own status.
    Reap(pid, run);
    ::close(master);
    return run;
}

std::string StuffIt5Bytes() {
    // Spaces fill everything except five four-byte fragments at offsets 0, 16, 32, 48 and 64.
    std::string b(128, ' ');
    b.replace(0, 4, "Stuf");
    b.replace(16, 4, "1998");
    b.replace(32, 4, "tems");
    b.replace(48, 4, "://w");
    b.replace(64, 4, "s.co");
    return b;
}

// `args` must start with the program's name, which is looked up on PATH. It is taken by value, so
// argv can point into writable strings owned here.
std::string RunTool(std::vector<std::string> args, const std::filesystem::path& scratch) {
    const std::string out = (scratch / ".out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // Does not decode as a normal exit, so a failed spawn also yields "<failed>".
    int status = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string text = std::filesystem::exists(out) ? ReadFile(out) : std::string();
    // Drops one line end only: "a\n\n" becomes "a\n".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<failed>";
}

}  // namespace oxt::test
