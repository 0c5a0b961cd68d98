// oxtavel-cli as scripts use it: exact messages on stderr and exit statuses;
// and as a user at a terminal does, with its questions and Ctrl-C.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "crc/crc.h"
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

// ---- small archives made here --------------------------------------------

void Put16(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 2; ++i) b += char(v >> (8 * i));
}
void Put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

std::uint32_t Crc(const std::string& data) {
    return UpdateCrc32(0, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The local header of a stored Zip entry (dated 1 January 1980).
std::string LocalHeader(const std::string& name, std::uint32_t crc, std::uint32_t size) {
    std::string b;
    Put32(b, 0x04034b50);
    Put16(b, 20), Put16(b, 0), Put16(b, 0), Put16(b, 0), Put16(b, 0x21);
    Put32(b, crc), Put32(b, size), Put32(b, size);
    Put16(b, std::uint32_t(name.size())), Put16(b, 0);
    return b + name;
}

std::string CentralEntry(const std::string& name, std::uint32_t crc, std::uint32_t size, std::uint32_t offset) {
    std::string b;
    Put32(b, 0x02014b50);
    Put16(b, 20), Put16(b, 20), Put16(b, 0), Put16(b, 0), Put16(b, 0), Put16(b, 0x21);
    Put32(b, crc), Put32(b, size), Put32(b, size);
    Put16(b, std::uint32_t(name.size())), Put16(b, 0), Put16(b, 0), Put16(b, 0), Put16(b, 0);
    Put32(b, 0), Put32(b, offset);
    return b + name;
}

std::string EndRecord(std::uint32_t count, std::uint32_t centralSize, std::uint32_t centralOffset) {
    std::string b;
    Put32(b, 0x06054b50);
    Put16(b, 0), Put16(b, 0), Put16(b, count), Put16(b, count);
    Put32(b, centralSize), Put32(b, centralOffset), Put16(b, 0);
    return b;
}

// A Zip archive of stored entries (name, data); the entry named `damaged`
// carries a CRC that its data does not have.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& damaged = "") {
    std::string body, central;
    for (const auto& [name, data] : entries) {
        const std::uint32_t crc = Crc(data) ^ (name == damaged ? 0x5a5a5a5au : 0u);
        central += CentralEntry(name, crc, std::uint32_t(data.size()), std::uint32_t(body.size()));
        body += LocalHeader(name, crc, std::uint32_t(data.size())) + data;
    }
    return body + central +
           EndRecord(std::uint32_t(entries.size()), std::uint32_t(central.size()), std::uint32_t(body.size()));
}

constexpr std::uint32_t kBigLength = 1536u << 20;

// A MacBinary II file with a data fork of 1.5 GB that the file system keeps
// sparse: copying it out takes far longer than a stop takes to come.
void WriteBigMacBinary(const fs::path& path) {
    std::string header(128, '\0');
    header[1] = 3;
    header.replace(2, 3, "big");
    header.replace(65, 8, "BINAmdos");
    for (int i = 0; i < 4; ++i) header[std::size_t(83 + i)] = char(kBigLength >> (24 - 8 * i));
    header[124] = 0x12;  // a CRC field that is not 0
    WriteFile(path, header);
    fs::resize_file(path, 128 + std::uintmax_t(kBigLength));
}

// A Zip archive of one stored entry of 1.5 GB of zeros, kept sparse. Its CRC
// is never reached: the run is stopped long before the entry's end.
void WriteBigZip(const fs::path& path) {
    const std::string local = LocalHeader("big.dat", 0, kBigLength);
    const std::string central = CentralEntry("big.dat", 0, kBigLength, 0);
    const std::uint32_t centralAt = std::uint32_t(local.size()) + kBigLength;
    WriteFile(path, local);
    fs::resize_file(path, centralAt);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << central << EndRecord(1, std::uint32_t(central.size()), centralAt);
}

// True once a file below `folder` holds something.
bool SomethingWrittenBelow(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && it->file_size(sizeError) > 0 && !sizeError) return true;
    }
    return false;
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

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
                             "--macbinary", "--text", "--yes", "--no", "--quiet", "--version", "130",
                             "143 by SIGTERM", "129 by SIGHUP", "131 by"})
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

