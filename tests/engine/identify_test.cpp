#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/identify.h"

namespace oxt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A MacBinary header as the cases below vary it.
struct Header {
    std::uint8_t nameLength = 10;
    std::uint8_t version = 129;  // at 122; 0 for MacBinary I
    std::uint8_t readerVersion = 129;  // at 123
    bool mbin = false;           // the MacBinary III signature at 102
    enum { kRight, kWrong, kZero } crc = kRight;
    std::uint8_t byte0 = 0, byte74 = 0, byte82 = 0;
    std::uint32_t dataLength = 0, rsrcLength = 0;
};

// CRC-16/XMODEM a bit at a time.
std::uint16_t Xmodem(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0;
    while (n--) {
        crc ^= std::uint16_t(*p++ << 8);
        for (int k = 0; k < 8; ++k) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes MacBinaryHeader(const Header& h) {
    Bytes b(128, 0);
    b[0] = h.byte0;
    b[1] = h.nameLength;
    std::memset(&b[2], 'a', h.nameLength > 63 ? 63 : h.nameLength);
    b[74] = h.byte74;
    b[82] = h.byte82;
    WriteBE32(&b[83], h.dataLength);
    WriteBE32(&b[87], h.rsrcLength);
    if (h.mbin) std::memcpy(&b[102], "mBIN", 4);
    b[122] = h.version;
    b[123] = h.readerVersion;
    const std::uint16_t crc = Xmodem(b.data(), 124);
    WriteBE16(&b[124], h.crc == Header::kRight ? crc : h.crc == Header::kWrong ? std::uint16_t(crc ^ 0x0100) : 0);
    return b;
}

Bytes MacBinaryI(std::uint8_t nameLength, std::uint32_t dataLength = 0, std::uint32_t rsrcLength = 0) {
    Header h;
    h.nameLength = nameLength;
    h.version = h.readerVersion = 0;
    h.crc = Header::kZero;
    h.dataLength = dataLength;
    h.rsrcLength = rsrcLength;
    return MacBinaryHeader(h);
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

struct MacBinaryCase {
    const char* label;
    Header header;
    std::int64_t fileLength;  // -1: not known
    FormatCode expected;
};

Header With(std::function<void(Header&)> change) {
    Header h;
    change(h);
    return h;
}

Header HeaderI(std::function<void(Header&)> change = [](Header&) {}) {
    return With([&](Header& h) {
        h.version = h.readerVersion = 0;
        h.crc = Header::kZero;
        change(h);
    });
}

TEST(IdentifyMacBinary, CodeTable) {
    const MacBinaryCase cases[] = {
        // II and III carry the CRC of bytes 0 to 123 at 124.
        {"II", Header{}, 1000, fmt::kMacBinary2},
        {"III", With([](Header& h) { h.mbin = true; h.version = 130; }), 1000, fmt::kMacBinary3},
        {"a matching CRC whatever the version bytes", With([](Header& h) { h.version = h.readerVersion = 0; }), 1000,
         fmt::kMacBinary2},
        {"name of 63", With([](Header& h) { h.nameLength = 63; }), 1000, fmt::kMacBinary2},
        // The fork lengths of II are not checked: a file cut short is
        // reported by the handler.
        {"II whose forks do not fit", With([](Header& h) { h.dataLength = 5000; }), 1000,
         fmt::kMacBinary2},
        {"II with a wrong CRC", With([](Header& h) { h.crc = Header::kWrong; }), 1000, 0},
        {"II with a CRC of 0", With([](Header& h) { h.crc = Header::kZero; }), 1000, 0},
        {"III with a wrong CRC", With([](Header& h) { h.mbin = true; h.version = 130; h.crc = Header::kWrong; }),
         1000, 0},
        {"only the writer's version byte", With([](Header& h) { h.readerVersion = 0; h.crc = Header::kWrong; }),
         1000, 0},
        {"only the reader's version byte", With([](Header& h) { h.version = 0; h.crc = Header::kWrong; }), 1000, 0},
        {"no name", With([](Header& h) { h.nameLength = 0; }), 1000, 0},
        {"name of 64", With([](Header& h) { h.nameLength = 64; }), 1000, 0},
        {"first byte not 0", With([](Header& h) { h.byte0 = 1; }), 1000, 0},
        // MacBinary I has no CRC: every other rule must hold.
        {"I", HeaderI(), 128, fmt::kMacBinary1},
        {"I with a name of 31", HeaderI([](Header& h) { h.nameLength = 31; }), 128, fmt::kMacBinary1},
        {"I with a name of 32", HeaderI([](Header& h) { h.nameLength = 32; }), 128, 0},
        {"I with a name of 40", HeaderI([](Header& h) { h.nameLength = 40; }), 128, 0},
        {"I with byte 74 set", HeaderI([](Header& h) { h.byte74 = 1; }), 128, 0},
        {"I with byte 82 set", HeaderI([](Header& h) { h.byte82 = 1; }), 128, 0},
        {"I with a wrong CRC field", HeaderI([](Header& h) { h.crc = Header::kWrong; }), 128,
         fmt::kMacBinary1},
        {"I with II's version bytes", HeaderI([](Header& h) { h.version = h.readerVersion = 129; }), 128, 0},
        {"I with version bytes below 129", HeaderI([](Header& h) { h.version = h.readerVersion = 128; }), 128,
         fmt::kMacBinary1},
        {"I data fork fits", HeaderI([](Header& h) { h.dataLength = 100; }), 228, fmt::kMacBinary1},
        {"I data fork too long", HeaderI([](Header& h) { h.dataLength = 101; }), 228, 0},
        // The resource fork starts at the data fork's next 128-byte boundary.
        {"I both forks fit", HeaderI([](Header& h) { h.dataLength = 100; h.rsrcLength = 50; }), 306,
         fmt::kMacBinary1},
        {"I resource fork too long", HeaderI([](Header& h) { h.dataLength = 100; h.rsrcLength = 50; }), 305, 0},
        {"I forks of 4 GB", HeaderI([](Header& h) { h.dataLength = h.rsrcLength = 0xFFFFFFFF; }),
         std::int64_t(1) << 33, 0},
        {"I, length not known", HeaderI([](Header& h) { h.dataLength = 0xFFFFFFFF; }), -1, fmt::kMacBinary1},
    };
    for (const MacBinaryCase& c : cases) {
        EXPECT_EQ(IsMacBinary(MacBinaryHeader(c.header), c.fileLength), c.expected) << c.label;
        Bytes cut = MacBinaryHeader(c.header);
        cut.resize(127);
        EXPECT_EQ(IsMacBinary(cut, c.fileLength), 0) << c.label;
    }
}

// The first bytes of a TrueType font: version 1.0 (00 01 00 00), then the
// table directory, with values chosen so that every byte MacBinary I wants
// zero is zero. Byte 1 reads as a name of one character, and the
// directory's bytes land where a MacBinary header has its CRC and fork
// lengths.
Bytes FontStart(std::uint32_t firstOffset, std::int64_t& fileLength) {
    Bytes b(12 + 16 * 16 + 52, 0);
    WriteBE32(&b[0], 0x00010000);
    WriteBE16(&b[4], 16);  // tables
    WriteBE16(&b[6], 256);
    WriteBE16(&b[8], 4);
    static const char* tags[16] = {"FFTM", "GDEF", "GPOS", "GSUB", "OS/2", "cmap", "cvt ", "fpgm",
                                   "gasp", "glyf", "head", "hhea", "hmtx", "kern", "loca", "maxp"};
    std::uint32_t offset = firstOffset;
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint8_t* r = &b[12 + 16 * i];
        std::memcpy(r, tags[i], 4);
        WriteBE32(r + 4, 0x9D0000C0u + i * 0x01000001u);  // checksum
        WriteBE32(r + 8, offset);
        const std::uint32_t length = i == 3 ? 0x10010u : 0x1000u * (i + 1) + 0x10u;
        WriteBE32(r + 12, length);
        offset += length;
    }
    fileLength = offset;
    return b;
}

TEST(IdentifyMacBinary, FontsAreNotMacBinary) {
    for (std::uint32_t first : {0x10Cu, 0x200u, 0x1234u}) {
        std::int64_t length = 0;
        const Bytes font = FontStart(first, length);
        // What made such files look like MacBinary: a first byte of 0, a
        // name length of 1, bytes at the CRC's place, and zero bytes where
        // MacBinary I has them.
        ASSERT_EQ(font[0], 0);
        ASSERT_EQ(font[1], 1);
        ASSERT_NE(ReadBE16(&font[124]), 0);
        ASSERT_EQ(font[74], 0);
        ASSERT_EQ(font[82], 0);
        ASSERT_LT(font[122], 129);
        ASSERT_LT(font[123], 129);
        EXPECT_EQ(IsMacBinary(font, length), 0) << first;
        EXPECT_EQ(IdentifyFormat(Named("/x/DejaVuSans.ttf"), 0, 0, font, length), 0) << first;
        // Its forks, which do not fit in the file, are what tell it from
        // MacBinary I.
        EXPECT_EQ(IsMacBinary(font, -1), fmt::kMacBinary1) << first;
    }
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
    Bytes mb = MacBinaryHeader(Header{});
    Bytes withMarker = mb;
    for (char c : std::string(kMarker) + ":") withMarker.push_back(std::uint8_t(c));
    EXPECT_EQ(IdentifyFormat(Named("/x/a.bin"), 0, 0, withMarker), fmt::kMacBinary2);
    // A 40-character MacBinary I header is not MacBinary and goes on.
    EXPECT_EQ(IdentifyFormat(Named("/x/a.zip"), 0, 0, MacBinaryI(40)),
              fmt::kZipNoSignature);
}

}  // namespace
}  // namespace oxt
