// CRC-32 by slicing: eight tables let one step fold eight input bytes into
// the register, where the byte-wise form needs eight dependent look-ups.
#include "zip/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace oxt {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // x^32 + ... + 1, bit-reversed

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// kTables[k][b] is the register change of the byte b followed by k zero bytes.
constexpr SliceTables MakeTables() {
    SliceTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables kTables = MakeTables();

inline std::uint32_t Load32LE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OXT_CRC32_FOLDING 1

// Folding with carry-less multiplication: four 128-bit lanes are multiplied
// forward over 512 bits and added to the next 64 bytes, then folded into one
// lane, reduced to 64 bits and to the 32-bit remainder by Barrett
// reduction. The constants are powers of x modulo the CRC-32 polynomial,
// bit-reflected as the CRC is: x^(4*128+32) and x^(4*128-32) for the
// four-lane fold, x^(128+32) and x^(128-32) for the one-lane fold, x^64 for
// the last 32 bits, and floor(x^64 / P) with P itself for the reduction.
// `length` is a multiple of 16, at least 64; `c` is the register, not
// inverted.
#define OXT_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

OXT_FOLD_TARGET inline __m128i Load128(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane times x^k, added to the next 128 bits.
OXT_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

OXT_FOLD_TARGET std::uint32_t FoldCrc32(std::uint32_t c, const std::uint8_t* p, std::size_t length) {
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(c)));
    __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
    p += 64;
    length -= 64;
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    while (length >= 64) {
        x0 = Fold(x0, k1k2, Load128(p));
        x1 = Fold(x1, k1k2, Load128(p + 16));
        x2 = Fold(x2, k1k2, Load128(p + 32));
        x3 = Fold(x3, k1k2, Load128(p + 48));
        p += 64;
        length -= 64;
    }
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = Fold(x0, k3k4, x1);
    x = Fold(x, k3k4, x2);
    x = Fold(x, k3k4, x3);
    while (length >= 16) {
        x = Fold(x, k3k4, Load128(p));
        p += 16;
        length -= 16;
    }
    // 128 bits to 64, appending the 32 zero bits of the remainder.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x10), _mm_srli_si128(x, 8));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to 32 bits.
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return std::uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HaveFolding() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

}  // namespace

std::uint32_t UpdateCrc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
    std::uint32_t c = ~crc;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#ifdef OXT_CRC32_FOLDING
    // Below a few hundred bytes the set-up of the fold costs more than it gains.
    if (n >= 256 && HaveFolding()) {
        const std::size_t folded = n & ~std::size_t(15);
        c = FoldCrc32(c, p, folded);
        p += folded;
        n -= folded;
    }
#endif
    const auto& t = kTables;
    while (n >= 8) {
        const std::uint32_t lo = Load32LE(p) ^ c;
        const std::uint32_t hi = Load32LE(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace oxt
