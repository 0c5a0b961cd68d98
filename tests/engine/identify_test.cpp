#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/identify.h"

namespace oxt {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes MacBinaryHeader(std::uint8_t nameLength, std::uint16_t crc, bool mbin, std::uint8_t byte74 = 0) {
    Bytes b(128, 0);
    b[1] = nameLength;
    std::memset(&b[2], 'a', nameLength > 63 ? 63 : nameLength);
    b[74] = byte74;
    if (mbin) std::memcpy(&b[102], "mBIN", 4);
    WriteBE16(&b[124], crc);
    return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr char kMarker[] = "(This file must be converted with BinHex 4.0)";

// A "SIT!" archive header followed by entries given as (rsrc method, data
// method, next offset) at consecutive 112-byte places.
Bytes StuffIt(std::uint8_t version, std::vector<std::array<std::uint32_t, 3>> entries) {
    Bytes b(22 + 112 * entries.size() + 1, 0);
    std::memcpy(&b[0], "SIT!", 4);
    std::memcpy(&b[10], "rLau", 4);
    b[14] = version;
    WriteBE32(&b[16], 22);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = &b[22 + 112 * i];
        e[0] = std::uint8_t(entries[i][0]);
        e[1] = std::uint8_t(entries[i][1]);
        const bool folder = e[1] == 0x20 || e[1] == 0x30;
        WriteBE32(e + (folder ? 62 : 54), entries[i][2]);
    }
    return b;
}

FileSpec Named(const std::string& path) {
    FileSpec s;
    s.path = path;
    return s;
}

TEST(IdentifyMacBinary, CodeTable) {
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(10, 0x1234, false)), fmt::kMacBinary2);
    // A wrong CRC value is not checked: any non-zero field means II.
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(10, 0xFFFF, false)), fmt::kMacBinary2);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(10, 0x1234, true)), fmt::kMacBinary3);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(31, 0, false)), fmt::kMacBinary1);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(32, 0, false)), 0);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(40, 0, false)), 0);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(10, 0, false, 1)), 0);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(0, 0x1234, false)), 0);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(63, 0x1234, false)), fmt::kMacBinary2);
    EXPECT_EQ(IsMacBinary(MacBinaryHeader(64, 0x1234, false)), 0);
    Bytes notZero = MacBinaryHeader(10, 0x1234, false);
    notZero[0] = 1;
    EXPECT_EQ(IsMacBinary(notZero), 0);
    Bytes shortBlock = MacBinaryHeader(10, 0x1234, false);
    shortBlock.resize(127);
    EXPECT_EQ(IsMacBinary(shortBlock), 0);
}

TEST(IdentifyBinHex, MarkerAndColonWindows) {
    std::size_t start = 0;
    Bytes plain = Text(std::string(kMarker) + "\r\n:abc");
    EXPECT_EQ(IsBinHex(plain, &start), fmt::kBinHex);
    EXPECT_EQ(plain[start], 'a');

    // The marker must start before offset 16343, and the colon come before 16380.
    EXPECT_EQ(IsBinHex(Text(std::string(16330, 'x') + kMarker + "\n:")), fmt::kBinHex);
    EXPECT_EQ(IsBinHex(Text(std::string(16342, 'x') + kMarker + "\n:")), 0);
    EXPECT_EQ(IsBinHex(Text(std::string(16343, 'x') + kMarker + "\n:")), 0);
    EXPECT_EQ(IsBinHex(Text(std::string(20000, 'x') + kMarker + "\n:")), 0);

    // The colon must lie before offset 16380, at least 41 bytes after the marker.
    std::string head = std::string(kMarker);
    EXPECT_EQ(IsBinHex(Text(head + std::string(16379 - head.size(), ' ') + ":")), fmt::kBinHex);
    EXPECT_EQ(IsBinHex(Text(head + std::string(16380 - head.size(), ' ') + ":")), 0);
    EXPECT_EQ(IsBinHex(Text("(This file must be converted with BinHex:")), 0);

    // A zero byte ends both searches.
    EXPECT_EQ(IsBinHex(Text(std::string("ab\0", 3) + kMarker + ":")), 0);
    EXPECT_EQ(IsBinHex(Text(std::string(kMarker) + std::string("\0:", 2))), 0);
    EXPECT_EQ(IsBinHex(Text("no marker here :")), 0);
}

