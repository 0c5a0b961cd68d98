// Handing a StuffIt archive that we do not expand to the StuffIt program
// whose open command is stored in the class root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/state.h"
#include "engine/types.h"
#include "platform/registry.h"
#include "tests/macenc/encoders.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::StuffIt5Bytes;
using test::UserFolders;

// Counts the host's notices that another program ended; asks to stop once
// `stopWhen` exists.
class CountingHost : public test::ScriptedHost {
public:
    int afterOther = 0;
    fs::path stopWhen;
    void afterOtherProgram() override { ++afterOther; }
    bool checkStop() override {
        if (!stopWhen.empty() && fs::exists(stopWhen)) return true;
        return test::ScriptedHost::checkStop();
    }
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

// A StuffIt 5 archive carried in BinHex goes to the other program; what it
// does decides whether the carrier and the decoded archive may go.
struct HandOverCase {
    const char* label;
    std::string body;     // the stand-in program's shell commands
    bool stopByUser;      // the host asks to stop once the program runs
    std::string told;     // in the message; empty: no message
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.label; }

class HandOver : public OtherProgram, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, OnlyAProgramThatSucceedsLetsFilesGo) {
    const HandOverCase& c = GetParam();
    const fs::path running = user.dir() / "running";
    test::WriteFile(script, "#!/bin/sh\n: > \"" + running.string() + "\"\n" + c.body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    StoreCommand("\"" + script.string() + "\" \"%1\"");
    if (c.stopByUser) host.stopWhen = running;

    test::MacItem item;
    item.name = "new.sit";
    item.type = "SIT!"_os;
    item.creator = "SIT!"_os;
    item.data = StuffIt5Bytes() + std::string(400, '\0');
    const fs::path carrier = user.dir() / "new.sit.hqx";
    test::WriteFile(carrier, test::EncodeBinHex(item));
    const fs::path decoded = user.dir() / "new.sit";
    test::ExpandOne(carrier.string(), /*deleteOriginal=*/true);

    EXPECT_TRUE(fs::exists(running)) << "the program never ran";
    EXPECT_EQ(host.afterOther, 1);
    if (c.told.empty()) {
        EXPECT_TRUE(host.shown.empty());
        EXPECT_FALSE(fs::exists(carrier));
        EXPECT_FALSE(fs::exists(decoded));
        EXPECT_EQ(Engine().expandedCount, 1);
        return;
    }
    ASSERT_EQ(host.ids(), std::vector<int>{61238});
    EXPECT_NE(host.shown[0].text.find(c.told), std::string::npos) << host.shown[0].text;
    EXPECT_NE(host.shown[0].text.find("\"" + decoded.string() + "\""), std::string::npos);
    EXPECT_TRUE(fs::exists(carrier));
    EXPECT_TRUE(fs::exists(decoded));
    EXPECT_EQ(Engine().expandedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HandOver,
    ::testing::Values(HandOverCase{"success", "exit 0", false, ""},
                      HandOverCase{"exit_status", "exit 3", false, "it ended with status 3"},
                      HandOverCase{"killed", "kill -KILL $$", false, "ended by signal 9"},
                      // Stop ends the program at once, not after its minute.
                      HandOverCase{"stopped", "sleep 60", true, "it was stopped"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace oxt
