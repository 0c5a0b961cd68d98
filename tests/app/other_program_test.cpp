// Handing a StuffIt archive that we do not expand to the StuffIt program
// whose open command is stored in the class root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/state.h"
#include "platform/registry.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::StuffIt5Bytes;
using test::UserFolders;

// Counts the host's notices that another program ended.
class CountingHost : public test::ScriptedHost {
public:
    int afterOther = 0;
    void afterOtherProgram() override { ++afterOther; }
};

class OtherProgram : public ::testing::Test {
protected:
    UserFolders user;
    CountingHost host;
    fs::path script;
    std::string input;

    void SetUp() override {
        ResetEngineState(&host);
        fs::create_directories(user.applications());
        // A stand-in StuffIt program that records its arguments one a line,
        // after a pause, so that a driver that did not wait finds no record.
        script = user.dir() / "stuff it" / "expander";
        fs::create_directories(script.parent_path());
        test::WriteFile(script, "#!/bin/sh\nsleep 0.3\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
        fs::permissions(script, fs::perms::owner_all);
        input = (user.dir() / "it's a \"new\" one.sit").string();
        test::WriteFile(input, StuffIt5Bytes());
    }
    void TearDown() override { ResetEngineState(nullptr); }

    void StoreCommand(const std::string& command) {
        reg::Key key;
        ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, "StuffItArchive\\Shell\\open\\command", key), 0);
        ASSERT_EQ(reg::SetString(key, "", command), 0);
    }
    std::string Recorded() const { return UserFolders::Text(script.string() + ".args"); }
};

TEST_F(OtherProgram, TheStoredCommandGetsThePathAsOneArgument) {
    const std::string exe = "\"" + script.string() + "\"";
    struct Case {
        std::string command, args;
    } cases[] = {
        {exe + " \"%1\"", input + "\n"},
        {exe, input + "\n"},  // no placeholder: the path comes last
        {exe + " -x \"%1\" --then", "-x\n" + input + "\n--then\n"},
        {exe + " --file=%1", "--file=" + input + "\n"},
        {exe + " %L %*", input + "\n"},
    };
    for (const Case& c : cases) {
        fs::remove(script.string() + ".args");
        host.shown.clear();
        host.afterOther = 0;
        StoreCommand(c.command);
        test::ExpandOne(input, true);
        EXPECT_TRUE(host.shown.empty()) << c.command;
        EXPECT_EQ(Recorded(), c.args) << c.command;  // the driver waited for it
        EXPECT_TRUE(fs::exists(input));             // a hand-over never deletes the input
        EXPECT_EQ(host.afterOther, 1);
    }
}

TEST_F(OtherProgram, TheStoredCommandComesBeforeDesktopEntries) {
    const fs::path other = user.dir() / "desktop-program";
    test::WriteFile(other, "#!/bin/sh\ntouch \"$0.ran\"\n");
    fs::permissions(other, fs::perms::owner_all);
    test::WriteFile(user.applications() / "archiver.desktop",
                    "[Desktop Entry]\nType=Application\nName=A\nExec=" + other.string() +
                        " %f\nMimeType=application/x-stuffit;\n");
    StoreCommand("\"" + script.string() + "\" \"%1\"");
    test::ExpandOne(input);
    EXPECT_EQ(Recorded(), input + "\n");
    EXPECT_FALSE(fs::exists(other.string() + ".ran"));
    // An unusable stored command gives way to the desktop entry.
    StoreCommand("\"%1\"");
    test::ExpandOne(input);
    EXPECT_TRUE(fs::exists(other.string() + ".ran"));
}

TEST_F(OtherProgram, NothingRegisteredNamesTheFile) {
    struct Case {
        const char* what;
        std::string command;  // empty: no key at all
    } cases[] = {
        {"no key", ""},
        {"placeholder as the program", "\"%1\""},
        {"only blanks", "   "},
        {"unterminated quote", "\"/usr/bin/expander %1"},
    };
    for (const Case& c : cases) {
        host.shown.clear();
        if (!c.command.empty()) StoreCommand(c.command);
        test::ExpandOne(input, true);
        ASSERT_EQ(host.ids(), std::vector<int>{61214}) << c.what;
        EXPECT_NE(host.shown[0].text.find("\"" + input + "\""), std::string::npos) << c.what;
        EXPECT_TRUE(fs::exists(input));
        EXPECT_EQ(host.afterOther, 0) << c.what;
    }
}

TEST_F(OtherProgram, AProgramThatCannotStartIsReported) {
    const std::string program = (user.dir() / "no such program").string();
    StoreCommand("\"" + program + "\" \"%1\"");
    test::ExpandOne(input, true);
    ASSERT_EQ(host.ids(), std::vector<int>{61239});
    EXPECT_NE(host.shown[0].text.find("\"" + program + "\""), std::string::npos);
    EXPECT_NE(host.shown[0].text.find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(fs::exists(input));
    EXPECT_EQ(host.afterOther, 0);
}

}  // namespace
}  // namespace oxt
