/*
 * Turns text that carries six bits per character into bytes, and copies literal runs in which a
 * marker byte is escaped by a following 0. Decoding takes two calls: ScanValues looks each
 * character up in a table, closes up the six-bit values and stops before a closing character, then
 * PackGroups joins every four values into three bytes. CopyLiteral works on its own. The three
 * entry points hand over to a portable version or to AVX2 and AVX-512 versions according to a
 * Path, normally obtained once from ChoosePath. No state is kept between calls, so a caller
 * carries positions and counts itself.
 */
#include "macenc/sixbit.h"

#include <bit>
#include <cstring>

#include "engine/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The vector functions below carry their own target attributes, so they are built whatever
// instruction set the rest of the program uses. That is why the choice among them is made at run
// time.
#define OXT_SIXBIT_X86 1
#endif

namespace oxt::sixbit {

// Tests run from the most capable path down and the first match wins, so a processor with both
// AVX-512 features gets the VBMI2 path. A new path has to be placed by preference here and added
// to PathRuns and the dispatchers.
Path ChoosePath() {
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx512vbmi2) return Path::kAvx512Vbmi2;
    if (cpu.avx512vbmi) return Path::kAvx512;
    if (cpu.avx2) return Path::kAvx2;
    return Path::kPortable;
}

// Lets a caller check a path it picked itself, since the dispatchers run the path they are given
// without asking the processor. The default covers the portable path, which needs no feature.
bool PathRuns(Path path) {
    switch (path) {
    case Path::kAvx512Vbmi2: return Cpu().avx512vbmi2;
    case Path::kAvx512: return Cpu().avx512vbmi;
    case Path::kAvx2: return Cpu().avx2;
    default: return true;
    }
}

namespace {

// --- portable ---------------------------------------------------------------

Scan ScanPortable(const CharTable& t, const std::uint8_t* in, std::size_t n, std::uint8_t* values) {
    // Multiplying this by a one-byte constant repeats that constant in all eight bytes, so one AND
    // tests eight table entries together.
    constexpr std::uint64_t kEach = 0x0101010101010101u;
    std::size_t i = 0, k = 0;
    // Eight characters a step; eight of the alphabet go out as one word.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t e = 0;
        for (int j = 0; j < 8; ++j) e |= std::uint64_t(t.entry[in[i + j]]) << (8 * j);
        // The step is abandoned before anything is stored, and the byte loop below starts again at
        // the same i to find the exact place of the closing character.
        if (e & (kEach * kClosingBit)) break;
        if ((e & (kEach * kAlphabetBit)) == kEach * kAlphabetBit &&
            std::endian::native == std::endian::little) {
            // The word was built with the first character in its lowest byte, so storing it whole
            // keeps the order only on a little-endian machine. Others take the byte loop below.
            const std::uint64_t v = e & (kEach * 0x3F);
            std::memcpy(values + k, &v, 8);
            k += 8;
            continue;
        }
        // Each value is stored at k, but k moves on only if the entry has its top bit set. With
        // entries 0x85, 0x00, 0x86 the 0 from the second is overwritten, leaving 5, 6 and a k that
        // is 2 higher.
        for (int j = 0; j < 8; ++j, e >>= 8) {
            values[k] = std::uint8_t(e & 0x3F);
            k += (e >> 7) & 1;
        }
    }
    for (; i < n; ++i) {
        const std::uint8_t e = t.entry[in[i]];
        // The closing character itself is not counted in the scanned length, so i is its index and
        // the caller resumes there.
        if (e & kClosingBit) return {i, k, true};
        // Every entry is stored; only the alphabet's advance the count.
        values[k] = e & 0x3F;
        k += e >> 7;
    }
    return {n, k, false};
}

