// Inputs shortened by another program while they are expanded: the decoders
// read the file in place, so the bytes past its new end are gone under them.
// The expansion must fail with the read error and leave no output behind,
// never write what it decoded from the missing bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/messages.h"
#include "engine/state.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"

namespace oxt {
namespace {

// Shortens the input on a given progress check, while the expansion runs.
class ShorteningHost : public test::ScriptedHost {
public:
    std::string path;
    int onCheck = 0;
    off_t length = 0;
    bool shortened = false;

    bool checkStop() override {
        if (!shortened && ++seen_ == onCheck) shortened = ::truncate(path.c_str(), length) == 0;
        return false;
    }

private:
    int seen_ = 0;
};

struct ShortenCase {
    const char* name;
    const char* format;  // "hqx", "bin", "mim"
    int onCheck;
    off_t length;    // the length cut to; below 0, the bytes cut from the end
    int expectedId;  // 61242 "shortened", or the format's message of an incomplete file
    std::size_t dataLength = (12u << 20) + 7;
};
void PrintTo(const ShortenCase& c, std::ostream* os) { *os << c.name; }

class ShortenedInputs : public test::MacEncTest, public ::testing::WithParamInterface<ShortenCase> {
protected:
    ShorteningHost shortening;
    void SetUp() override {
        MacEncTest::SetUp();
        ResetEngineState(&shortening);
    }
};

TEST_P(ShortenedInputs, FailTheReadAndLeaveNoOutput) {
    const ShortenCase& c = GetParam();
    test::MacItem item;
    // Without runs, so the data fork fills the whole file.
    item.data = test::TestBytes(c.dataLength, 31, false);
    std::string bytes;
    const std::string format = c.format;
    if (format == "hqx") bytes = test::EncodeBinHex(item);
    else if (format == "bin") bytes = test::EncodeMacBinary(item);
    else bytes = test::Base64Encode(item.data);
    shortening.path = Input(std::string("in.") + format, bytes);
    shortening.onCheck = c.onCheck;
    shortening.length = c.length >= 0 ? c.length : off_t(bytes.size()) + c.length;
    Expand(shortening.path);
    ASSERT_TRUE(shortening.shortened);
    EXPECT_TRUE(Outputs().empty());
    ASSERT_EQ(shortening.ids().size(), 1u);
    const test::Shown& shown = shortening.shown.front();
    EXPECT_EQ(shown.id, c.expectedId) << shown.text;
    if (c.expectedId == msg::kReadError) {
        EXPECT_NE(shown.text.find("shortened"), std::string::npos) << shown.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ShortenedInputs,
    ::testing::Values(
        // Inside the window the decoder reads from: its pages are gone.
        ShortenCase{"BinHexInsideTheWindow", "hqx", 3, 300000, msg::kReadError},
        ShortenCase{"Base64InsideTheWindow", "mim", 3, 300000, msg::kReadError},
        // Past the window: the next one ends early, as a read would, inside
        // the data fork.
        ShortenCase{"BinHexPastTheWindow", "hqx", 3, 10 << 20, msg::kExpandError},
        // Under a chunk of the data fork being written straight from the
        // mapped file: the system cannot read the pages it is given.
        ShortenCase{"MacBinaryWhileCopied", "bin", 2, 600000, msg::kReadError},
        // Cut inside a page already mapped: the rest of that page reads as
        // zeros without any fault, whether the system writes them straight
        // from the map or they are copied on the way.
        ShortenCase{"MacBinaryLastBytes", "bin", 2, -200, msg::kReadError},
        ShortenCase{"MacBinaryInsideACopiedPiece", "bin", 2, (8 << 20) + (200 << 10), msg::kReadError,
                    (8u << 20) + (512u << 10)}));

}  // namespace
}  // namespace oxt