TEST(Cli, StopSignalsRemoveThePartlyWrittenFile) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    const fs::path macBinary = dir / "big.bin", zip = dir / "big.zip";
    WriteBigMacBinary(macBinary);
    WriteBigZip(zip);
    struct Case {
        const char* name;
        int signal;
        int status;
    } cases[] = {
        {"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}, {"SIGQUIT", SIGQUIT, 131}};
    for (const fs::path& input : {macBinary, zip}) {
        for (const Case& c : cases) {
            const fs::path out = dir / ("out-" + input.extension().string().substr(1) + "-" + c.name);
            fs::create_directory(out);
            // The signal comes while the output file is being written.
            CliRun run = test::RunCliAndSignal({"-q", "-d", out.string(), input.string()}, dir.path(), c.signal,
                                               [&] { return SomethingWrittenBelow(out); });
            const std::string what = input.filename().string() + " " + c.name;
            EXPECT_EQ(run.status, c.status) << what;
            EXPECT_FALSE(run.killed) << what;
            EXPECT_EQ(run.err, "") << what;
            EXPECT_EQ(test::ListFiles(out), std::vector<std::string>{}) << what;
            EXPECT_TRUE(fs::exists(input)) << what;
            fs::remove_all(out);
        }
    }
}

TEST(Cli, DestinationFolderIsMadeWhenMissing) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    const std::string input = (dir / "one.zip").string();
    WriteFile(input, StoredZip({{"a.txt", "alpha\n"}}));
    WriteFile(dir / "file", "");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct Case {
        const char* name;
        std::string destination;  // below the test's folder
        std::vector<std::string> made;  // the folders it makes, in order
    } cases[] = {
        {"OneFolder", "out", {"out"}},
        {"WithTheFoldersAboveIt", "a/b/c", {"a", "a/b", "a/b/c"}},
        {"DoubledAndTrailingSlashes", "d//e/", {"d", "d/e"}},
        {"BelowOneThatExists", "a/b/f", {"a/b/f"}},
    };
    for (const Case& c : cases) {
        CliRun run = RunCli({"-q", "-d", (dir / c.destination).string(), input}, dir.path());
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(test::ReadFile(dir / c.destination / "a.txt"), "alpha\n") << c.name;
        for (const std::string& folder : c.made) EXPECT_EQ(ModeOf(dir / folder), 0777 & ~mask) << folder;
    }

    struct Refused {
        const char* name;
        std::string destination;
        std::string reason;
    } refused[] = {
        {"AFile", "file", "Not a directory"},
        {"BelowAFile", "file/sub", "Not a directory"},
        {"ReadOnlyParent", "locked/sub", "Permission denied"},
    };
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    for (const Refused& c : refused) {
        if (c.reason == "Permission denied" && ::geteuid() == 0) continue;  // root writes anywhere
        const std::string folder = (dir / c.destination).string();
        CliRun run = RunCli({"-q", "-d", folder, input}, dir.path());
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, "Oxtavel cannot save the expanded files into the folder \"" + folder + "\": " +
                               c.reason + ". Please choose a different folder.\n")
            << c.name;
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dir / "locked/sub"));

    // A stored destination that went missing is still asked for.
    const std::string gone = (dir / "gone").string();
    ASSERT_EQ(RunCli({"config", "--no", "destinationType=2", "destinationPath=" + gone}, dir.path()).status, 0);
    CliRun asked = RunCli({"-q", input}, dir.path());
    EXPECT_EQ(asked.status, 1);
    EXPECT_EQ(asked.err, "Select directory to expand files to: (no terminal to ask on)\n");
    EXPECT_FALSE(fs::exists(gone));
}

TEST(CliAtTerminal, CtrlCAtAQuestionStopsOnlyThatFile) {
    test::UserFolders home;  // no saved settings of the machine get in
    TempDir dir;
    // Each archive's first entry fails its check and asks whether to go on.
    for (const char* name : {"one.zip", "two.zip"})
        WriteFile(dir / name, StoredZip({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}}, "a.txt"));
    const std::string out = (dir / "out").string();
    const std::string verify =
        "Oxtavel could not verify the data fork of the file \"a.txt\". There may have been damage to the "
        "file. Do you wish to continue expanding? [y/N] ";
    const std::string where = "Select directory to expand files to: ";
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::vector<test::TerminalStep> steps;
        std::vector<std::string> files;  // below out
    } cases[] = {
        {"AYesNoQuestion", {"-d", out}, {{verify, "\x03"}, {verify, "y\n"}},
         {"one/a.txt", "two/a.txt", "two/b.txt"}},
        {"TheDestination", {"--ask"}, {{where, "\x03"}, {where, out + "\n"}, {verify, "y\n"}},
         {"two/a.txt", "two/b.txt"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-q"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        for (const char* name : {"one.zip", "two.zip"}) args.push_back((dir / name).string());
        fs::create_directory(out);
        CliRun run = test::RunCliAtTerminal(args, c.steps);
        // Not stopped: the question of the second file was asked and answered.
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        EXPECT_EQ(test::ListFiles(out), c.files) << c.name << "\n" << run.out;
        fs::remove_all(out);
    }
}

}  // namespace
}  // namespace oxt
