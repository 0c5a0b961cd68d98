/*
 * Builds the inputs for the Mac decoder tests: BinHex, MacBinary and Base64 text or bytes, and
 * repeatable random data to fill them. For BinHex the item passes through four stages: header and
 * forks with their CRCs, run lengths, six-bit characters, and lines. The layout can bend single
 * stages, such as a false CRC or name length, while the rest stays consistent. CRCs come from a
 * plain bitwise function, which also serves the tests as a reference.
 */
#include "tests/macenc/encoders.h"

#include <random>

namespace oxt::test {

namespace {
void PutBE16(std::string& s, std::uint16_t v) {
    s += char(v >> 8);
    s += char(v & 0xFF);
}
void PutBE32(std::string& s, std::uint32_t v) {
    PutBE16(s, std::uint16_t(v >> 16));
    PutBE16(s, std::uint16_t(v));
}
// A string already at a multiple of 128, or empty, gets nothing. 5000 bytes get 120 more to reach
// 5120.
void PadTo128(std::string& s) {
    while (s.size() % 128) s += '\0';
}
}  // namespace

std::uint16_t ReferenceCrc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (unsigned char c : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (crc & 0x8000) != 0;
            const bool in = ((c >> bit) & 1) != 0;
            crc = std::uint16_t(crc << 1);
            // Comparing the outgoing bit with the message bit feeds the input in at the top, so no
            // zero bits have to follow the data. For the single byte 0x01 seven steps leave 0 and
            // the last one gives 0x1021.
            if (top != in) crc ^= 0x1021;
        }
    }
    return crc;
}

std::string RunLengthEncode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char b = bytes[i];
        // The count is stored in one byte, so a run ends at 255. 300 equal bytes become a run of
        // 255 and one of 45.
        std::size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == b && run < 255) ++run;
        const bool marker = static_cast<unsigned char>(b) == 0x90;
        // A pair stays literal because the coded form takes three bytes. A literal marker is
        // followed by a zero in both branches, or the decoder would read the next byte as a count.
        if (run >= 3) {
            out += b;
            if (marker) out += '\0';
            out += char(0x90);
            out += char(run);
        } else {
            for (std::size_t k = 0; k < run; ++k) {
                out += b;
                if (marker) out += '\0';
            }
        }
        i += run;
    }
    return out;
}

std::string BinHexCharacters(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Old bits are shifted out at the top unnoticed, since only the low bits counted by bits
        // are used. At most four are left over between bytes, so twelve is the most ever pending.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 0x3F];
        }
    }
    // Left-over bits move to the top of the last character with zeros below. Two bytes leave four
    // bits, which are shifted by two.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
    return out;
}

std::string BinHexStream(const MacItem& item, const BinHexLayout& layout) {
    std::string header;
    // This tests whether an override is present, not its value, so a forced length of 0 is
    // honoured.
    header += char(layout.nameLengthByte ? *layout.nameLengthByte : std::uint8_t(item.name.size()));
    header += item.name;
    header += '\0';
    PutBE32(header, item.type);
    PutBE32(header, item.creator);
    PutBE16(header, item.finderFlags);
    PutBE32(header, std::uint32_t(item.data.size()));
    PutBE32(header, std::uint32_t(item.rsrc.size()));
    // The CRC is worked out before PutBE16 appends to the header, so it covers the fields above
    // and not itself. The XOR with a nonzero value makes sure a bad one differs.
    PutBE16(header, std::uint16_t(ReferenceCrc16(header) ^ (layout.badHeaderCrc ? 0x0101 : 0)));
    std::string s = header + item.data;
    PutBE16(s, std::uint16_t(ReferenceCrc16(item.data) ^ (layout.badDataCrc ? 0x8000 : 0)));
    s += item.rsrc;
    PutBE16(s, ReferenceCrc16(item.rsrc));
    return s;
}

std::string EncodeBinHex(const MacItem& item, const BinHexLayout& layout) {
    const std::string stream = BinHexStream(item, layout);
    const std::string chars =
        BinHexCharacters(layout.runLength ? RunLengthEncode(stream) : stream) +
        (layout.closingColon ? ":" : "");
    std::string out = layout.leadingText + layout.lineEnd + ":";
    // The opening colon already takes the first place on the line. The closing colon is part of
    // chars and may be wrapped like the rest.
    std::size_t column = 1;
    for (char c : chars) {
        if (layout.lineLength != 0 && column == layout.lineLength) {
            out += layout.lineEnd;
            column = 0;
        }
        out += c;
        ++column;
    }
    return out + layout.lineEnd;
}

std::string EncodeMacBinary(const MacItem& item, MacBinaryVersion version,
                            std::optional<std::uint8_t> nameLengthByte) {
    std::string h(128, '\0');
    h[1] = char(nameLengthByte ? *nameLengthByte : std::uint8_t(item.name.size()));
    // Names of up to 63 bytes end before the type field at offset 65. Each replacement swaps equal
    // lengths, which keeps the header at 128 bytes.
    h.replace(2, item.name.size(), item.name);
    std::string fields;
    PutBE32(fields, item.type);
    PutBE32(fields, item.creator);
    h.replace(65, 8, fields);
    h[73] = char(item.finderFlags >> 8);
    h[101] = char(item.finderFlags & 0xFF);
    fields.clear();
    PutBE32(fields, std::uint32_t(item.data.size()));
    PutBE32(fields, std::uint32_t(item.rsrc.size()));
    h.replace(83, 8, fields);
    if (version != MacBinaryVersion::I) {
        if (version == MacBinaryVersion::III) h.replace(102, 4, "mBIN");
        h[122] = char(version == MacBinaryVersion::III ? 130 : 129);
        h[123] = char(129);
        fields.clear();
        // Has to come after all other header fields, because the CRC covers the first 124 bytes,
        // including the version bytes just set.
        PutBE16(fields, ReferenceCrc16(std::string_view(h).substr(0, 124)));
        h.replace(124, 2, fields);
    }
    std::string out = h + item.data;
    PadTo128(out);
    out += item.rsrc;
    PadTo128(out);
    return out;
}

std::string Base64Encode(std::string_view bytes, std::size_t lineLength, std::string_view lineEnd) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chars;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes count as zero, and n bytes give n + 1 characters before the padding: one
        // byte ends in "==", two in "=".
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t w = 0;
        for (std::size_t k = 0; k < 3; ++k)
            w = (w << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            chars += k <= n ? kAlphabet[(w >> (18 - 6 * k)) & 0x3F] : '=';
    }
    // Without this return a length of 0 would keep the loop below from advancing.
    if (lineLength == 0) return chars;
    std::string out;
    for (std::size_t i = 0; i < chars.size(); i += lineLength) {
        out += chars.substr(i, lineLength);
        out += lineEnd;
    }
    return out;
}

std::string TestBytes(std::size_t length, std::uint32_t seed, bool withRuns) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        const std::size_t left = length - out.size();
        if (withRuns && rng() % 4 == 0) {
            // A run, of the run marker itself now and then.
            const char b = rng() % 8 == 0 ? char(0x90) : char(rng());
            // Runs reach 600 bytes, more than one count can hold, so the encoder has to split
            // some. left trims the last piece to the exact length.
            out.append(std::min<std::size_t>(left, 1 + rng() % 600), b);
        } else {
            const std::size_t n = std::min<std::size_t>(left, 1 + rng() % 300);
            for (std::size_t k = 0; k < n; ++k) out += char(rng());
        }
    }
    return out;
}

}  // namespace oxt::test