// Only whole groups of four give output; one to three values left at the end are ignored. Values
// must be below 64, or their upper bits would run into the neighbouring value in the group loop.
void PackPortable(const std::uint8_t* v, std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Two groups a step: values paired into 12 bits, pairs into 24.
        for (; i + 8 <= count; i += 8, v += 8, out += 6) {
            std::uint64_t x;
            std::memcpy(&x, v, 8);
            // With values 1, 2, 3, 4 the first line makes the 12-bit pairs 0x042 and 0x0C4, and
            // the second joins them to 0x0420C4. The bytes go out highest first: 04 20 C4.
            x = ((x & 0x003F003F003F003Fu) << 6) | ((x >> 8) & 0x003F003F003F003Fu);
            x = ((x & 0x00000FFF00000FFFu) << 12) | ((x >> 16) & 0x00000FFF00000FFFu);
            const auto g0 = std::uint32_t(x), g1 = std::uint32_t(x >> 32);
            out[0] = std::uint8_t(g0 >> 16);
            out[1] = std::uint8_t(g0 >> 8);
            out[2] = std::uint8_t(g0);
            out[3] = std::uint8_t(g1 >> 16);
            out[4] = std::uint8_t(g1 >> 8);
            out[5] = std::uint8_t(g1);
        }
    }
    for (; i + 4 <= count; i += 4, v += 4, out += 3) {
        const std::uint32_t w = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | v[3];
        out[0] = std::uint8_t(w >> 16);
        out[1] = std::uint8_t(w >> 8);
        out[2] = std::uint8_t(w);
    }
}

// The values at the set bits of `keep`, in order; returns how many.
std::size_t KeepByMask(const std::uint8_t* vals, std::uint64_t keep, std::uint8_t* out) {
    std::size_t k = 0;
    while (keep) {
        out[k++] = vals[std::countr_zero(keep)];
        // Clears the lowest set bit, so the loop runs once per kept value and writes nothing past
        // them.
        keep &= keep - 1;
    }
    return k;
}

// Copies up to the first marker not followed by 0 and returns the bytes taken and given; a given
// of room + 1 means the output did not fit. With marker M, the input A M 0 B and room 3 give {4,
// 3}, while room 1 gives {1, 2}, because the escaped marker finds no place.
Copied CopyLiteralPortable(const std::uint8_t* src, std::size_t n, std::uint8_t marker,
                           std::uint8_t* dst, std::size_t room) {
    std::size_t k = 0, p = 0;
    for (;;) {
        const auto* at = static_cast<const std::uint8_t*>(std::memchr(src + k, marker, n - k));
        const std::size_t span = at ? std::size_t(at - (src + k)) : n - k;
        if (span > room - p) return {k, room + 1};
        std::memcpy(dst + p, src + k, span);
        p += span;
        k += span;
        // A marker that is the last input byte also stops the copy and is left untaken, since the
        // byte that would decide its meaning is not there yet.
        if (!at || k + 1 >= n || src[k + 1] != 0) return {k, p};
        if (p == room) return {k, room + 1};
        dst[p++] = marker;
        k += 2;
    }
}

#ifdef OXT_SIXBIT_X86

// A block with a few dropped bytes (line ends) is closed up by a byte
// shuffle: the kept byte j comes from place j plus the number of dropped
// places at or before it, built by stepping the index past each dropped
// place in turn. More drops than this go byte by byte.
constexpr int kShuffleDrops = 4;

// --- AVX2 ---------------------------------------------------------------------

// 16 values with the kept ones (bits of keep) moved to the front of out;
// writes 16 bytes, returns how many are kept.
__attribute__((target("avx2"))) std::size_t Keep16(__m128i vals, std::uint32_t keep,
                                                   std::uint8_t* out) {
    if (keep == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), vals);
        return 16;
    }
    // Inverting sets the upper 16 bits as well; without the mask they would count as dropped
    // places.
    std::uint32_t drop = ~keep & 0xFFFF;
    const int drops = std::popcount(drop);
    if (drops > kShuffleDrops) {
        alignas(16) std::uint8_t tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tmp), vals);
        return KeepByMask(tmp, keep, out);
    }
    __m128i idx = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    while (drop) {
        const int place = std::countr_zero(drop);
        // The comparison gives -1 where the index is at or past the dropped place, so subtracting
        // it adds 1. Dropping places 2 and 3 turns 0 1 2 3 4 into 0 1 3 4 5 and then 0 1 4 5 6.
        // Going from the lowest place up is what makes neighbouring drops work.
        idx = _mm_sub_epi8(idx, _mm_cmpgt_epi8(idx, _mm_set1_epi8(char(place - 1))));
        drop &= drop - 1;
    }
    // Indices pushed beyond 15 wrap around and leave stray bytes after the kept ones. They lie
    // past the returned count and the next store covers them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(vals, idx));
    return std::size_t(16 - drops);
}

