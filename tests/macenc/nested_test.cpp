// A StuffIt archive carried in BinHex, MacBinary or MIME is expanded in turn,
// giving what the archive itself gives, and the decoded archive is removed
// (intermediate files are deleted by default).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/messages.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

enum class Carrier { BinHex, MacBinary, Mime };

struct NestedCase {
    const char* label;
    Carrier carrier;
    const char* fileName;
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.label; }

class NestedArchive : public test::MacEncTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedArchive, ExpandsLikeTheArchiveItself) {
    const auto corpus = test::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "no reference corpus";
    const std::string archive = test::ReadFile(corpus / "sitc_m13_data_only_small.sit");
    ASSERT_FALSE(archive.empty());

    // The archive expanded directly, as the reference.
    Expand(Input("direct.sit", archive));
    ASSERT_TRUE(host.ids().empty());
    std::vector<std::string> expectedNames = Outputs();
    ASSERT_FALSE(expectedNames.empty());
    std::vector<std::string> expected;
    for (const auto& name : expectedNames) expected.push_back(Output(name));
    std::filesystem::remove_all(Out());
    std::filesystem::create_directory(Out());

    test::MacItem item;
    item.name = "archive.sit";
    item.type = "SIT!"_os;
    item.creator = "SIT!"_os;
    item.data = archive;
    std::string file;
    switch (GetParam().carrier) {
    case Carrier::BinHex: file = test::EncodeBinHex(item); break;
    case Carrier::MacBinary: file = test::EncodeMacBinary(item); break;
    case Carrier::Mime: file = test::Base64Encode(archive); break;
    }
    Expand(Input(GetParam().fileName, file));
    EXPECT_TRUE(host.ids().empty());
    ASSERT_EQ(Outputs(), expectedNames);
    for (std::size_t i = 0; i < expectedNames.size(); ++i)
        EXPECT_EQ(Output(expectedNames[i]), expected[i]) << expectedNames[i];
}

INSTANTIATE_TEST_SUITE_P(Carriers, NestedArchive,
                         ::testing::Values(NestedCase{"binhex", Carrier::BinHex, "a.sit.hqx"},
                                           NestedCase{"macbinary", Carrier::MacBinary, "a.sit.bin"},
                                           NestedCase{"mime", Carrier::Mime, "a.mim"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A StuffIt 5 archive, whichever second year its opening line names, goes
// to the other program once decoded from its carrier, as it does on its own;
// with none registered that is said, and the decoded archive is kept for it.
struct CarriedFiveCase {
    const char* label;
    Carrier carrier;
    const char* year;
};
void PrintTo(const CarriedFiveCase& c, std::ostream* os) { *os << c.label; }

class CarriedStuffIt5 : public test::MacEncTest, public ::testing::WithParamInterface<CarriedFiveCase> {};

TEST_P(CarriedStuffIt5, GoesToTheOtherProgram) {
    const test::UserFolders user;  // nothing registered
    std::string archive = test::StuffIt5Bytes();
    archive.replace(16, 4, GetParam().year);
    archive += test::TestBytes(3000, 5);
    test::MacItem item;
    item.name = "new.sit";
    item.type = "SIT5"_os;
    item.creator = "SIT!"_os;
    item.data = archive;
    const bool binHex = GetParam().carrier == Carrier::BinHex;
    Expand(Input(binHex ? "new.sit.hqx" : "new.sit.bin",
                 binHex ? test::EncodeBinHex(item) : test::EncodeMacBinary(item)));
    ASSERT_EQ(host.ids(), std::vector<int>{msg::kUnsupportedStuffIt});
    EXPECT_NE(host.shown[0].text.find("new.sit\""), std::string::npos) << host.shown[0].text;
    ASSERT_EQ(Outputs(), std::vector<std::string>{"new.sit"});
    EXPECT_TRUE(Output("new.sit") == archive);
}

INSTANTIATE_TEST_SUITE_P(
    Years, CarriedStuffIt5,
    ::testing::Values(CarriedFiveCase{"binhex_1998", Carrier::BinHex, "1998"},
                      CarriedFiveCase{"binhex_2002", Carrier::BinHex, "2002"},
                      CarriedFiveCase{"macbinary_1998", Carrier::MacBinary, "1998"},
                      CarriedFiveCase{"macbinary_2001", Carrier::MacBinary, "2001"}),
    [](const auto& info) { return std::string(info.param.label); });

// A carried item of type SIT! whose stream ends before any byte of its data
// fork wrote nothing, so nothing goes on to another program.
using CarriedItem = test::MacEncTest;

TEST_F(CarriedItem, AnEmptyDecodedArchiveGoesNowhere) {
    test::MacItem item;
    item.name = "cut";
    item.type = "SIT!"_os;
    item.creator = "SIT!"_os;
    item.data = std::string(300, 'x');
    test::BinHexLayout plain;
    plain.runLength = false;
    std::string stream = test::EncodeBinHex(item, plain);
    // Keep the 25 header bytes (34 characters after the colon), drop the rest.
    const std::size_t colon = stream.find(':');
    stream = stream.substr(0, colon + 1 + 34);
    Expand(Input("cut.hqx", stream));
    for (int id : host.ids()) EXPECT_NE(id, 61214);
    EXPECT_TRUE(Outputs().empty());
}

}  // namespace
}  // namespace oxt
