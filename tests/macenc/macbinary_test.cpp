/*
 * Checks MacBinary in both directions: the header writer byte by byte, and expansion by its
 * visible results. Most expansion tests fill a MacItem, encode it with EncodeMacBinary, sometimes
 * alter or shorten the bytes, and pass the file to Expand. They then compare the message ids the
 * host received and the files left in the destination folder. The name length test calls the
 * handler directly through RunHandler.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/bytes.h"
#include "engine/context.h"
#include "engine/files.h"
#include "engine/identify.h"
#include "engine/messages.h"
#include "engine/output.h"
#include "macenc/macbinary.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"

namespace oxt {
namespace {

using test::EncodeMacBinary;
using test::MacBinaryVersion;
using test::MacItem;
using test::TestBytes;

// --- the header writer ------------------------------------------------------

class MacBinaryHeaderWriter : public test::MacEncTest {
protected:
    // Writes a header into a file whose position is not at its start, and
    // returns the file's bytes.
    std::string WriteHeader(std::string_view name, std::uint32_t dataLength = 1000,
                            std::uint32_t rsrcLength = 300) {
        const std::string path = (dir / "header.bin").string();
        test::WriteFile(path, std::string(200, 'x'));
        FileSpec spec;
        spec.path = path;
        FileHandle h = 0;
        EXPECT_EQ(OpenDataFork(&spec, kOpenReadWrite, h), 0);
        // Starting at 150 shows that the writer goes back to offset 0 itself; a header written at
        // the current position would leave the first bytes as 'x' and make the file longer than
        // 200.
        EXPECT_EQ(SeekFile(h, 0, 150), 0);
        EXPECT_EQ(WriteMacBinaryHeader(h, name, "TEXT"_os, "ttxt"_os, 0xA1B2, 0x0102, 0x0304,
                                       dataLength, rsrcLength, 0x11223344, 0x55667788),
                  0);
        CloseFile(h);
        return test::ReadFile(path);
    }
};

TEST_F(MacBinaryHeaderWriter, LaysOutEveryField) {
    const std::string file = WriteHeader("Caf\x8e");
    ASSERT_EQ(file.size(), 200u);
    const auto* h = reinterpret_cast<const std::uint8_t*>(file.data());
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 4);
    EXPECT_EQ(file.substr(2, 4), "Caf\x8e");
    // The name field takes bytes 2 to 64, 63 in all. Four are used here, so the other 59 must be
    // zero.
    EXPECT_EQ(std::string(file.data() + 6, 59), std::string(59, '\0'));
    EXPECT_EQ(ReadBE32(h + 65), "TEXT"_os);
    EXPECT_EQ(ReadBE32(h + 69), "ttxt"_os);
    // The Finder flags 0xA1B2 are stored in two places: the high byte 0xA1 here and the low byte
    // 0xB2 at offset 101.
    EXPECT_EQ(h[73], 0xA1);
    EXPECT_EQ(h[74], 0);
    EXPECT_EQ(ReadBE16(h + 75), 0x0102);
    EXPECT_EQ(ReadBE16(h + 77), 0x0304);
    EXPECT_EQ(ReadBE32(h + 83), 1000u);
    EXPECT_EQ(ReadBE32(h + 87), 300u);
    EXPECT_EQ(ReadBE32(h + 91), 0x11223344u);
    EXPECT_EQ(ReadBE32(h + 95), 0x55667788u);
    EXPECT_EQ(h[101], 0xB2);
    EXPECT_EQ(h[122], 129);
    EXPECT_EQ(h[123], 129);
    // The CRC covers bytes 0 to 123 and is stored right after them, high byte first. It is
    // compared with the separate bitwise implementation, so a fault in the engine's own CRC would
    // show.
    EXPECT_EQ(ReadBE16(h + 124), test::ReferenceCrc16(std::string_view(file).substr(0, 124)));
    EXPECT_EQ(h[126], 0);
    EXPECT_EQ(h[127], 0);
    // The rest of the file is left alone.
    EXPECT_EQ(file.substr(128), std::string(72, 'x'));
    EXPECT_EQ(IsMacBinary({h, 128}), fmt::kMacBinary2);
}

TEST_F(MacBinaryHeaderWriter, LongNamesAreCutAt63AndStillRecognised) {
    const std::string file = WriteHeader(std::string(80, 'N'));
    const auto* h = reinterpret_cast<const std::uint8_t*>(file.data());
    EXPECT_EQ(h[1], 63);
    EXPECT_EQ(file.substr(2, 63), std::string(63, 'N'));
    // The type still starts at 65, so the 17 characters that were cut did not spill into the next
    // field.
    EXPECT_EQ(h[65], 'T');
    EXPECT_EQ(IsMacBinary({h, 128}), fmt::kMacBinary2);
}

TEST_F(MacBinaryHeaderWriter, WrittenFilesExpandAgain) {
    const std::string data = TestBytes(1000, 9);
    const auto header = MakeMacBinaryHeader("Round Trip", "BINA"_os, "test"_os, 0, 0, 0,
                                            std::uint32_t(data.size()), 5, 0, 0);
    std::string file(header.begin(), header.end());
    file += data;
    // Zeros fill the rest up to the length computed for forks of 1000 and 5 bytes, so the resource
    // fork that the header announces consists of zeros. None of them may reach the output.
    file.resize(std::size_t(MacBinaryFileLength(std::int64_t(data.size()), 5)), '\0');
    Expand(Input("trip.bin", file));
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Output("Round Trip"), data);
}

// --- decoding ---------------------------------------------------------------

class MacBinaryFiles : public test::MacEncTest {
protected:
    // Each test gets a new fixture, so it starts from the MacItem defaults, such as the name
    // "Item", and changes only what matters to it.
    MacItem item;
};

struct ForkCase {
    MacBinaryVersion version;
    std::size_t dataLength;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ForkCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const ForkCase& c, std::ostream* os) { *os << "data fork of " << c.dataLength; }

// The parameter comes from WithParamInterface because MacEncTest already derives from Test;
// TestWithParam would add a second Test base.
class MacBinaryForks : public MacBinaryFiles, public ::testing::WithParamInterface<ForkCase> {};

// Only the data fork is written, never its padding nor the resource fork,
// whatever the version and wherever the data fork ends in the buffers.
TEST_P(MacBinaryForks, WritesTheDataForkOnly) {
    item.data = TestBytes(GetParam().dataLength, 10);
    // Resource bytes that leak into the output make it longer than the data fork and end in a
    // visible run of 'R'.
    item.rsrc = std::string(700, 'R');
    Expand(Input("in.bin", EncodeMacBinary(item, GetParam().version)));
    EXPECT_TRUE(host.ids().empty());
    ASSERT_EQ(Outputs(), std::vector<std::string>{"Item"});
    EXPECT_EQ(Output("Item"), item.data);
}

// Lengths 127, 128 and 129 need 1, 0 and 127 bytes of padding. With the 128-byte header,
// kInBufferSize - 128 makes header and fork exactly one input buffer long, and kInBufferSize - 127
// goes one byte beyond it.
INSTANTIATE_TEST_SUITE_P(
    Lengths, MacBinaryForks,
    ::testing::Values(ForkCase{MacBinaryVersion::I, 1}, ForkCase{MacBinaryVersion::II, 127},
                      ForkCase{MacBinaryVersion::III, 128}, ForkCase{MacBinaryVersion::II, 129},
                      ForkCase{MacBinaryVersion::I, kInBufferSize - 128},
                      ForkCase{MacBinaryVersion::II, kInBufferSize - 127},
                      ForkCase{MacBinaryVersion::III, kOutBufferSize},
                      ForkCase{MacBinaryVersion::II, 3 * kOutBufferSize + 5},
                      // Past the buffers the system copies the fork in chunks of 8 MB.
                      ForkCase{MacBinaryVersion::II, (17u << 20) + 5}));

// A large data fork is copied in chunks with the progress between them: the
// user's Stop is heeded before the fork is whole, and removes the file.
TEST_F(MacBinaryFiles, ALargeForkHeedsStopWhileItIsCopied) {
    item.data = TestBytes((20u << 20) + 3, 12, false);
    item.rsrc = "resource";
    const std::string input = Input("in.bin", EncodeMacBinary(item));
    host.stopAfterChecks = 1000;  // counts the checks, never stops
    Expand(input);
    ASSERT_EQ(Outputs(), std::vector<std::string>{"Item"});
    EXPECT_EQ(Output("Item"), item.data);
    const int checksOfAWholeRun = host.checks;
    EXPECT_GE(checksOfAWholeRun, 3);  // one at least for each of the three chunks

    // The first run's file has to go, or the check for an empty folder below would fail whatever
    // the Stop did.
    std::filesystem::remove(Out() / "Item");
    host.checks = 0;
    host.stopAfterChecks = 1;
    Expand(input);
    EXPECT_TRUE(Outputs().empty());
    // The first check lets the copy go on and the second answers Stop; a higher count would mean
    // that work continued after it.
    EXPECT_EQ(host.checks, 2);
}

// Converted text never takes the system's copy, however long the fork.
TEST_F(MacBinaryFiles, LongTextItemsAreConvertedThroughout) {
    host.opts.convertText = 1;
    item.name = "Notes";
    item.type = "TEXT"_os;
    item.creator = "ttxt"_os;
    std::string expected;
    // Each round adds 15 bytes to both strings, since a carriage return becomes one line feed. The
    // loop ends once the fork is at least three input buffers long.
    while (item.data.size() < 3 * kInBufferSize) {
        item.data += "a line of text\r";
        expected += "a line of text\n";
    }
    Expand(Input("in.bin", EncodeMacBinary(item)));
    EXPECT_EQ(Output("Notes.txt"), expected);
}

TEST_F(MacBinaryFiles, EmptyDataForkIsRefusedWithAResourceFork) {
    item.rsrc = "resource";
    Expand(Input("in.bin", EncodeMacBinary(item)));
    EXPECT_EQ(host.ids(), std::vector<int>{msg::kEmptyDataFork});
    EXPECT_TRUE(Outputs().empty());
}

class MacBinaryCutShort : public MacBinaryFiles, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MacBinaryCutShort, LeavesNoOutput) {
    item.data = TestBytes(3 * kInBufferSize, 11);
    std::string file = EncodeMacBinary(item);
    // The header stays intact, so the file is still recognised and the failure comes during
    // expansion. The fork ends at 128 + 3 * kInBufferSize; the points range from no data at all
    // (128) to a single missing byte (3 * kInBufferSize + 127).
    file.resize(GetParam());
    Expand(Input("in.bin", file));
    EXPECT_EQ(host.ids(), std::vector<int>{msg::kExpandError});
    EXPECT_TRUE(Outputs().empty());
}

INSTANTIATE_TEST_SUITE_P(Points, MacBinaryCutShort,
                         ::testing::Values(128, 129, 1000, kInBufferSize + 3,
                                           3 * kInBufferSize + 127));

class MacBinaryNameLength : public MacBinaryFiles,
                            public ::testing::WithParamInterface<std::uint8_t> {};

// Identification never hands such a header on, so the handler runs alone.
TEST_P(MacBinaryNameLength, OutsideOneTo63IsDamage) {
    item.name = std::string(GetParam(), 'n');
    item.data = "data";
    const std::string path = Input("in.bin", EncodeMacBinary(item, MacBinaryVersion::III));
    EXPECT_NE(RunHandler(ExpandMacBinary, path), 0);
    EXPECT_EQ(host.ids(), std::vector<int>{msg::kDamaged});
    EXPECT_TRUE(Outputs().empty());
}

// These are the values just below and just above the allowed range, and the largest that a length
// byte can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, MacBinaryNameLength, ::testing::Values(0, 64, 255));

// Files whose first bytes fit a MacBinary header only in part are files the
// program does not know, not MacBinary files cut short.
struct LookalikeCase {
    // This also becomes part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* label;
    std::function<void(std::string&)> change;  // of a MacBinary file of 300 data bytes
    // An empty list means that the file must expand; otherwise these are the messages expected,
    // with no output.
    std::vector<int> ids;
};
void PrintTo(const LookalikeCase& c, std::ostream* os) { *os << c.label; }

class MacBinaryLookalike : public MacBinaryFiles, public ::testing::WithParamInterface<LookalikeCase> {};

TEST_P(MacBinaryLookalike, IsExpandedOnlyWhenEveryRuleHolds) {
    item.name = "Item";
    item.data = TestBytes(300, 4);
    std::string file = EncodeMacBinary(item, MacBinaryVersion::II);
    GetParam().change(file);
    // The accepted cases expand under a .ttf name too, so recognition does not depend on a .bin
    // ending.
    Expand(Input("in.ttf", file));
    EXPECT_EQ(host.ids(), GetParam().ids);
    if (GetParam().ids.empty()) {
        EXPECT_EQ(Output("Item"), item.data);
    } else {
        EXPECT_TRUE(Outputs().empty());
    }
}

// Overwrites the big-endian fork lengths without updating the CRC. A version II header no longer
// matches its checksum afterwards, so the cases about lengths alone call AsMacBinaryI as well.
void SetForks(std::string& file, std::uint32_t data, std::uint32_t rsrc) {
    WriteBE32(reinterpret_cast<std::uint8_t*>(file.data()) + 83, data);
    WriteBE32(reinterpret_cast<std::uint8_t*>(file.data()) + 87, rsrc);
}

// Clears the two version bytes and the CRC at 124 and 125, leaving a header that has no checksum
// to vouch for it.
void AsMacBinaryI(std::string& file) {
    for (std::size_t i = 122; i < 126; ++i) file[i] = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MacBinaryLookalike,
    ::testing::Values(
        LookalikeCase{"ii", [](std::string&) {}, {}},
        LookalikeCase{"ii_wrong_crc", [](std::string& f) { f[124] = char(f[124] ^ 0x40); }, {msg::kUnknownFile}},
        // The forks a wrong CRC covers do not matter: a damaged header is
        // not taken for MacBinary.
        LookalikeCase{"ii_wrong_crc_long_fork",
                      [](std::string& f) {
                          SetForks(f, 0x00100000, 0);
                          // Flipping one bit always changes the stored CRC's high byte.
                          f[124] = char(f[124] ^ 0x40);
                      },
                      {msg::kUnknownFile}},
        LookalikeCase{"i", AsMacBinaryI, {}},
        LookalikeCase{"i_data_fork_past_the_end",
                      [](std::string& f) {
                          AsMacBinaryI(f);
                          // The file has 512 bytes: 128 of header and 300 of data padded to 384. A
                          // data fork of 512 bytes therefore runs past the end.
                          SetForks(f, std::uint32_t(f.size()), 0);
                      },
                      {msg::kUnknownFile}},
        LookalikeCase{"i_resource_fork_past_the_end",
                      [](std::string& f) {
                          AsMacBinaryI(f);
                          // The data fork fits, but its padding ends at 512, where the file ends
                          // too, so nothing is left for the resource fork.
                          SetForks(f, 300, std::uint32_t(f.size()));
                      },
                      {msg::kUnknownFile}},
        LookalikeCase{"i_byte_82_set",
                      [](std::string& f) {
                          AsMacBinaryI(f);
                          // This byte is the only difference from the accepted case "i", so it
                          // alone causes the refusal.
                          f[82] = 1;
                      },
                      {msg::kUnknownFile}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MacBinaryFiles, NamesAreSanitizedAndMadeUnique) {
    item.name = "a/b:c";
    item.data = "first";
    Expand(Input("one.bin", EncodeMacBinary(item)));
    // The name stays the same, so the second file meets the first one's output and gets the suffix
    // ".1". The input names play no part in it.
    item.data = "second";
    Expand(Input("two.bin", EncodeMacBinary(item)));
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"a_b_c", "a_b_c.1"}));
    EXPECT_EQ(Output("a_b_c.1"), "second");
}

TEST_F(MacBinaryFiles, TextItemsGetTheHostsLineEnds) {
    host.opts.convertText = 1;
    item.name = "Read Me";
    item.type = "TEXT"_os;
    item.creator = "ttxt"_os;
    item.data = "line one\rline two\r";
    // If the resource fork were converted as well, three more line feeds would follow the text.
    item.rsrc = "\r\r\r";
    Expand(Input("in.bin", EncodeMacBinary(item)));
    EXPECT_EQ(Output("Read Me.txt"), "line one\nline two\n");
}

}  // namespace
}  // namespace oxt