__attribute__((target("avx2"))) Scan ScanAvx2(const CharTable& t, const std::uint8_t* in,
                                              std::size_t n, std::uint8_t* values) {
    // The rows 0x20 to 0x7F of the table, sixteen entries each; a byte
    // takes its entry from the row of its high half, every other row
    // giving 0 (an index with its top bit set).
    __m256i rows[6];
    for (int r = 0; r < 6; ++r)
        rows[r] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.entry.data() + 32 + 16 * r)));
    // Adding 0x70 with saturation leaves the top bit clear only for offsets 0 to 15 from a row's
    // start. For 0x41 the offsets are 0x21, 0x11, 0x01, so the third row answers with its entry 1,
    // which is table entry 0x41. Bytes below 0x20 wrap to large offsets and match no row, so the
    // table must hold 0 for them if the paths are to agree.
    const __m256i rowStart = _mm256_set1_epi8(0x20), rowStep = _mm256_set1_epi8(0x10),
                  inRow = _mm256_set1_epi8(0x70), low6 = _mm256_set1_epi8(0x3F);
    std::size_t i = 0, k = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i d = _mm256_sub_epi8(x, rowStart);
        __m256i e = _mm256_shuffle_epi8(rows[0], _mm256_adds_epu8(d, inRow));
        for (int r = 1; r < 6; ++r) {
            d = _mm256_sub_epi8(d, rowStep);
            e = _mm256_or_si256(e, _mm256_shuffle_epi8(rows[r], _mm256_adds_epu8(d, inRow)));
        }
        // The mask collects the top bit of each entry, the one that marks an alphabet character.
        std::uint32_t keep = std::uint32_t(_mm256_movemask_epi8(e));
        // The closing bit moved to the top of each byte.
        const std::uint32_t close = std::uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(e, 1)));
        const __m256i vals = _mm256_and_si256(e, low6);
        if (close) {
            const int at = std::countr_zero(close);
            // Drops everything from the closing character on; if it is the first byte of the
            // block, nothing is kept.
            keep &= (1u << at) - 1;
            alignas(32) std::uint8_t tmp[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), vals);
            k += KeepByMask(tmp, keep, values + k);
            return {i + std::size_t(at), k, true};
        }
        if (keep == 0xFFFFFFFFu) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + k), vals);
            k += 32;
            continue;
        }
        // The halves go in order because the second one starts at the k that the first has just
        // advanced, covering any stray bytes left there.
        k += Keep16(_mm256_castsi256_si128(vals), keep & 0xFFFF, values + k);
        k += Keep16(_mm256_extracti128_si256(vals, 1), keep >> 16, values + k);
    }
    // Handles the last bytes short of a block. Its results count from i and k, so both are added
    // back.
    const Scan rest = ScanPortable(t, in + i, n - i, values + k);
    return {i + rest.scanned, k + rest.count, rest.closed};
}

// 32 values to 24 bytes in the low 24 bytes of the result.
__attribute__((target("avx2"))) inline __m256i Pack32(const std::uint8_t* v) {
    // Values must be below 64: the first multiplication forms v0 * 64 + v1, at most 4095, and the
    // second forms pair0 * 4096 + pair1, which then fits in 24 bits.
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    // Pairs to 12 bits, pairs of those to 24 bits in each 32-bit word.
    x = _mm256_maddubs_epi16(x, _mm256_set1_epi32(0x01400140));
    x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00011000));
    // Reverses the three used bytes of each word so the highest comes first, and drops the empty
    // fourth. Each 128-bit lane then holds 12 bytes, and the permutation below closes the gap
    // between the lanes.
    x = _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1,
                                                -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1,
                                                -1, -1, -1));
    return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

