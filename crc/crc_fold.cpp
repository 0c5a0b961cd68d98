// The folding loop itself, compiled for processors with carry-less
// multiplication; crc.cpp calls it only where oxt::Cpu() reports one.
#include "crc/crc_fold.h"

#ifdef OXT_CRC_FOLDING
#include <immintrin.h>

namespace oxt::crc {
namespace {

#define OXT_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

// A lane of 16 bytes; not reflected, in reversed byte order, so that the
// first byte's first bit is the lane's highest.
template <bool kReflected>
OXT_FOLD_TARGET inline __m128i Load(const std::uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if constexpr (kReflected) return v;
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The lane times x^distance, added to the next lane.
OXT_FOLD_TARGET inline __m128i FoldInto(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

template <bool kReflected>
OXT_FOLD_TARGET void FoldLanes(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p,
                               std::size_t length, std::uint8_t out[16]) {
    // The register enters the first bytes: reflected, the first bytes are
    // the low end of the lane; otherwise its top.
    const __m128i start =
        kReflected ? _mm_cvtsi32_si128(int(reg))
                   : _mm_set_epi64x(std::int64_t(std::uint64_t(reg) << (64 - keys.width)), 0);
    const __m128i k128 = _mm_set_epi64x(std::int64_t(keys.by128.high), std::int64_t(keys.by128.low));
    __m128i x;
    if (length >= kWideFoldBytes) {
        // Eight lanes take 128 bytes a step, enough independent products to
        // hide the multiplier's latency.
        __m128i lane[kLanes];
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) lane[i] = Load<kReflected>(p + 16 * i);
        lane[0] = _mm_xor_si128(lane[0], start);
        p += kWideFoldBytes;
        length -= kWideFoldBytes;
        const __m128i kWide =
            _mm_set_epi64x(std::int64_t(keys.wide.high), std::int64_t(keys.wide.low));
        while (length >= kWideFoldBytes) {
#pragma GCC unroll 8
            for (int i = 0; i < kLanes; ++i)
                lane[i] = FoldInto(lane[i], kWide, Load<kReflected>(p + 16 * i));
            p += kWideFoldBytes;
            length -= kWideFoldBytes;
        }
        x = lane[0];
#pragma GCC unroll 8
        for (int i = 1; i < kLanes; ++i) x = FoldInto(x, k128, lane[i]);
    } else {
        x = _mm_xor_si128(Load<kReflected>(p), start);
        p += 16;
        length -= 16;
    }
    while (length >= 16) {
        x = FoldInto(x, k128, Load<kReflected>(p));
        p += 16;
        length -= 16;
    }
    if constexpr (!kReflected)
        x = _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

}  // namespace

void Fold(const FoldKeys& keys, std::uint32_t reg, const std::uint8_t* p, std::size_t length,
          std::uint8_t out[16]) {
    if (keys.reflected)
        FoldLanes<true>(keys, reg, p, length, out);
    else
        FoldLanes<false>(keys, reg, p, length, out);
}

}  // namespace oxt::crc
#endif
