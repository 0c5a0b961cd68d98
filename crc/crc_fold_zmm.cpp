// The folding loop on ZMM registers, compiled for processors that multiply
// whole registers without carries (VPCLMULQDQ with AVX-512 F, BW and VL);
// crc.cpp calls it only where oxt::Cpu() reports them. Each 512-bit multiply
// folds four 128-bit lanes at once, by the same multipliers as crc_fold.cpp
// uses for one.
#include "crc/crc_fold.h"

#ifdef OXT_CRC_FOLDING
#include <immintrin.h>

namespace oxt::crc {
namespace {

#define OXT_ZMM_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")))

OXT_ZMM_TARGET inline __m128i Reverse128() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The zero-masked forms of the broadcast and the extraction: the plain ones
// start from an undefined register, which GCC 12 warns of as uninitialised.
OXT_ZMM_TARGET inline __m512i Broadcast4(__m128i lane) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, lane);
}

template <int kLane>
OXT_ZMM_TARGET inline __m128i Lane(__m512i v) {
    return _mm512_maskz_extracti32x4_epi32(0xF, v, kLane);
}

// Four lanes of 16 bytes; not reflected, each lane in reversed byte order
// (the shuffle works within lanes), as crc_fold.cpp loads one.
template <bool kReflected>
OXT_ZMM_TARGET inline __m512i Load4(const std::uint8_t* at) {
    const __m512i v = _mm512_loadu_si512(at);
    if constexpr (kReflected) return v;
    return _mm512_shuffle_epi8(v, Broadcast4(Reverse128()));
}

template <bool kReflected>
OXT_ZMM_TARGET inline __m128i Load1(const std::uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if constexpr (kReflected) return v;
    return _mm_shuffle_epi8(v, Reverse128());
}

OXT_ZMM_TARGET inline __m512i Broadcast(const FoldPair& k) {
    return Broadcast4(_mm_set_epi64x(std::int64_t(k.high), std::int64_t(k.low)));
}

// Each lane times x^distance, added to the lane of `next` at the same place.
OXT_ZMM_TARGET inline __m512i FoldInto4(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

OXT_ZMM_TARGET inline __m128i FoldInto1(__m128i x, __m128i k, __m128i next) {
    return _mm_ternarylogic_epi64(_mm_clmulepi64_si128(x, k, 0x00),
                                  _mm_clmulepi64_si128(x, k, 0x11), next, 0x96);
}

template <bool kReflected>
OXT_ZMM_TARGET void FoldRegisters(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p,
                                  std::size_t length, std::uint8_t out[16]) {
    // The register enters the first bytes, those of the first lane.
    const __m128i start =
        kReflected ? _mm_cvtsi32_si128(int(reg))
                   : _mm_set_epi64x(std::int64_t(std::uint64_t(reg) << (64 - keys.width)), 0);
    __m512i acc[kZmmRegs];
#pragma GCC unroll 8
    for (int i = 0; i < kZmmRegs; ++i) acc[i] = Load4<kReflected>(p + 64 * i);
    acc[0] = _mm512_xor_si512(acc[0], _mm512_zextsi128_si512(start));
    p += kRegisterStep;
    length -= kRegisterStep;

    const __m512i kWide = Broadcast(keys.by2048);
    while (length >= kRegisterStep) {
#pragma GCC unroll 8
        for (int i = 0; i < kZmmRegs; ++i)
            acc[i] = FoldInto4(acc[i], kWide, Load4<kReflected>(p + 64 * i));
        p += kRegisterStep;
        length -= kRegisterStep;
    }

    // The registers into one, then the whole blocks of 64 bytes left.
    const __m512i k512 = Broadcast(keys.by512);
    __m512i x = acc[0];
#pragma GCC unroll 8
    for (int i = 1; i < kZmmRegs; ++i) x = FoldInto4(x, k512, acc[i]);
    while (length >= 64) {
        x = FoldInto4(x, k512, Load4<kReflected>(p));
        p += 64;
        length -= 64;
    }

    // The first three lanes forward by 384, 256 and 128 bits onto the last;
    // the last lane stays as it is.
    const __m512i kLanes = _mm512_set_epi64(
        0, 0, std::int64_t(keys.by128.high), std::int64_t(keys.by128.low),
        std::int64_t(keys.by256.high), std::int64_t(keys.by256.low),
        std::int64_t(keys.by384.high), std::int64_t(keys.by384.low));
    __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(x, kLanes, 0x00),
                                     _mm512_clmulepi64_epi128(x, kLanes, 0x11));
    moved = _mm512_mask_blend_epi64(0xC0, moved, x);
    __m128i lane = _mm_ternarylogic_epi64(Lane<0>(moved), Lane<1>(moved), Lane<2>(moved), 0x96);
    lane = _mm_xor_si128(lane, Lane<3>(moved));

    const __m128i k128 =
        _mm_set_epi64x(std::int64_t(keys.by128.high), std::int64_t(keys.by128.low));
    while (length >= 16) {
        lane = FoldInto1(lane, k128, Load1<kReflected>(p));
        p += 16;
        length -= 16;
    }
    if constexpr (!kReflected) lane = _mm_shuffle_epi8(lane, Reverse128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lane);
}

}  // namespace

void FoldZmm(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p, std::size_t length,
             std::uint8_t out[16]) {
    if (keys.reflected)
        FoldRegisters<true>(keys, reg, p, length, out);
    else
        FoldRegisters<false>(keys, reg, p, length, out);
}

}  // namespace oxt::crc
#endif