__attribute__((target("avx2"))) void PackAvx2(const std::uint8_t* v, std::size_t count,
                                              std::uint8_t* out) {
    std::size_t i = 0;
    // A whole 32-byte store while at least 32 more values follow, whose
    // bytes cover the 8 written past this block's 24.
    for (; i + 64 <= count; i += 32, out += 24)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Pack32(v + i));
    // The last full block is stored as 16 + 8 bytes, so nothing is written past its 24. For 100
    // values the loop takes two blocks, this step a third, and the portable code the last 4
    // values, 75 bytes in all.
    if (i + 32 <= count) {
        const __m256i r = Pack32(v + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(r, 1));
        i += 32;
        out += 24;
    }
    PackPortable(v + i, count - i, out);
}

__attribute__((target("avx2"))) Copied CopyLiteralAvx2(const std::uint8_t* src, std::size_t n,
                                                       std::uint8_t marker, std::uint8_t* dst,
                                                       std::size_t room) {
    const __m256i markers = _mm256_set1_epi8(char(marker));
    std::size_t k = 0, p = 0;
    while (k + 32 <= n) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        const auto hit = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, markers)));
        const std::size_t take = hit ? std::size_t(std::countr_zero(hit)) : 32;
        if (take > room - p) return {k, room + 1};
        // Stores all 32 bytes even if fewer are taken; the next store starts at the advanced p and
        // covers the surplus. The destination therefore has to stay writable for up to 32 bytes
        // beyond room.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + p), x);
        p += take;
        k += take;
        if (!hit) continue;
        // An escaped marker is given as itself; anything else stops here.
        if (k + 1 >= n || src[k + 1] != 0) return {k, p};
        if (p == room) return {k, room + 1};
        dst[p++] = marker;
        k += 2;
    }
    const Copied rest = CopyLiteralPortable(src + k, n - k, marker, dst + p, room - p);
    // The tail reports no room relative to its own smaller room, so that case is translated back
    // to this call's room + 1.
    return {k + rest.taken, rest.given > room - p ? room + 1 : p + rest.given};
}

// --- AVX-512 VBMI -------------------------------------------------------------

#define OXT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// The bytes of `v` that `keep` selects, moved down to the start (VBMI2's
// vpcompressb). Written out so that one body serves both AVX-512 paths;
// only the VBMI2 path runs it.
OXT_AVX512 inline __m512i CompressBytes(__mmask64 keep, __m512i v) {
    __m512i r;
    // The zeroing form clears the bytes after the kept ones. The instruction is given as assembly
    // because the target attribute above does not include VBMI2.
    asm("vpcompressb %1, %0%{%2%}%{z%}" : "=v"(r) : "v"(v), "Yk"(keep));
    return r;
}

// The bytes of `v` without those `drop` selects (a few), moved down to the
// start: a shuffle whose index steps over each dropped place in turn.
OXT_AVX512 inline __m512i DropFew(__m512i v, std::uint64_t drop) {
    __m512i idx = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i one = _mm512_set1_epi8(1);
    while (drop) {
        const int place = std::countr_zero(drop);
        // Works like the index stepping in Keep16, over 64 places. Indices that pass 63 wrap, so
        // the bytes after the kept ones are meaningless and callers advance only by the kept
        // count.
        idx = _mm512_mask_add_epi8(idx, _mm512_cmpge_epu8_mask(idx, _mm512_set1_epi8(char(place))),
                                   idx, one);
        drop &= drop - 1;
    }
    return _mm512_maskz_permutexvar_epi8(~__mmask64(0), idx, v);
}

