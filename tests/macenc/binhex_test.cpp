/*
 * Checks BinHex expansion at three levels: the CRC update, the core that turns characters into
 * bytes and expands runs, and whole files run through the driver. The inputs come from the test
 * encoders, so a test sets the fields of item, picks a layout that may carry a deliberate error,
 * and compares what comes out. For whole files that means the message ids gathered in host and the
 * names and bytes of the outputs. The item has to be filled in before it is encoded, and messages
 * add up in host over several expansions until a test clears them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "engine/context.h"
#include "engine/messages.h"
#include "macenc/binhex.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"
#include "tests/support/file_size_limit.h"

namespace oxt {
namespace {

using test::BinHexLayout;
using test::EncodeBinHex;
using test::MacItem;
using test::TestBytes;

// The span only points into the string and copies nothing, so the characters must stay alive while
// it is used. A temporary string lasts until the end of the full expression, which is enough for
// the calls here.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// --- CRC-16/XMODEM ---------------------------------------------------------

TEST(Crc16Xmodem, MatchesTheBitwiseReferenceInAnySplit) {
    // 0x31C3 is the well-known check value of CRC-16/XMODEM for these nine digits, so this line
    // ties the result to the standard and not just to the reference function.
    EXPECT_EQ(UpdateCrc16Xmodem(Bytes("123456789"), 0), 0x31C3);
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 63u, 1001u}) {
        const std::string data = TestBytes(length, std::uint32_t(length) + 7);
        const std::uint16_t whole = test::ReferenceCrc16(data);
        EXPECT_EQ(UpdateCrc16Xmodem(Bytes(data), 0), whole) << length;
        // The CRC of the head is passed in as the starting value for the tail. Cutting at 0 to 9
        // covers an empty head, an empty tail for the short lengths, and tails that start at
        // differing offsets in memory.
        for (std::size_t cut = 0; cut <= std::min<std::size_t>(length, 9); ++cut) {
            const auto view = std::string_view(data);
            EXPECT_EQ(UpdateCrc16Xmodem(Bytes(view.substr(cut)),
                                        UpdateCrc16Xmodem(Bytes(view.substr(0, cut)), 0)),
                      whole)
                << length << " cut at " << cut;
        }
    }
}

// --- the character and run-length core --------------------------------------

// Decodes characters with the core, `chunk` characters per call.
std::string DecodeChars(std::string_view chars, std::size_t chunk, BinHexDecoder* state = nullptr) {
    // The caller passes its own decoder when it wants to look at the state afterwards, as the test
    // of endSeen does.
    BinHexDecoder local;
    BinHexDecoder& d = state ? *state : local;
    std::string out;
    // Each call writes from the start of this buffer again, so a run whose marker comes in a later
    // call can't find the byte to repeat just before its output. The decoder has to carry that
    // byte in its own state.
    std::vector<std::uint8_t> buffer(4096);
    std::size_t at = 0;
    while (at < chars.size() && !d.endSeen) {
        const std::size_t n = std::min(chunk, chars.size() - at);
        const BinHexStep r = DecodeBinHexChars(d, Bytes(chars.substr(at, n)), buffer);
        out.append(reinterpret_cast<const char*>(buffer.data()), r.produced);
        at += r.consumed;
        // A call that takes nothing would be repeated with the same input for ever, so the loop
        // gives up. The bytes it produced have been appended by then.
        if (r.consumed == 0) break;
    }
    return out;
}

struct RunCase {
    const char* label;
    std::string stream;    // bytes as the characters carry them, runs still encoded
    std::string expanded;  // bytes after run-length expansion
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class BinHexRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(BinHexRuns, ExpandsAlikeWhereverTheCallsSplit) {
    const RunCase& c = GetParam();
    // The stream skips the run-length encoder on purpose: its markers and counts are already
    // written out in the case, including forms the encoder would not choose, such as a count of
    // one.
    const std::string chars = test::BinHexCharacters(c.stream) + ":";
    // One call, a character per call (every split, a run after a flush
    // included), and the same with noise between all characters.
    EXPECT_EQ(DecodeChars(chars, chars.size()), c.expanded);
    EXPECT_EQ(DecodeChars(chars, 1), c.expanded);
    std::string noisy;
    // Seven noise bytes stand before each real character. In calls of three characters some get
    // nothing but noise, and these must still consume their input or DecodeChars would stop early.
    for (char ch : chars) noisy += std::string("\r\n \t\x80\xff~") + ch;
    EXPECT_EQ(DecodeChars(noisy, 3), c.expanded);
}

// A count includes the byte already written: "A", 0x90, 5 adds four more to make five. A zero
// right after the marker stands for a literal 0x90, and a further zero is then plain data. Streams
// holding a NUL need an explicit length, and "C" is a separate literal because \x01C would be read
// as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Core, BinHexRuns,
    ::testing::Values(
        RunCase{"marker_escaped", std::string("\x90\x00", 2), "\x90"},
        RunCase{"run_of_five", "A\x90\x05", "AAAAA"},
        RunCase{"run_of_escaped_marker", std::string("\x90\x00\x90\x03", 4), "\x90\x90\x90"},
        RunCase{"count_one_adds_nothing", "B\x90\x01" "C", "BC"},
        RunCase{"count_255", "Z\x90\xff", std::string(255, 'Z')},
        RunCase{"zero_after_escaped_marker", std::string("\x90\x00\x00", 3), std::string("\x90\x00", 2)},
        RunCase{"bytes_around_a_run", "xy\x90\x04z", "xyyyyz"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BinHexCore, StreamEndingInsideAGroupKeepsTheCompletedBytes) {
    // Two bytes need three characters: the third character's low bits are
    // padding, and a colon after one or two characters of a group ends it.
    EXPECT_EQ(DecodeChars(test::BinHexCharacters("ab") + ":", 1), "ab");
    // Four bytes are 32 bits, so they take six characters with four bits of padding. Calls of two
    // characters also split the last, incomplete group from its colon.
    EXPECT_EQ(DecodeChars(test::BinHexCharacters("abcd") + ":", 2), "abcd");
    BinHexDecoder d;
    // Three bytes fill four characters exactly, so the first call of five ends with the colon. The
    // loop in DecodeChars then sees endSeen and never passes on the text behind it.
    EXPECT_EQ(DecodeChars(test::BinHexCharacters("abc") + ":trailing", 5, &d), "abc");
    EXPECT_TRUE(d.endSeen);
}

TEST(BinHexCore, StopsBeforeACharacterWhenTheOutputMarginIsNotFree) {
    const std::string chars = test::BinHexCharacters("Z\x90\xff");
    std::vector<std::uint8_t> small(kBinHexOutputMargin - 1);
    BinHexDecoder d;
    // One byte short of the margin is enough to refuse even the first character. The same decoder
    // goes on below from that first character, so the refused call must leave its state as it was.
    EXPECT_EQ(DecodeBinHexChars(d, Bytes(chars), small).consumed, 0u);
    // The extra byte is for the Z. Once it is written exactly the margin is free, which still lets
    // the marker and its count through, and the count adds 254 bytes to reach 255.
    std::vector<std::uint8_t> enough(kBinHexOutputMargin + 1);
    const BinHexStep r = DecodeBinHexChars(d, Bytes(chars), enough);
    EXPECT_EQ(r.consumed, chars.size());
    EXPECT_EQ(r.produced, 255u);
}

// --- whole files through the driver ----------------------------------------

class BinHexFiles : public test::MacEncTest {
protected:
    MacItem item;
    void SetUp() override {
        MacEncTest::SetUp();
        item.data = TestBytes(5000, 1);
    }
    // Encodes the item as it stands at this moment, so changes to it have to come before the call.
    // Tests that expand more than one input give each its own file name.
    void ExpandItem(const BinHexLayout& layout = {}, const std::string& inputName = "in.hqx") {
        Expand(Input(inputName, EncodeBinHex(item, layout)));
    }
};

// The length counts characters per line with the opening colon included, and 0 puts all of them on
// one line.
struct LineCase {
    const char* label;
    const char* lineEnd;
    std::size_t lineLength;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class BinHexLines : public BinHexFiles, public ::testing::WithParamInterface<LineCase> {};

TEST_P(BinHexLines, AnyLineEndAndLengthDecodesAlike) {
    BinHexLayout layout;
    layout.lineEnd = GetParam().lineEnd;
    layout.lineLength = GetParam().lineLength;
    ExpandItem(layout);
    EXPECT_TRUE(host.ids().empty());
    ASSERT_EQ(Outputs(), std::vector<std::string>{"Item"});
    EXPECT_EQ(Output("Item"), item.data);
}

// With length 1 the opening colon stands alone and each character gets a line of its own. Lengths
// 63 and 65 move the breaks to other places within the groups of four characters, and the doubled
// LF puts an empty line between lines.
INSTANTIATE_TEST_SUITE_P(Layouts, BinHexLines,
                         ::testing::Values(LineCase{"cr_64", "\r", 64}, LineCase{"lf_64", "\n", 64},
                                           LineCase{"crlf_64", "\r\n", 64},
                                           LineCase{"cr_1", "\r", 1}, LineCase{"crlf_2", "\r\n", 2},
                                           LineCase{"lf_63", "\n", 63}, LineCase{"cr_65", "\r", 65},
                                           LineCase{"crlf_1000", "\r\n", 1000},
                                           LineCase{"lf_blank_lines", "\n\n", 76},
                                           LineCase{"one_line", "\r", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(BinHexFiles, RunsAcrossManyOutputBlocks) {
    item.data = TestBytes(3 * kOutBufferSize + 12345, 2);
    ExpandItem();
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Output("Item"), item.data);
}

// The decode step fills the output buffer until fewer than the margin's
// bytes are free, so without runs the first block it hands over holds this
// many data fork bytes.
constexpr std::size_t kFirstBlock = kOutBufferSize - kBinHexOutputMargin + 1;

// Bytes without runs and without the run marker, so each decoded byte is one
// byte of output and the block boundaries fall where kFirstBlock says.
std::string PlainBytes(std::size_t length, std::uint32_t seed) {
    // A fixed seed gives the same bytes on every run. A rejected draw is simply drawn again, so
    // the result still has the full length.
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < length) {
        const char b = char(rng());
        // The marker is cast to char because plain char may be signed, and then it would never
        // compare equal to the int 0x90.
        if (b == char(0x90) || (!out.empty() && out.back() == b)) continue;
        out += b;
    }
    return out;
}

TEST_F(BinHexFiles, RunMarkerRightAfterAFlushRepeatsThePreviousBlocksLastByte) {
    item.finderFlags = 0x0101;  // keeps the header free of runs
    const std::string first = PlainBytes(kFirstBlock, 3);
    // With run lengths on, the encoder joins the last byte of first and its four copies into one
    // run, sent as that byte, 0x90 and a count. The byte closes the first block, and the marker is
    // met when that block has been handed over.
    item.data = first + std::string(4, first.back()) + PlainBytes(1000, 4);
    ExpandItem();
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Output("Item"), item.data);
}

class BinHexCrcPlacement : public BinHexFiles,
                           public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// Data forks ending just before, at and after the first block's end put
// their CRC in the first block, split over two or wholly in the second.
TEST_P(BinHexCrcPlacement, DataForkCrcIsCheckedWhereverItsBytesFall) {
    const auto [offset, badCrc] = GetParam();
    item.finderFlags = 0x0101;
    item.data = PlainBytes(std::size_t(std::int64_t(kFirstBlock) + offset), 5);
    BinHexLayout layout;
    layout.badDataCrc = badCrc;
    ExpandItem(layout);
    // A wrong CRC brings a message but does not cost the file: the checks below expect the same
    // output in both cases.
    EXPECT_EQ(host.ids(), badCrc ? std::vector<int>{msg::kDataForkDamaged} : std::vector<int>{});
    ASSERT_EQ(Outputs(), std::vector<std::string>{"Item"});
    EXPECT_EQ(Output("Item"), item.data);
}

// At -3 the two CRC bytes end one byte before the block does, and at -2 they fill its last two
// places. At -1 one byte falls on each side, and from 0 on both are in the second block.
INSTANTIATE_TEST_SUITE_P(AroundTheFirstBlock, BinHexCrcPlacement,
                         ::testing::Combine(::testing::Values(-3, -2, -1, 0, 1), ::testing::Bool()));

TEST_F(BinHexFiles, WrongDataForkCrcIsReportedOnceAndTheFileKept) {
    item.data = TestBytes(2 * kOutBufferSize + 77, 6);
    BinHexLayout layout;
    layout.badDataCrc = true;
    ExpandItem(layout);
    // The fork spans more than two output buffers, yet only one message may come, so the verdict
    // belongs to the whole fork and not to a block.
    ASSERT_EQ(host.ids(), std::vector<int>{msg::kDataForkDamaged});
    EXPECT_NE(host.shown[0].text.find("\"in.\""), std::string::npos) << host.shown[0].text;
    EXPECT_EQ(Output("Item"), item.data);
    // The input is not counted as expanded.
    EXPECT_EQ(Engine().expandedCount, 0);
}

struct DamageCase {
    const char* label;
    BinHexLayout layout;
    std::string name;
    std::string data;
    int message;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class BinHexRefused : public BinHexFiles, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BinHexRefused, NothingIsWritten) {
    const DamageCase& c = GetParam();
    item.name = c.name;
    item.data = c.data;
    // The resource fork is never empty here, so the case without data is refused for its empty
    // data fork even though the item has other content.
    item.rsrc = "resource fork";
    ExpandItem(c.layout);
    EXPECT_EQ(host.ids(), std::vector<int>{c.message});
    EXPECT_TRUE(Outputs().empty());
}

BinHexLayout BadHeaderCrc() {
    BinHexLayout l;
    l.badHeaderCrc = true;
    return l;
}
// Only the length byte is forced. The header CRC is computed over it and therefore matches, and
// the cases pair it with a name of that same length, so the length itself is the one thing left to
// refuse.
BinHexLayout NameLength(std::uint8_t n) {
    BinHexLayout l;
    l.nameLengthByte = n;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BinHexRefused,
    ::testing::Values(DamageCase{"wrong_header_crc", BadHeaderCrc(), "Item", "data", msg::kDamaged},
                      DamageCase{"empty_data_fork", {}, "Item", "", msg::kEmptyDataFork},
                      DamageCase{"name_length_0", NameLength(0), "", "data", msg::kDamaged},
                      DamageCase{"name_length_64", NameLength(64), std::string(64, 'n'), "data",
                                 msg::kDamaged},
                      DamageCase{"name_length_255", NameLength(255), std::string(255, 'n'), "data",
                                 msg::kDamaged}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BinHexFiles, StreamCutShortIsDamageAndLeavesNoPartialFile) {
    item.data = TestBytes(3000, 8);
    for (bool colon : {false, true}) {
        std::string file = EncodeBinHex(item);
        // Half of the file still holds the complete header, so the item's name is known and the
        // message can quote it. The cut falls inside the data fork, once with a closing colon and
        // once at the bare end of the file.
        file.resize(file.size() / 2);
        if (colon) file += ":";
        Expand(Input(colon ? "colon.hqx" : "cut.hqx", file));
    }
    ASSERT_EQ(host.ids(), (std::vector<int>{msg::kDamaged, msg::kDamaged}));
    EXPECT_NE(host.shown[0].text.find("\"Item\""), std::string::npos);
    EXPECT_TRUE(Outputs().empty());
}

// A write that fails leaves the same message and no part of the file,
// whether it failed on the decoder's thread (in the first mebibyte) or on
// the thread that writes the rest behind it: in a chunk in the middle, or in
// the last bytes, which only the close of the item waits for.
TEST_F(BinHexFiles, AFailedWriteIsToldAlikeWhereverItFailsAndLeavesNoPartialFile) {
    constexpr std::size_t kSize = (std::size_t(6) << 20) + 12345;
    item.data = TestBytes(kSize, 21);
    const std::string input = Input("big.hqx", EncodeBinHex(item));
    // The first expansion runs without a limit and shows that the input is good. Its output is
    // then removed, or the later checks for an empty output folder would fail.
    Expand(input);
    ASSERT_EQ(Outputs(), std::vector<std::string>{"Item"});
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of data on a mismatch.
    EXPECT_TRUE(Output("Item") == item.data);
    std::filesystem::remove(Out() / "Item");
    ASSERT_TRUE(host.shown.empty());

    std::vector<test::Shown> first;
    // The output has 6303801 bytes. The limits stop it at 300000, at 3150728 in the fourth
    // mebibyte, and at 6302801, where only the last 1000 bytes don't fit.
    for (const rlim_t limit : {rlim_t(300000), rlim_t(3 << 20) + 5000, rlim_t(kSize - 1000)}) {
        host.shown.clear();
        {
            // The inner scope keeps the limit object alive for this one expansion and ends before
            // the results are checked.
            test::FileSizeLimit held(limit);
            ASSERT_TRUE(held.ok());
            Expand(input);
        }
        EXPECT_TRUE(Outputs().empty()) << limit;
        ASSERT_EQ(host.ids(), std::vector<int>{msg::kExpandError}) << limit;
        // The first failure sets the text and icon that the later ones have to match.
        if (first.empty()) {
            first = host.shown;
        } else {
            EXPECT_EQ(host.shown[0].text, first[0].text) << limit;
            EXPECT_EQ(host.shown[0].icon, first[0].icon) << limit;
        }
    }
}

struct NameCase {
    const char* label;
    std::string macName;
    OSType type;
    OSType creator;
    std::string fileName;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class BinHexNames : public BinHexFiles, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BinHexNames, NamesBecomeSafeUtf8FileNames) {
    item.name = GetParam().macName;
    item.type = GetParam().type;
    item.creator = GetParam().creator;
    ExpandItem();
    EXPECT_EQ(Outputs(), std::vector<std::string>{GetParam().fileName});
}

// The name of 63 bytes is the longest accepted, and BinHexRefused covers 64. Separators of paths
// turn into underscores, as do the dots of a name made only of dots. In the Mac Roman case 0x8E
// becomes the two UTF-8 bytes C3 A9 and 0xA5 the three bytes E2 80 A2.
INSTANTIATE_TEST_SUITE_P(
    Items, BinHexNames,
    ::testing::Values(NameCase{"colon_and_slash", "a:b/c\\d", "BINA"_os, "test"_os, "a_b_c_d"},
                      NameCase{"extension_added", "Read Me", "TEXT"_os, "ttxt"_os, "Read Me.txt"},
                      NameCase{"extension_kept", "notes.doc", "TEXT"_os, "ttxt"_os, "notes.doc"},
                      NameCase{"mac_roman", "Caf\x8e \xa5", "BINA"_os, "test"_os, "Caf\xc3\xa9 \xe2\x80\xa2"},
                      NameCase{"dots_only", "..", "BINA"_os, "test"_os, "__"},
                      NameCase{"longest", std::string(63, 'x'), "BINA"_os, "test"_os, std::string(63, 'x')}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BinHexFiles, ASecondItemOfTheSameNameGetsANumberedName) {
    item.name = "Report.txt";
    ExpandItem({}, "one.hqx");
    ExpandItem({}, "two.hqx");
    // The number goes before the extension, so the file keeps its type. The expected list has ".1"
    // ahead of ".t".
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"Report.1.txt", "Report.txt"}));
}

TEST_F(BinHexFiles, TextItemsGetTheHostsLineEnds) {
    host.opts.convertText = 1;
    item.name = "notes";
    item.type = "TEXT"_os;
    item.creator = "ttxt"_os;
    item.data = "one\rtwo\r\rthree\r";
    ExpandItem();
    EXPECT_EQ(Output("notes.txt"), "one\ntwo\n\nthree\n");
}

// Only the lone CRs of 8-bit text change: CR LF pairs stay, and a text item
// whose first bytes are UTF-16 or hold a NUL is written as it is.
struct TextDataCase {
    const char* label;
    std::string data;
    std::string expected;
};
void PrintTo(const TextDataCase& c, std::ostream* os) { *os << c.label; }

class BinHexTextData : public BinHexFiles, public ::testing::WithParamInterface<TextDataCase> {};

TEST_P(BinHexTextData, ConvertsOnlyEightBitText) {
    host.opts.convertText = 1;
    item.name = "notes";
    item.type = "TEXT"_os;
    item.creator = "ttxt"_os;
    item.data = GetParam().data;
    ExpandItem();
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Output("notes.txt"), GetParam().expected);
}

// The explicit lengths keep the NULs in the strings. In the UTF-16 text a zero byte follows each
// CR, so a bytewise conversion would take them all for lone CRs and change them.
const std::string kUtf16("\xFF\xFEo\0n\0e\0\r\0\n\0t\0w\0o\0\r\0", 20);
const std::string kWithNul("one\rtwo\0\r", 9);

INSTANTIATE_TEST_SUITE_P(
    Items, BinHexTextData,
    ::testing::Values(TextDataCase{"mixed", "one\r\ntwo\rthree\r\n", "one\r\ntwo\nthree\r\n"},
                      TextDataCase{"utf16", kUtf16, kUtf16},
                      TextDataCase{"nul", kWithNul, kWithNul}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace oxt
