#include "tests/support/cli_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/support/scripted_host.h"

extern char** environ;

namespace oxt::test {

CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
              std::chrono::milliseconds interruptAfter) {
    const std::string outPath = (scratch / ".stdout").string(), errPath = (scratch / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{OXTAVEL_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    CliRun run;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        if (interruptAfter.count() > 0) {
            std::this_thread::sleep_for(interruptAfter);
            kill(pid, SIGINT);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

std::string StuffIt5Bytes() {
    std::string b(128, ' ');
    b.replace(0, 4, "Stuf");
    b.replace(16, 4, "1998");
    b.replace(32, 4, "tems");
    b.replace(48, 4, "://w");
    b.replace(64, 4, "s.co");
    return b;
}

}  // namespace oxt::test