template <bool kCompress>
OXT_AVX512 Scan ScanAvx512(const CharTable& t, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* values) {
    const __m512i lowHalf = _mm512_loadu_si512(t.entry.data());
    const __m512i highHalf = _mm512_loadu_si512(t.entry.data() + 64);
    const __m512i low6 = _mm512_set1_epi8(0x3F), closing = _mm512_set1_epi8(char(kClosingBit));
    std::size_t i = 0, k = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        // Bytes above 0x7F take no entry (their entry is 0).
        const __mmask64 high = _mm512_movepi8_mask(x);
        // The lookup uses just the low seven bits of each byte, so without the mask 0xC1 would be
        // read as 0x41 and pass for a valid character.
        const __m512i e = _mm512_maskz_permutex2var_epi8(~high, lowHalf, x, highHalf);
        std::uint64_t keep = _mm512_movepi8_mask(e);
        const std::uint64_t close = _mm512_test_epi8_mask(e, closing);
        const __m512i vals = _mm512_and_si512(e, low6);
        if (close) {
            const int at = std::countr_zero(close);
            keep &= (std::uint64_t(1) << at) - 1;
            alignas(64) std::uint8_t tmp[64];
            _mm512_store_si512(tmp, vals);
            k += KeepByMask(tmp, keep, values + k);
            return {i + std::size_t(at), k, true};
        }
        if (keep == ~std::uint64_t(0)) {
            _mm512_storeu_si512(values + k, vals);
            k += 64;
            continue;
        }
        if constexpr (kCompress) {
            _mm512_storeu_si512(values + k, CompressBytes(keep, vals));
            k += std::size_t(std::popcount(keep));
            continue;
        }
        std::uint64_t drop = ~keep;
        const int drops = std::popcount(drop);
        // A block of 64 may lose twice as many places as one of 16 before the shuffle, which takes
        // one step per drop, gives way to the byte loop.
        if (drops > 2 * kShuffleDrops) {
            alignas(64) std::uint8_t tmp[64];
            _mm512_store_si512(tmp, vals);
            k += KeepByMask(tmp, keep, values + k);
            continue;
        }
        _mm512_storeu_si512(values + k, DropFew(vals, drop));
        k += std::size_t(64 - drops);
    }
    const Scan rest = ScanPortable(t, in + i, n - i, values + k);
    return {i + rest.scanned, k + rest.count, rest.closed};
}

OXT_AVX512 void PackAvx512(const std::uint8_t* v, std::size_t count, std::uint8_t* out) {
    // Output byte j is byte 2 - j % 3 of the 24-bit word j / 3.
    alignas(64) static constexpr std::uint8_t kOrder[64] = {
        2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16, 22, 21, 20, 26, 25, 24, 30,
        29, 28, 34, 33, 32, 38, 37, 36, 42, 41, 40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57,
        56, 62, 61, 60, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    const __m512i order = _mm512_load_si512(kOrder);
    const __m512i pairs = _mm512_set1_epi32(0x01400140), words = _mm512_set1_epi32(0x00011000);
    std::size_t i = 0;
    while (i < count) {
        const std::size_t values = count - i < 64 ? count - i : 64;
        // A shift by 64 is undefined, so a full block gets its mask separately. The masked load
        // and store keep the last block within the input and output.
        const __mmask64 in = values == 64 ? ~__mmask64(0) : (__mmask64(1) << values) - 1;
        // Rounds down to whole groups. For 70 values the first block gives 48 bytes, and the
        // remaining 6 values give 3, the last two being ignored as in PackPortable.
        const std::size_t bytes = values / 4 * 3;
        __m512i x = _mm512_maskz_loadu_epi8(in, v + i);
        x = _mm512_madd_epi16(_mm512_maddubs_epi16(x, pairs), words);
        _mm512_mask_storeu_epi8(out, (__mmask64(1) << bytes) - 1,
                                _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, x));
        i += values;
        out += bytes;
    }
}

