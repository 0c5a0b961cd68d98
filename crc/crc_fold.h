// Folding with carry-less multiplication, shared by the three CRCs (crc.cpp
// chooses it by processor; nothing else includes this).
//
// A CRC is the remainder of the message polynomial, so any part of the
// message may be replaced by a shorter polynomial of the same remainder at
// the same place. Eight 128-bit lanes are each multiplied forward by x^1024
// and added to the next 128 bytes, then folded into one lane 128 bits at a
// time, as are the last whole blocks of 16 bytes.
// Where whole registers multiply (VPCLMULQDQ), the same is done four 128-bit
// lanes to a ZMM register (with AVX-512) or two to a YMM register (with
// AVX2): four ZMM or eight YMM registers take 256 bytes a step, each lane
// multiplied forward by 2048 bits; the registers are then folded into one a
// register's width at a time, its lanes into its last (by 384, 256 and 128
// bits, or by 128), and the last whole blocks of 16 bytes follow as above.
// The 16 bytes of that lane have the remainder of everything folded, so the
// caller finishes them with its tables from a zero register, with no
// reduction of its own to get right for each width.
//
// Reflected CRCs (CRC-32, CRC-16/ARC) keep the bytes as they are loaded; the
// non-reflected CRC-16/XMODEM reverses each lane's bytes, so that the bit
// order inside the register matches the multiplication's.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OXT_CRC_FOLDING 1
#endif

namespace oxt::crc {

// The multipliers of a fold over `distance` bits, by the lane half each
// belongs to.
struct FoldPair {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

constexpr int kLanes = 8;
constexpr std::size_t kWideFoldBytes = 16 * kLanes;

// The register paths: a step of kRegisterStep bytes, as kZmmRegs ZMM
// registers of four lanes or kYmmRegs YMM registers of two.
constexpr std::size_t kRegisterStep = 256;
constexpr int kZmmRegs = kRegisterStep / 64;
constexpr int kYmmRegs = kRegisterStep / 32;

struct FoldKeys {
    FoldPair wide;       // all lanes forward, by 128 * kLanes bits
    FoldPair by128;      // one lane into the next
    FoldPair by2048;     // all registers forward, by 8 * kRegisterStep bits
    FoldPair by512;      // one ZMM register into the next
    FoldPair by384;      // a ZMM register's first lane into its last
    FoldPair by256;      // its second lane into its last (the third goes by128);
                         // and one YMM register into the next
    bool reflected = true;
    int width = 32;      // bits of the register
};

// x^n modulo the polynomial of degree `width` whose lower terms are `poly`
// (the non-reflected form, e.g. 0x1021), bit k standing for x^k.
constexpr std::uint64_t PowerModulo(unsigned n, std::uint32_t poly, int width) {
    std::uint64_t r = 1;
    const std::uint64_t top = std::uint64_t(1) << width;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & top) r ^= top | poly;
    }
    return r;
}

constexpr std::uint64_t Reflect64(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
    return r;
}

// The low half of a lane holds its higher powers (x^64 and up) and meets
// the first multiplier, the high half the second. Reflected, a product of
// two 64-bit halves comes out one power of x higher in the lane than the
// product of the polynomials, so its multipliers are one power lower.
constexpr FoldPair MakePair(unsigned distance, std::uint32_t poly, int width, bool reflected) {
    if (reflected)
        return {Reflect64(PowerModulo(64 + distance - 1, poly, width)),
                Reflect64(PowerModulo(distance - 1, poly, width))};
    // Not reflected, a lane is a plain 128-bit number: its high half holds
    // the powers x^64 and up.
    return {PowerModulo(distance, poly, width), PowerModulo(64 + distance, poly, width)};
}

constexpr FoldKeys MakeKeys(std::uint32_t poly, int width, bool reflected) {
    return {MakePair(128 * kLanes, poly, width, reflected),
            MakePair(128, poly, width, reflected),
            MakePair(8 * kRegisterStep, poly, width, reflected),
            MakePair(512, poly, width, reflected),
            MakePair(384, poly, width, reflected),
            MakePair(256, poly, width, reflected),
            reflected,
            width};
}

#ifdef OXT_CRC_FOLDING
// Folds `length` bytes at `p` (a multiple of 16, at least 16) with the
// register `reg` entering their first bytes, and stores the 16 bytes whose
// CRC from a zero register is the register after all of them.
void Fold(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p, std::size_t length,
          std::uint8_t out[16]);

// The same with ZMM registers, for `length` of at least kRegisterStep; only
// where oxt::Cpu() reports vpclmul and avx512bw.
void FoldZmm(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p, std::size_t length,
             std::uint8_t out[16]);

// With YMM registers, for `length` of at least kRegisterStep; only where
// oxt::Cpu() reports vpclmul (which comes with avx2).
void FoldYmm(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p, std::size_t length,
             std::uint8_t out[16]);
#endif

}  // namespace oxt::crc
