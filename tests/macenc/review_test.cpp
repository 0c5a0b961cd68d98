// Faults found on reading the Macintosh decoders against hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"

namespace oxt::test {
namespace {

class MacEncReview : public MacEncTest {
protected:
    void ExpandDeletingOriginal(const std::string& path) {
        FileSpec input, dest;
        input.path = path;
        dest.path = Out().string();
        ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, nullptr, true);
    }
};

struct CutCase {
    const char* label;
    std::size_t keptPercent;  // of the encoded file
    bool colon;               // a colon closes what is left
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class BinHexCutShort : public MacEncReview, public ::testing::WithParamInterface<CutCase> {};

// A stream that ends inside its data fork is damage: the item is named, what
// was decoded is removed, and the input is neither counted as expanded nor
// deleted as an original.
TEST_P(BinHexCutShort, InputIsKeptAndNotCounted) {
    MacItem item;
    item.data = TestBytes(3000, 8);
    std::string file = EncodeBinHex(item);
    file.resize(file.size() * GetParam().keptPercent / 100);
    if (GetParam().colon) file += ":";
    const std::string input = Input("cut.hqx", file);

    ExpandDeletingOriginal(input);

    EXPECT_EQ(host.ids(), std::vector<int>{msg::kDamaged});
    EXPECT_TRUE(std::filesystem::exists(input));
    EXPECT_EQ(Engine().expandedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, BinHexCutShort,
                         ::testing::Values(CutCase{"half", 50, false},
                                           CutCase{"half_then_colon", 50, true},
                                           CutCase{"header_only", 8, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MacEncReview, WholeBinHexStreamIsStillCountedAndDeleted) {
    MacItem item;
    item.data = TestBytes(3000, 8);
    const std::string input = Input("whole.hqx", EncodeBinHex(item));
    ExpandDeletingOriginal(input);
    EXPECT_TRUE(host.ids().empty());
    EXPECT_FALSE(std::filesystem::exists(input));
    EXPECT_EQ(Engine().expandedCount, 1);
    EXPECT_EQ(Output("Item"), item.data);
}

}  // namespace
}  // namespace oxt::test
