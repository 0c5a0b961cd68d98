#include "stuffit/crc16.h"

#include <array>

namespace oxt {
namespace {

// Eight tables: entry [k][b] is the CRC of byte b followed by k zero bytes,
// so eight input bytes fold into the value with eight lookups and no carry
// from one to the next (the usual slicing of a reflected CRC).
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t c = std::uint16_t(b);
        for (int k = 0; k < 8; ++k) c = std::uint16_t((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
        t[0][b] = c;
    }
    for (unsigned b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k)
            t[k][b] = std::uint16_t((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint16_t UpdateCrc16Arc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint32_t c = crc;
    while (n >= 8) {
        c ^= std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
        c = kTables[7][c & 0xFF] ^ kTables[6][c >> 8] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
            kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return std::uint16_t(c);
}

}  // namespace oxt
