// Runs oxtavel-cli as a script would: stdin from /dev/null, stdout and stderr
// collected, the exit status as the shell reports it; or as a user at a
// terminal does, on a pseudo-terminal.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace oxt::test {

struct CliRun {
    int status = -1;      // the exit status, or 128 + the signal that ended it
    bool killed = false;  // ended by a signal that it did not handle
    std::string out;
    std::string err;
};

// `scratch` is a folder for the captured output. With `interruptAfter` the
// program gets a SIGINT, as from Ctrl-C, after that time.
CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
              std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0));

// Runs it as RunCli does and sends it `signal` as soon as `ready()` holds
// (asked every few milliseconds while it runs; after a minute the signal
// goes anyway).
CliRun RunCliAndSignal(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                       int signal, const std::function<bool()>& ready);

// One step at the terminal: wait until the terminal shows `expect` (after
// what the earlier steps waited for), then type `keys` ("\x03" is Ctrl-C).
struct TerminalStep {
    std::string expect;
    std::string keys;
};

// Runs it with a pseudo-terminal as its controlling terminal, stdin, stdout
// and stderr, and plays `steps`; a step whose text does not show within half
// a minute ends the play. `out` is all that the terminal showed, the typed
// keys' echo and "\r\n" line ends included.
CliRun RunCliAtTerminal(const std::vector<std::string>& args, const std::vector<TerminalStep>& steps);

// Runs a program (found on PATH) with the test's environment, stdin from
// /dev/null and stderr dropped; its standard output without a final line
// end, or "<failed>" when it could not run or exited with a failure.
// `scratch` is a folder for the captured output.
std::string RunTool(std::vector<std::string> args, const std::filesystem::path& scratch);

// The first 128 bytes of a StuffIt 5 archive: enough for identification.
std::string StuffIt5Bytes();

}  // namespace oxt::test
