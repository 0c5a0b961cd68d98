// The folding loop on YMM registers, for processors that multiply whole
// registers without carries (VPCLMULQDQ) but have no AVX-512; crc.cpp calls
// it only where oxt::Cpu() reports vpclmul. Each 256-bit multiply folds two
// 128-bit lanes at once, by the same multipliers as crc_fold.cpp uses for
// one.
#include "crc/crc_fold.h"

#ifdef OXT_CRC_FOLDING
#include <immintrin.h>

namespace oxt::crc {
namespace {

#define OXT_YMM_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

OXT_YMM_TARGET inline __m128i Reverse128() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Two lanes of 16 bytes; not reflected, each lane in reversed byte order
// (the shuffle works within lanes), as crc_fold.cpp loads one.
template <bool kReflected>
OXT_YMM_TARGET inline __m256i Load2(const std::uint8_t* at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if constexpr (kReflected) return v;
    return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(Reverse128()));
}

template <bool kReflected>
OXT_YMM_TARGET inline __m128i Load1(const std::uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if constexpr (kReflected) return v;
    return _mm_shuffle_epi8(v, Reverse128());
}

OXT_YMM_TARGET inline __m128i Pair(const FoldPair& k) {
    return _mm_set_epi64x(std::int64_t(k.high), std::int64_t(k.low));
}

// Each lane times x^distance, added to the lane of `next` at the same place.
OXT_YMM_TARGET inline __m256i FoldInto2(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                             _mm256_clmulepi64_epi128(x, k, 0x11)),
                            next);
}

OXT_YMM_TARGET inline __m128i FoldInto1(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

template <bool kReflected>
OXT_YMM_TARGET void FoldRegisters(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p,
                                  std::size_t length, std::uint8_t out[16]) {
    // The register enters the first bytes, those of the first lane.
    const __m128i start =
        kReflected ? _mm_cvtsi32_si128(int(reg))
                   : _mm_set_epi64x(std::int64_t(std::uint64_t(reg) << (64 - keys.width)), 0);
    __m256i acc[kYmmRegs];
#pragma GCC unroll 8
    for (int i = 0; i < kYmmRegs; ++i) acc[i] = Load2<kReflected>(p + 32 * i);
    acc[0] = _mm256_xor_si256(acc[0], _mm256_zextsi128_si256(start));
    p += kRegisterStep;
    length -= kRegisterStep;

    const __m256i kWide = _mm256_broadcastsi128_si256(Pair(keys.by2048));
    while (length >= kRegisterStep) {
#pragma GCC unroll 8
        for (int i = 0; i < kYmmRegs; ++i)
            acc[i] = FoldInto2(acc[i], kWide, Load2<kReflected>(p + 32 * i));
        p += kRegisterStep;
        length -= kRegisterStep;
    }

    // The registers into one, then the whole blocks of 32 bytes left.
    const __m256i k256 = _mm256_broadcastsi128_si256(Pair(keys.by256));
    __m256i x = acc[0];
#pragma GCC unroll 8
    for (int i = 1; i < kYmmRegs; ++i) x = FoldInto2(x, k256, acc[i]);
    while (length >= 32) {
        x = FoldInto2(x, k256, Load2<kReflected>(p));
        p += 32;
        length -= 32;
    }

    // The first lane forward by 128 bits onto the second.
    const __m128i k128 = Pair(keys.by128);
    __m128i lane = FoldInto1(_mm256_castsi256_si128(x), k128, _mm256_extracti128_si256(x, 1));
    while (length >= 16) {
        lane = FoldInto1(lane, k128, Load1<kReflected>(p));
        p += 16;
        length -= 16;
    }
    if constexpr (!kReflected) lane = _mm_shuffle_epi8(lane, Reverse128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lane);
}

}  // namespace

void FoldYmm(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p, std::size_t length,
             std::uint8_t out[16]) {
    if (keys.reflected)
        FoldRegisters<true>(keys, reg, p, length, out);
    else
        FoldRegisters<false>(keys, reg, p, length, out);
}

}  // namespace oxt::crc
#endif
