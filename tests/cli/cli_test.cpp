// oxtavel-cli as scripts use it: exact messages on stderr and exit statuses.
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/scripted_host.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::RunCli;
using test::TempDir;
using test::WriteFile;

TEST(Cli, UsageErrorsExitWithTwo) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "oxtavel-cli: no file to expand\nTry 'oxtavel-cli --help' for more information.\n"},
        {{"--bogus", "x"}, "oxtavel-cli: unknown option '--bogus'\nTry 'oxtavel-cli --help' for more information.\n"},
        {{"--text", "cr", "x"}, "oxtavel-cli: --text takes lf, crlf or off\nTry 'oxtavel-cli --help' for more information.\n"},
        {{"--macbinary", "sometimes", "x"}, "oxtavel-cli: --macbinary takes never, always or resource\nTry 'oxtavel-cli --help' for more information.\n"},
        {{"x", "-d"}, "oxtavel-cli: -d needs a folder\nTry 'oxtavel-cli --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        CliRun run = RunCli(c.args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Cli, HelpAndVersion) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    CliRun help = RunCli({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--destination", "--ask", "--delete-original", "--keep-intermediate",
                             "--macbinary", "--text", "--yes", "--no", "--quiet", "--version", "130"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    CliRun version = RunCli({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("oxtavel-cli ", 0), 0u);
}

TEST(Cli, RefusedFilesGiveTheirMessagesAndExitOne) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    const std::string text = (dir / "notes.txt").string(), empty = (dir / "empty.hqx").string();
    WriteFile(text, "just words");
    WriteFile(empty, "");
    fs::create_directory(dir / "folder");
    const std::string folder = (dir / "folder").string();
    CliRun run = RunCli({"-q", text, empty, folder}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Oxtavel does not know what to do with the file \"" + text + "\". Sorry.\n"
                       "This file \"" + empty + "\" cannot be expanded because it is empty.\n"
                       "Cannot expand \"" + folder + "\". Oxtavel cannot expand directories.\n");
    EXPECT_EQ(run.out, "");
}

TEST(Cli, DestinationThatCannotBeUsedIsNotAskedForWithoutATerminal) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    const std::string text = (dir / "notes.txt").string();
    WriteFile(text, "just words");
    CliRun run = RunCli({"-q", "--ask", text}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Select directory to expand files to: (no terminal to ask on)\n");
}

TEST(Cli, CtrlCStopsAndRemovesThePartlyWrittenFile) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    // A MacBinary II file with a data fork of 1.5 GB that the file system
    // keeps sparse: copying it out takes far longer than the interrupt waits.
    std::string header(128, '\0');
    header[1] = 3;
    header.replace(2, 3, "big");
    header.replace(65, 8, "BINAmdos");
    const std::uint32_t length = 1536u << 20;
    for (int i = 0; i < 4; ++i) header[std::size_t(83 + i)] = char(length >> (24 - 8 * i));
    header[124] = 0x12;  // a CRC field that is not 0
    const fs::path input = dir / "big.bin";
    WriteFile(input, header);
    fs::resize_file(input, 128 + std::uintmax_t(length));
    fs::create_directory(dir / "out");
    CliRun run = RunCli({"-q", "-d", (dir / "out").string(), input.string()}, dir.path(),
                        std::chrono::milliseconds(150));
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_TRUE(fs::exists(input));
}

}  // namespace
}  // namespace oxt