template <bool kCompress>
OXT_AVX512 Copied CopyLiteralAvx512(const std::uint8_t* src, std::size_t n, std::uint8_t marker,
                                    std::uint8_t* dst, std::size_t room) {
    const __m512i markers = _mm512_set1_epi8(char(marker)), zero = _mm512_setzero_si512();
    std::size_t k = 0, p = 0;
    while (k < n) {
        const std::size_t length = n - k < 64 ? n - k : 64;
        const std::uint64_t in = length == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << length) - 1;
        const __m512i x = _mm512_maskz_loadu_epi8(in, src + k);
        const std::uint64_t hit = _mm512_mask_cmpeq_epi8_mask(in, x, markers);
        if (!hit) {
            if (length > room - p) return {k, room + 1};
            // Writes 64 bytes whatever the length, so this path needs up to 64 writable bytes
            // beyond room. The surplus is covered by later stores or lies past the given count.
            _mm512_storeu_si512(dst + p, x);
            p += length;
            k += length;
            continue;
        }
        // Markers followed by 0 within this window are escapes: their 0 is
        // dropped. The first other marker ends the copy.
        // A marker in the last place looks at the next window's first byte.
        const std::uint64_t zeros = _mm512_mask_cmpeq_epi8_mask(in, x, zero);
        const std::uint64_t nextZero = length == 64 && k + 64 < n && src[k + 64] == 0;
        // Shifting the zeros down one place lines each up with the byte before it. With A M 0 B,
        // hit is 0b0010 and zeros 0b0100, so escapes is 0b0010; shifted up again, it marks place 2
        // to be dropped and three bytes are given.
        const std::uint64_t escapes = hit & ((zeros >> 1) | (nextZero << 63));
        const std::uint64_t stops = hit & ~escapes;
        // A marker in the last place of the whole input has no 0 after it, so it counts as a stop
        // and stays untaken, as in the portable version.
        const std::size_t take = stops ? std::size_t(std::countr_zero(stops)) : length;
        const std::uint64_t below = take == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << take) - 1;
        std::uint64_t drop = (escapes << 1) & below;
        const int drops = std::popcount(drop);
        const std::size_t give = take - std::size_t(drops);
        if (give > room - p) return {k, room + 1};
        if (kCompress) {
            _mm512_storeu_si512(dst + p, CompressBytes(below & ~drop, x));
        } else if (drops > 2 * kShuffleDrops) {
            alignas(64) std::uint8_t tmp[64];
            _mm512_store_si512(tmp, x);
            KeepByMask(tmp, below & ~drop, dst + p);
        } else {
            _mm512_storeu_si512(dst + p, DropFew(x, drop));
        }
        p += give;
        k += take;
        if (stops) break;
        // The 0 belonging to a marker in place 63 lies in the next window. Skipping it here keeps
        // it from being copied as a literal byte.
        k += escapes >> 63;  // that marker's 0
    }
    return {k, p};
}

#endif  // OXT_SIXBIT_X86

}  // namespace

// The path must be one the processor can run. Room for n values is needed even if few are kept:
// dropped characters are stored too, and whole-block stores start at k, which never passes i, so
// they end within n.
Scan ScanValues(Path path, const CharTable& table, const std::uint8_t* in, std::size_t n,
                std::uint8_t* values) {
#ifdef OXT_SIXBIT_X86
    if (path == Path::kAvx512Vbmi2) return ScanAvx512<true>(table, in, n, values);
    if (path == Path::kAvx512) return ScanAvx512<false>(table, in, n, values);
    if (path == Path::kAvx2) return ScanAvx2(table, in, n, values);
#endif
    (void)path;
    return ScanPortable(table, in, n, values);
}

// All paths agree on the result when the output fits. When it does not, given is room + 1 and
// taken depends on the block size: 100 plain bytes with room 50 report 0 taken on the portable
// path and 32 on AVX2.
Copied CopyLiteral(Path path, const std::uint8_t* src, std::size_t n, std::uint8_t marker,
                   std::uint8_t* dst, std::size_t room) {
#ifdef OXT_SIXBIT_X86
    if (path == Path::kAvx512Vbmi2) return CopyLiteralAvx512<true>(src, n, marker, dst, room);
    if (path == Path::kAvx512) return CopyLiteralAvx512<false>(src, n, marker, dst, room);
    if (path == Path::kAvx2) return CopyLiteralAvx2(src, n, marker, dst, room);
#endif
    (void)path;
    return CopyLiteralPortable(src, n, marker, dst, room);
}

// Expects the values left by ScanValues and writes count / 4 * 3 bytes. A caller with a count that
// is not a multiple of four has to deal with the remaining values itself.
void PackGroups(Path path, const std::uint8_t* values, std::size_t count, std::uint8_t* out) {
#ifdef OXT_SIXBIT_X86
    if (path == Path::kAvx512 || path == Path::kAvx512Vbmi2) return PackAvx512(values, count, out);
    if (path == Path::kAvx2) return PackAvx2(values, count, out);
#endif
    (void)path;
    PackPortable(values, count, out);
}

}  // namespace oxt::sixbit
