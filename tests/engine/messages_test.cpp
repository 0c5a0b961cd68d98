/*
 * Drives the engine's message and progress calls against a scripted host, which records what would
 * be shown and supplies the user's answers. The calls take no host or file argument: they find the
 * host, the message parameters, the one-notice state and the open output in global engine state.
 * Each test therefore starts from a reset engine, sets that state up, makes its calls and then
 * reads the host's records.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/files.h"
#include "engine/messages.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

class Messages : public ::testing::Test {
protected:
    test::ScriptedHost host;
    // The engine keeps a pointer to the fixture's host, so TearDown must clear it before the host
    // is destroyed.
    void SetUp() override { ResetEngineState(&host); }
    void TearDown() override { ResetEngineState(nullptr); }
};

TEST_F(Messages, CatalogueHoldsEveryMessage) {
    const int ids[] = {58118, 58120, 58124, 58125, 58126, 58127, 58128, 58129, 58130,
                       61210, 61213, 61214, 61215, 61216, 61218, 61219, 61221, 61222,
                       61223, 61224, 61225, 61226, 61227, 61229, 61230, 61231, 61232,
                       61233, 61234, 61235, 61236, 61237, 61238, 61239, 61240, 61241, 61242};
    for (int id : ids) EXPECT_FALSE(MessageText(id).empty()) << id;
    EXPECT_TRUE(MessageText(12345).empty());
    // Texts the tests of other programs may match on, exactly as written.
    EXPECT_EQ(MessageText(61226).substr(0, 13), "The  Zip arch");
    EXPECT_EQ(MessageText(61227).back(), ' ');
    EXPECT_EQ(MessageText(61221).substr(0, 20), "Oxtavel could not ve");
    const std::string support(MessageText(61214));
    EXPECT_EQ(support.substr(support.size() - 1), ".");
    EXPECT_NE(support.find("sending email to "), std::string::npos);
}

TEST_F(Messages, FirstPlaceholderOnlyAndErrorText) {
    SetMessageParams("/tmp/a.sit");
    EXPECT_EQ(FormatMessage(61218, 0), "This file \"/tmp/a.sit\" cannot be expanded because it is empty.");
    EXPECT_EQ(FormatMessage(61216, -39),
              "An error occurred expanding the file \"/tmp/a.sit\".\n\nError = -39");
    // A parameter is never searched for placeholders of its own.
    SetMessageParams("/tmp/^1 and ^0.sit", "X");
    // The first parameter contains ^1 and the second is X, so scanning the inserted text again
    // would turn "/tmp/^1" into "/tmp/X".
    EXPECT_EQ(FormatMessage(61218, 0),
              "This file \"/tmp/^1 and ^0.sit\" cannot be expanded because it is empty.");
    SetMessageParams("/tmp/a.sit");
    // No catalogue text: an empty text, still shown.
    ShowAlert(IconId::Caution, 99999, 0);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "");
}

TEST_F(Messages, OneMessagePerFile) {
    // With state 1 the first alert, 61213, uses up the file's notice, so 61216 and the later
    // failure 61225 are dropped.
    Engine().messageState = 1;
    SetMessageParams("f");
    ShowAlert(IconId::Caution, 61213, 0);
    ShowAlert(IconId::Caution, 61216, 0);
    // Questions are always asked, even after the file's one notice.
    host.answers = {true};
    EXPECT_EQ(AskYesNo(61222), 1);
    // The one scripted answer went to the first question; this one finds none left and gets 2, the
    // result for no.
    EXPECT_EQ(AskYesNo(61221), 2);
    ReportFailure(61225, -1);
    EXPECT_EQ(host.ids(), (std::vector<int>{61213, 61222, 61221}));
    Engine().messageState = 0;
    ShowAlert(IconId::Information, 61229, 0);
    ShowAlert(IconId::Information, 61229, 0);
    // State 0 lifts the limit even for a repeated id: three shown before plus two now.
    EXPECT_EQ(host.ids().size(), 5u);
}

TEST_F(Messages, FailureRemovesTheOpenOutputAndStopIsSilent) {
    test::TempDir dir;
    FileSpec out;
    out.path = (dir / "partial").string();
    OutputFile partial;
    ASSERT_EQ(partial.Create(out), 0);
    // The output isn't passed in; it is found through Engine().openOutput, which is null again
    // once the file is removed.
    ReportFailure(61225, err::kStopped);
    EXPECT_FALSE(std::filesystem::exists(out.path));
    EXPECT_TRUE(host.shown.empty());
    EXPECT_FALSE(partial.IsOpen());
    EXPECT_EQ(Engine().openOutput, nullptr);

    // A kept output stays when a later failure is reported.
    FileSpec done;
    done.path = (dir / "done").string();
    OutputFile kept;
    ASSERT_EQ(kept.Create(done), 0);
    // Keep ends the engine's claim on the file, so the failure below has nothing to remove.
    ASSERT_EQ(kept.Keep(), 0);
    ReportFailure(61216, -39);
    EXPECT_TRUE(std::filesystem::exists(done.path));
    EXPECT_EQ(host.ids(), std::vector<int>{61216});
}

TEST_F(Messages, ProgressAdvanceThrowsTheUsersStop) {
    ProgressAdvance(10);  // no window: nothing happens
    EXPECT_EQ(host.progressBegins, 0);
    ProgressBegin(100);
    // One check passes, so the first advance reaches 10 and the second throws.
    host.stopAfterChecks = 1;
    ProgressAdvance(10);
    EXPECT_EQ(host.lastPosition, 10);
    try {
        ProgressAdvance(10);
        FAIL() << "no stop";
    } catch (const ExpandFailure& f) {
        EXPECT_EQ(f.messageId, 61225);
        EXPECT_EQ(f.errorCode, err::kStopped);
    }
    // The stop leaves the progress open, so it can restart with a new total from position 0.
    ProgressRestart(50);
    EXPECT_EQ(host.lastTotal, 50);
    EXPECT_EQ(host.lastPosition, 0);
    ProgressFinish();
    EXPECT_EQ(host.lastPosition, 50);
    EXPECT_EQ(host.finishes, 1);
    ProgressFinish();  // already full: no second pause
    EXPECT_EQ(host.finishes, 1);
    ProgressEnd();
    EXPECT_EQ(host.progressEnds, 1);
}

}  // namespace
}  // namespace oxt