TEST(IdentifyStuffIt, CodeTable) {
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0, 13, 0}})), fmt::kStuffIt);
    EXPECT_EQ(IsStuffIt(0, StuffIt(1, {})), fmt::kStuffItV1);
    EXPECT_EQ(IsStuffIt(0, StuffIt(3, {})), fmt::kStuffItVersion);
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{2, 0, 0}})), fmt::kStuffItMethods);
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0, 12, 0}})), fmt::kStuffItMethods);
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0, 0x90 | 13, 0}})), fmt::kStuffItEncrypted);
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0x10, 0, 0}})), fmt::kStuffItEncrypted);
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0x30, 0x30, 0}})), fmt::kStuffItEncrypted);
    // The scan follows offsets: a folder's first entry, then the next entry.
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0x20, 0x20, 134}, {0, 13, 246}, {0, 3, 0}})),
              fmt::kStuffItMethods);
    // An offset that does not move forward ends the scan instead of looping.
    EXPECT_EQ(IsStuffIt(0, StuffIt(2, {{0, 13, 22}, {0, 3, 0}})), fmt::kStuffIt);
    // An entry beyond the block is not seen.
    Bytes cut = StuffIt(2, {{0, 13, 134}, {0, 3, 0}});
    cut.resize(22 + 112 + 112);
    EXPECT_EQ(IsStuffIt(0, cut), fmt::kStuffIt);

    Bytes notArchive = Text(std::string(40, 'x'));
    EXPECT_EQ(IsStuffIt("SIT!"_os, notArchive), fmt::kStuffItV1);
    EXPECT_EQ(IsStuffIt(0, notArchive), 0);
    EXPECT_EQ(IsStuffIt("Seg1"_os, notArchive), fmt::kStuffItSegment);
    EXPECT_EQ(IsStuffIt("SegZ"_os, StuffIt(2, {})), fmt::kStuffItSegment);
}

// The bytes of a StuffIt 5 archive's opening line that identification reads,
// with `year` as the second year the line names, in `size` bytes.
Bytes StuffIt5(const std::string& year, std::size_t size = 68) {
    Bytes b(size, ' ');
    for (auto [at, text] : std::initializer_list<std::pair<std::size_t, std::string>>{
             {0, "Stuf"}, {11, "1997-"}, {16, year}, {32, "tems"}, {48, "://w"}, {64, "s.co"}})
        for (std::size_t i = 0; i < text.size() && at + i < size; ++i) b[at + i] = std::uint8_t(text[i]);
    return b;
}

TEST(IdentifyStuffIt, StuffIt5SignatureWithAnyFourDigitYear) {
    struct Case {
        const char* year;
        FormatCode expected;
    } cases[] = {
        {"1998", fmt::kStuffIt5}, {"1999", fmt::kStuffIt5}, {"2001", fmt::kStuffIt5},
        {"2002", fmt::kStuffIt5}, {"2010", fmt::kStuffIt5}, {"0000", fmt::kStuffIt5},
        {"19x8", 0},              {"199 ", 0},              {"/998", 0},
        {"199:", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsStuffIt(0, StuffIt5(c.year)), c.expected) << c.year;
        // Identification as a whole, whatever the name.
        EXPECT_EQ(IdentifyFormat(Named("/x/a.txt"), 0, 0, StuffIt5(c.year, 200)), c.expected) << c.year;
    }
    EXPECT_EQ(IsStuffIt(0, StuffIt5("2002", 67)), 0);
}

TEST(IdentifyZip, SignaturesAndExtension) {
    EXPECT_EQ(IsZipOrGzip("", Bytes{0x50, 0x4B, 0x03, 0x04}), fmt::kZip);
    EXPECT_EQ(IsZipOrGzip("", Bytes{0x50, 0x4B, 0x03}), 0);
    EXPECT_EQ(IsZipOrGzip("", Bytes{0x1F, 0x8B, 8}), fmt::kGzip);
    EXPECT_EQ(IsZipOrGzip("", Bytes{0x1F, 0x8B, 9}), fmt::kGzipOtherMethod);
    EXPECT_EQ(IsZipOrGzip("ZIP", Text("just text")), fmt::kZipNoSignature);
    EXPECT_EQ(IsZipOrGzip("TXT", Text("just text")), 0);
}

TEST(IdentifyFormat, OrderAndExtensions) {
    EXPECT_EQ(IdentifyFormat(Named("/x/mail.mim"), 0, 0, Text("anything")), fmt::kMime);
    EXPECT_EQ(IdentifyFormat(Named("/x/mail.MiM"), 0, 0, Text("anything")), fmt::kMime);
    EXPECT_EQ(IdentifyFormat(Named("/x/mail.txt"), 0, 0, Text("anything")), 0);
    EXPECT_EQ(IdentifyFormat(Named("/x/archive.zip"), 0, 0, Text("text")), fmt::kZipNoSignature);
    EXPECT_EQ(IdentifyFormat(Named("/x.zip/noext"), 0, 0, Text("text")), 0);
    // MacBinary is tried first: a MacBinary header that carries a BinHex
    // marker later on is still MacBinary.
    Bytes mb = MacBinaryHeader(10, 0x1234, false);
    Bytes withMarker = mb;
    for (char c : std::string(kMarker) + ":") withMarker.push_back(std::uint8_t(c));
    EXPECT_EQ(IdentifyFormat(Named("/x/a.bin"), 0, 0, withMarker), fmt::kMacBinary2);
    // A 40-character MacBinary I header is not MacBinary and goes on.
    EXPECT_EQ(IdentifyFormat(Named("/x/a.zip"), 0, 0, MacBinaryHeader(40, 0, false)),
              fmt::kZipNoSignature);
}

}  // namespace
}  // namespace oxt
