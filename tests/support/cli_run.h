// Runs oxtavel-cli as a script would: stdin from /dev/null, stdout and stderr
// collected, the exit status as the shell reports it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace oxt::test {

struct CliRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// `scratch` is a folder for the captured output. With `interruptAfter` the
// program gets a SIGINT, as from Ctrl-C, after that time.
CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
              std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0));

// The first 128 bytes of a StuffIt 5 archive: enough for identification.
std::string StuffIt5Bytes();

}  // namespace oxt::test
