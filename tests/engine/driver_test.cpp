/*
 * Runs the driver on small files against a scripted host and checks the numbers and texts of the
 * messages, how often a folder was asked for, and what is left on disk. The engine keeps its state
 * globally, so the fixture attaches a new host before each test and detaches it afterwards.
 * Answers are queued in host.folders and host.files before a call; an empty queue acts as a
 * cancel. Messages pile up in host.shown, so a test that makes a second call clears it first or
 * expects both.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/driver.h"
#include "engine/state.h"
#include "tests/support/cli_run.h"
#include "tests/support/scripted_host.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::ExpandOne;
using test::ScriptedHost;
using test::TempDir;
using test::StuffIt5Bytes;
using test::UserFolders;
using test::WriteFile;

// The host is a member and dies with the fixture, so TearDown takes it away from the engine before
// that happens.
class Driver : public ::testing::Test {
protected:
    ScriptedHost host;
    TempDir dir;
    void SetUp() override { ResetEngineState(&host); }
    void TearDown() override { ResetEngineState(nullptr); }
    std::string Make(const std::string& name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return (dir / name).string();
    }
};

// One message per file, in the order given: 61218 for the empty one, 61229 for the two that
// nothing expands. No progress is begun, and the three inputs are still the only files in the
// folder.
TEST_F(Driver, EmptyAndUnknownFiles) {
    ExpandOne(Make("empty.sit", ""));
    ExpandOne(Make("notes.txt", "just some words"));
    ExpandOne(Make("odd.gz", "\x1f\x8b\x09 not deflate"));  // known family, nothing expands it
    ASSERT_EQ(host.ids(), (std::vector<int>{61218, 61229, 61229}));
    EXPECT_EQ(host.shown[0].icon, IconId::Caution);
    EXPECT_EQ(host.shown[0].text,
              "This file \"" + (dir / "empty.sit").string() + "\" cannot be expanded because it is empty.");
    EXPECT_EQ(host.shown[1].icon, IconId::Information);
    EXPECT_EQ(host.progressBegins, 0);
    EXPECT_EQ(Engine().expandedCount, 0);
    EXPECT_EQ(test::ListFiles(dir.path()).size(), 3u);
}

// The system's reason stands in the text beside the Macintosh error number -43. The name ends in
// .hqx, yet the failure to open is what gets reported.
TEST_F(Driver, InputThatCannotBeOpenedSaysWhy) {
    const std::string missing = (dir / "missing.hqx").string();
    ExpandOne(missing);
    ASSERT_EQ(host.ids(), std::vector<int>{61237});
    EXPECT_EQ(host.shown[0].text,
              "Oxtavel cannot open \"" + missing + "\": No such file or directory.\n\nError = -43");

    // A folder given as a file is told as one.
    host.shown.clear();
    ExpandOne(dir.str());
    EXPECT_EQ(host.ids(), std::vector<int>{61234});
}

TEST_F(Driver, MissingDestinationSaysWhyAsksAgainAndCancelSkips) {
    std::string input = Make("notes.txt", "words");
    FileSpec gone;
    gone.path = (dir / "gone").string();
    FileSpec spec;
    spec.path = input;
    // No folder is queued, so the question after message 61240 is cancelled. The absence of 61229
    // shows that the file was skipped before anything looked at its contents.
    ExpandFileList(std::span<const FileSpec>(&spec, 1), &gone, nullptr, false);
    ASSERT_EQ(host.ids(), std::vector<int>{61240});
    EXPECT_NE(host.shown[0].text.find("\"" + gone.path + "\": No such file or directory"),
              std::string::npos);
    EXPECT_EQ(host.browseCount, 1);

    // Given another folder the file goes on (to be found unknown).
    host.shown.clear();
    host.folders = {dir.str()};
    ExpandFileList(std::span<const FileSpec>(&spec, 1), &gone, nullptr, false);
    EXPECT_EQ(host.ids(), (std::vector<int>{61240, 61229}));
}

// Read and search permission without write lets the folder be found but not written to, which is
// told apart from a missing folder by its own message, 61230.
TEST_F(Driver, ReadOnlyDestinationIsLocked) {
    if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder is writable for root";
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    host.opts.destinationType = 2;
    host.opts.destinationPath = (dir / "ro").string();
    ExpandOne(Make("notes.txt", "words"));
    EXPECT_EQ(host.ids(), std::vector<int>{61230});
}

// The input lies two levels below the host's cache folder, and its own folder would be the
// destination. With no answer queued the first call ends after one refusal and one question.
TEST_F(Driver, CacheFolderDestinationIsRefused) {
    fs::create_directories(dir / "cache/browser");
    host.cacheFolder = (dir / "cache").string();
    std::string input = (dir / "cache/browser/notes.txt").string();
    WriteFile(input, "words");
    ExpandOne(input);
    EXPECT_EQ(host.ids(), std::vector<int>{61233});
    EXPECT_EQ(host.browseCount, 1);
    // The browser's answer inside the cache again is refused again.
    host.shown.clear();
    host.folders = {(dir / "cache").string(), dir.str()};
    ExpandOne(input);
    // The first 61233 is for the input's own folder, the second for the queued cache folder. The
    // second answer is accepted, and the file is then found unknown, 61229.
    EXPECT_EQ(host.ids(), (std::vector<int>{61233, 61233, 61229}));
}

// browseCount adds up over the three calls: a fixed folder that does not exist, an empty path, and
// type 1, which asks although the path is good. Each question is cancelled, which skips the file
// without a message.
TEST_F(Driver, MissingFixedDestinationAsksForAFolder) {
    host.opts.destinationType = 2;
    host.opts.destinationPath = (dir / "nowhere").string();
    ExpandOne(Make("notes.txt", "words"));
    EXPECT_EQ(host.browseCount, 1);
    EXPECT_TRUE(host.shown.empty());
    host.opts.destinationPath.clear();
    ExpandOne(Make("notes2.txt", "words"));
    EXPECT_EQ(host.browseCount, 2);
    host.opts.destinationType = 1;  // ask every time
    host.opts.destinationPath = dir.str();
    ExpandOne(Make("notes3.txt", "words"));
    EXPECT_EQ(host.browseCount, 3);
}

// With no file in the list the host is asked for one. A cancel there is silent; a file that is
// given goes through the driver like any other and ends as unknown.
TEST_F(Driver, NoFileGivenAsksForOne) {
    ExpandFileList({}, nullptr, nullptr, false);
    EXPECT_TRUE(host.shown.empty());
    host.files = {Make("notes.txt", "words")};
    ExpandFileList({}, nullptr, nullptr, false);
    EXPECT_EQ(host.ids(), std::vector<int>{61229});
}

// The fresh user folders keep programs registered on the developer's own desktop from being found,
// which would turn this into a hand-over.
TEST_F(Driver, StuffIt5WithoutAnotherProgram) {
    UserFolders user;
    std::string input = Make("new.sit", StuffIt5Bytes());
    ExpandOne(input, true);
    ASSERT_EQ(host.ids(), std::vector<int>{61214});
    EXPECT_NE(host.shown[0].text.find("\"" + input + "\""), std::string::npos);
    EXPECT_EQ(host.progressBegins, 0);
    EXPECT_TRUE(fs::exists(input));
}

// The driver finds the program by the x-stuffit type in its desktop entry, runs the Exec line with
// %f replaced by the input's path, and waits for it to end.
TEST_F(Driver, StuffIt5GoesToTheRegisteredProgram) {
    UserFolders user;
    // A stand-in program that records its arguments one per line, after a
    // pause, so that a driver that did not wait would find no record.
    const fs::path script = dir / "stand in.sh";
    WriteFile(script, "#!/bin/sh\nsleep 0.3\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    fs::permissions(script, fs::perms::owner_all);
    // The script's path holds a space, so Exec has to quote it. The wanted type is second in the
    // MimeType list, so the whole list must be searched.
    WriteFile(user.applications() / "other-archiver.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=\"" + script.string() +
                  "\" --open %f\nMimeType=application/zip;application/x-stuffit;\n");
    std::string input = Make("with space.sit", StuffIt5Bytes());
    ExpandOne(input, true);
    EXPECT_TRUE(host.shown.empty());
    // Exactly two lines: the input's name holds a space too, and had it been split the record
    // would show a third.
    EXPECT_EQ(test::ReadFile(script.string() + ".args"), "--open\n" + input + "\n");
    EXPECT_TRUE(fs::exists(input));  // never deleted after a hand-over
}

}  // namespace
}  // namespace oxt
