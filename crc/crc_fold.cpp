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
    __m128i x0 = _mm_xor_si128(Load<kReflected>(p), start);
    __m128i x1 = Load<kReflected>(p + 16);
    __m128i x2 = Load<kReflected>(p + 32);
    __m128i x3 = Load<kReflected>(p + 48);
    p += 64;
    length -= 64;
    const __m128i k512 = _mm_set_epi64x(std::int64_t(keys.by512.high), std::int64_t(keys.by512.low));
    while (length >= 64) {
        x0 = FoldInto(x0, k512, Load<kReflected>(p));
        x1 = FoldInto(x1, k512, Load<kReflected>(p + 16));
        x2 = FoldInto(x2, k512, Load<kReflected>(p + 32));
        x3 = FoldInto(x3, k512, Load<kReflected>(p + 48));
        p += 64;
        length -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(std::int64_t(keys.by128.high), std::int64_t(keys.by128.low));
    __m128i x = FoldInto(x0, k128, x1);
    x = FoldInto(x, k128, x2);
    x = FoldInto(x, k128, x3);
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
