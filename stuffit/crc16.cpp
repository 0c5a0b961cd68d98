#include "stuffit/crc16.h"

#include <array>
#include <bit>
#include <cstring>

#include "engine/bytes.h"

namespace oxt {
namespace {

// Sixteen tables: entry [k][b] is the CRC of byte b followed by k zero
// bytes, so sixteen input bytes fold into the value with sixteen lookups
// that do not wait on one another (the usual slicing of a reflected CRC).
constexpr int kSlices = 16;
using Tables = std::array<std::array<std::uint16_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t c = std::uint16_t(b);
        for (int k = 0; k < 8; ++k) c = std::uint16_t((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
        t[0][b] = c;
    }
    for (unsigned b = 0; b < 256; ++b)
        for (int k = 1; k < kSlices; ++k)
            t[k][b] = std::uint16_t((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    return t;
}

constexpr Tables kTables = MakeTables();

// The lookups of eight bytes, the first at table `base + 7`.
inline std::uint32_t Fold8(std::uint64_t w, int base) {
    std::uint32_t c = 0;
    for (int i = 0; i < 8; ++i) c ^= kTables[std::size_t(base + 7 - i)][(w >> (8 * i)) & 0xFF];
    return c;
}

}  // namespace

std::uint16_t UpdateCrc16Arc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint32_t c = crc;
    while (n >= 16) {
        const std::uint64_t a = ReadLE64(p) ^ c;
        const std::uint64_t b = ReadLE64(p + 8);
        c = Fold8(a, 8) ^ Fold8(b, 0);
        p += 16;
        n -= 16;
    }
    while (n--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return std::uint16_t(c);
}

}  // namespace oxt
