// What a StuffIt archive carried in BinHex leaves behind when it expands
// whole, when the user stops at a question, and when its entry list is
// damaged: the carrier and the decoded archive go only when every level came
// out without a notice or a question, and a folder the failed archive made
// and left empty does not stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "tests/macenc/encoders.h"
#include "tests/stuffit/sit_fixture.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::Archive;
using test::FileEntry;

struct NestedCase {
    const char* label;
    std::string firstExtra;   // fields added to the archive's first entry
    std::string secondExtra;  // and to its second
    std::vector<bool> answers;
    std::vector<int> ids;
    std::vector<std::string> tree;  // everything left in the destination
    bool carrierKept;
    bool counted;  // as expanded
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.label; }

class NestedResults : public test::StuffItTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedResults, DeleteOnlyWhatExpandedWhole) {
    const NestedCase& c = GetParam();
    const std::string sit = MakeArchive(
        Archive({FileEntry("first", R"({"text": "one"})", "stored", c.firstExtra),
                 FileEntry("second", R"({"text": "two"})", "stored", c.secondExtra)}),
        "inner.sit");
    test::MacItem item;
    item.name = "inner.sit";
    item.type = "SIT!"_os;
    item.creator = "SIT!"_os;
    item.data = test::ReadFile(sit);
    fs::remove(sit);
    const fs::path carrier = dir / "inner.sit.hqx";
    std::ofstream(carrier, std::ios::binary) << test::EncodeBinHex(item);

    for (bool a : c.answers) host.answers.push_back(a);
    host.opts.deleteIntermediate = 1;
    FileSpec input, dest;
    input.path = carrier.string();
    dest.path = Out().string();
    ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, nullptr, /*deleteOriginal=*/true);

    EXPECT_EQ(host.ids(), c.ids);
    EXPECT_EQ(Tree(), c.tree);
    EXPECT_EQ(fs::exists(carrier), c.carrierKept);
    EXPECT_EQ(Engine().expandedCount, c.counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, NestedResults,
    ::testing::Values(
        NestedCase{"whole", "", "", {}, {}, {"inner Folder/", "inner Folder/first", "inner Folder/second"},
                   false, true},
        // Yes goes on; the archive and the carrier stay for the user to judge.
        NestedCase{"crc_question_yes", "", R"("data_crc": "bad")", {true}, {msg::kDataForkUnverified},
                   {"inner Folder/", "inner Folder/first", "inner Folder/second", "inner.sit"}, true, true},
        NestedCase{"crc_question_no", "", R"("data_crc": "bad")", {false}, {msg::kDataForkUnverified},
                   {"inner Folder/", "inner Folder/first", "inner Folder/second", "inner.sit"}, true, false},
        // The first entry's header is damaged: the folder made for the
        // entries stays empty and goes.
        NestedCase{"damaged_list", R"("header_crc": "bad")", "", {}, {msg::kDamaged}, {"inner.sit"}, true,
                   false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace oxt
