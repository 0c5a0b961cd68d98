// Deflate decoding with two-level lookup tables and a 64-bit bit buffer.
//
// Each block is decoded by a fast loop while the input buffer holds enough
// bytes for the worst case of one step and the window has room for the
// longest match; near either end a careful loop takes one symbol at a time,
// refilling byte by byte and supplying zero bytes once the input is
// exhausted. Output collects in the window and is written 32 KiB behind the
// decoding, so that every back reference finds its bytes in the window.
#include "crc/crc.h"
#include "zip/inflate.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/cpu_features.h"
#include "engine/huffman.h"
#include "engine/messages.h"
#include "engine/output.h"
#include "engine/tracked_alloc.h"

namespace oxt {

namespace {

using namespace inflate_result;

// ---------------------------------------------------------------------------
// Decoding table entries: see engine/huffman.h.
using huffman::DropBits;
using huffman::Entry;
using huffman::kEndOfBlock;
using huffman::kExceptional;
using huffman::kInvalid;
using huffman::kLiteral;
using huffman::kSubTable;
using huffman::LevelLength;
using huffman::Value;

constexpr unsigned kMaxCodeLength = 15;  // deflate's longest code
constexpr unsigned kNumLitLen = 288;     // 286 and 287 take part in the fixed code only
constexpr unsigned kNumDist = 32;        // 30 and 31 likewise
constexpr unsigned kNumPrecode = 19;
constexpr unsigned kMaxLitLenCodes = 286;
constexpr unsigned kMaxDistCodes = 30;

// First-level index widths. Most codes of real streams fit the first level;
// the sizes of the tables with every sub-table they can need follow from the
// widths (the largest table any complete code set of deflate's lengths can
// build, as counted for these widths).
constexpr unsigned kLitLenBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kPrecodeBits = 7;  // code-length codes are at most 7 bits long
constexpr std::size_t kLitLenEnough = 2342;
constexpr std::size_t kDistEnough = 402;
constexpr std::size_t kPrecodeEnough = 1u << kPrecodeBits;

// Symbol descriptions before the code length is added: value, kind and the
// count of extra bits.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                         17,   25,   33,   49,   65,   97,    129,   193,
                                         257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                         4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code-length code lengths.
constexpr std::uint8_t kPrecodeOrder[kNumPrecode] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

struct SymbolTables {
    std::uint32_t litlen[kNumLitLen];
    std::uint32_t dist[kNumDist];
    std::uint32_t precode[kNumPrecode];
};

constexpr SymbolTables MakeSymbolTables() {
    SymbolTables t{};
    for (std::uint32_t s = 0; s < 256; ++s) t.litlen[s] = Entry(s, kLiteral, 0);
    t.litlen[256] = Entry(0, kEndOfBlock, 0);
    for (std::uint32_t s = 257; s < 286; ++s)
        t.litlen[s] = Entry(kLengthBase[s - 257], 0, kLengthExtra[s - 257]);
    t.litlen[286] = t.litlen[287] = Entry(0, kInvalid, 0);
    for (std::uint32_t s = 0; s < 30; ++s) t.dist[s] = Entry(kDistBase[s], 0, kDistExtra[s]);
    t.dist[30] = t.dist[31] = Entry(0, kInvalid, 0);
    for (std::uint32_t s = 0; s < kNumPrecode; ++s) t.precode[s] = Entry(s, kLiteral, 0);
    return t;
}

constexpr SymbolTables kSymbols = MakeSymbolTables();

// Builds the table of a code from its code lengths through the shared
// builder. An incomplete code is refused with kIncompleteCode unless
// `acceptIncomplete` is set or the code is a single one-bit code; the table
// of an accepted incomplete code marks its unused indices invalid, and so
// does the table of a code without any symbol. Every index of the first
// level is filled, whatever the longest code, so a look-up may always take
// the full first-level width.
int BuildTable(std::uint32_t* table, std::size_t capacity, const std::uint8_t* lengths,
               unsigned numSymbols, const std::uint32_t* symbols, unsigned tableBits,
               bool acceptIncomplete) {
    huffman::TableShape shape;
    shape.rootBits = tableBits;
    shape.maxLength = kMaxCodeLength;
    shape.maxSubBits = kMaxCodeLength;
    shape.completeness =
        acceptIncomplete ? huffman::Completeness::kIncomplete : huffman::Completeness::kDeflate;
    switch (huffman::BuildTable(table, capacity, lengths, numSymbols, symbols, shape)) {
    case huffman::kOk: return kOk;
    case huffman::kIncompleteCode: return kIncompleteCode;
    default: return kOversubscribedCode;
    }
}


// ---------------------------------------------------------------------------
// The decoder state, one instance for the program.

constexpr std::size_t kHistory = 32768;  // the farthest a deflate match reaches back
constexpr std::size_t kMaxMatch = 258;
// Word copies of a match may store up to 15 bytes past its end (or 37 past
// a match of 3), and the fast loop stores up to two literals before a match
// without looking at the window again.
constexpr std::size_t kWindowSlop = 48;
// One fast step refills the bit buffer three times, each refill loading 8
// bytes and advancing by at most 7.
constexpr std::size_t kFastInputMargin = 32;
// A look-up of the careful loop takes at most 15 bits plus 13 extra bits
// beyond what a valid stream holds; more zero bytes than that after the end
// of the input mean the stream runs on past its end.
constexpr unsigned kMaxPhantomBytes = 4;

// Offsets of the tables in the one allocation.
constexpr std::size_t kLitLenAt = 0;
constexpr std::size_t kDistAt = kLitLenAt + kLitLenEnough;
constexpr std::size_t kPrecodeAt = kDistAt + kDistEnough;
constexpr std::size_t kFixedLitLenAt = kPrecodeAt + kPrecodeEnough;
constexpr std::size_t kFixedLitLenSize = std::size_t(1) << kLitLenBits;  // fixed codes are at most 9 bits
constexpr std::size_t kFixedDistAt = kFixedLitLenAt + kFixedLitLenSize;
constexpr std::size_t kFixedDistSize = std::size_t(1) << kDistBits;
constexpr std::size_t kTableEntries = kFixedDistAt + kFixedDistSize;

constexpr std::uint64_t LowMask(unsigned n) { return (std::uint64_t(1) << n) - 1; }

struct Decoder {
    // Input.
    std::uint8_t* in = nullptr;      // the borrowed input buffer
    std::size_t inSize = 0;          // its size, and the size of every read
    std::size_t inPos = 0;           // next unread byte
    std::size_t inFill = 0;          // valid bytes in the buffer
    std::size_t inCounted = 0;       // first byte not yet counted as consumed
    std::int64_t consumed = 0;       // bytes of this stream counted before inCounted
    std::int64_t remainingLimit = 0; // bytes that may still be read from the file
    bool exhausted = false;          // the limit was reached or a read gave nothing
    int readError = 0;               // the errno of a read that failed
    unsigned phantomBytes = 0;       // zero bytes supplied since the input ran out
    FileHandle input = 0;

    // Bits not yet used; the next one is bit 0. Bits above bitCount are
    // either zero or the true bits of the bytes that follow.
    std::uint64_t bitBuf = 0;
    unsigned bitCount = 0;

    // Output.
    std::uint8_t* window = nullptr;  // the borrowed window
    std::size_t windowSize = 0;
    std::size_t windowPos = 0;       // bytes decoded and not yet written
    std::size_t flushAt = 0;         // the position that asks for a flush with history
    std::int64_t written = 0;        // bytes handed to the fork writer
    std::uint32_t crc = 0;           // CRC-32 of the bytes written
    FileHandle output = 0;

    // Decoding tables, one tracked allocation from the open to the close.
    std::uint32_t* tables = nullptr;

    // The fast loop for this processor, chosen when a stream starts.
    int (*fastLoop)(Decoder&, const std::uint32_t*, const std::uint32_t*) = nullptr;
};

using FastLoopFn = int (*)(Decoder&, const std::uint32_t*, const std::uint32_t*);

Decoder gDecoder;

inline std::uint64_t Load64LE(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// --- Input -------------------------------------------------------------------

// Reads at most `want` bytes behind the buffer's fill, never past the limit.
// A short read is no failure: what arrived is used, and an empty read ends
// the input. A failed read ends it too, and is kept to be told.
std::size_t LimitedRead(Decoder& d, std::uint8_t* to, std::size_t want) {
    if (std::int64_t(want) >= d.remainingLimit) {
        want = std::size_t(std::max<std::int64_t>(d.remainingLimit, 0));
        d.exhausted = true;
    }
    if (want == 0) return 0;
    std::int64_t count = std::int64_t(want);
    if (ReadBytes(d.input, count, to) == -1) {
        if (d.readError == 0) d.readError = errno != 0 ? errno : EIO;
        d.exhausted = true;
        return 0;
    }
    d.remainingLimit -= count;
    if (count <= 0) {
        d.exhausted = true;
        return 0;
    }
    return std::size_t(count);
}

// Counts the bytes used since the last count and moves the progress bar.
void CountConsumed(Decoder& d) {
    const std::int64_t used = std::int64_t(d.inPos) - std::int64_t(d.inCounted);
    d.consumed += used;
    d.inCounted = d.inPos;
    // Bytes handed back after they were counted take their count back.
    if (used != 0) ProgressAdvance(used);
}

// The buffer is used up: refill it, keeping the last bytes taken so that the
// bit buffer's whole bytes can be handed back, and take the first new byte.
[[gnu::noinline]] std::uint8_t RefillAndTake(Decoder& d) {
    if (d.exhausted) {
        ++d.phantomBytes;
        return 0;
    }
    CountConsumed(d);
    const std::size_t keep = std::min(kInflateKeptBytes, d.inPos);
    const std::size_t tail = d.inFill - d.inPos;
    std::memmove(d.in, d.in + d.inPos - keep, keep + tail);
    d.inPos = keep;
    d.inFill = keep + tail;
    d.inCounted = keep;
    const std::size_t got = LimitedRead(d, d.in + d.inFill, d.inSize - d.inFill);
    if (got == 0 && d.inPos == d.inFill) {
        d.exhausted = true;
        ++d.phantomBytes;
        return 0;
    }
    d.inFill += got;
    return d.in[d.inPos++];
}

inline std::uint8_t NextInputByte(Decoder& d) {
    if (d.inPos < d.inFill) return d.in[d.inPos++];
    return RefillAndTake(d);
}

// Makes at least n (at most 32) bits available; false once the stream has
// run on past the end of its input.
inline bool EnsureBits(Decoder& d, unsigned n) {
    while (d.bitCount < n) {
        d.bitBuf |= std::uint64_t(NextInputByte(d)) << d.bitCount;
        d.bitCount += 8;
    }
    return d.phantomBytes <= kMaxPhantomBytes;
}

inline void DropInput(Decoder& d, unsigned n) {
    d.bitBuf >>= n;
    d.bitCount -= n;
}

inline std::uint32_t TakeBits(Decoder& d, unsigned n) {
    const auto v = std::uint32_t(d.bitBuf & LowMask(n));
    DropInput(d, n);
    return v;
}

// Returns the whole bytes still in the bit buffer to the input, so that the
// byte reader delivers the first byte the bits have not used. Zero bytes
// supplied after the end of the input are dropped, not handed back.
void HandBackWholeBytes(Decoder& d) {
    const unsigned whole = d.bitCount >> 3;
    const unsigned phantom = std::min(whole, d.phantomBytes);
    d.phantomBytes -= phantom;
    d.inPos -= whole - phantom;
    d.bitCount &= 7;
    d.bitBuf &= LowMask(d.bitCount);
}

// --- Output ------------------------------------------------------------------

void WriteOut(Decoder& d, const std::uint8_t* from, std::size_t count) {
    if (count == 0) return;
    d.crc = UpdateCrc32(d.crc, {from, count});
    d.written += std::int64_t(count);
    if (d.output == 0) return;
    if (int r = WriteForkData(d.output, count, from)) FailWrite(r);
}

// Writes all but the last 32 KiB and moves those to the window's start.
[[gnu::noinline]] void FlushWithHistory(Decoder& d) {
    const std::size_t count = d.windowPos - kHistory;
    WriteOut(d, d.window, count);
    std::memmove(d.window, d.window + count, kHistory);
    d.windowPos = kHistory;
}

void FinalFlush(Decoder& d) {
    WriteOut(d, d.window, d.windowPos);
    d.windowPos = 0;
}

// --- Codes ---------------------------------------------------------------------

constexpr int kBlockDone = 1;      // internal: the end-of-block code was read
constexpr int kLeaveFastLoop = 2;  // internal: too little input left for the fast loop

// Looks up one symbol, making sure its code and extra bits are present.
inline int LookUpCarefully(Decoder& d, const std::uint32_t* table, unsigned tableBits,
                           std::uint32_t& e) {
    if (!EnsureBits(d, tableBits)) return kBadCode;
    e = table[d.bitBuf & LowMask(tableBits)];
    if (e & kSubTable) {
        const unsigned width = LevelLength(e);
        const std::uint32_t start = Value(e);
        DropInput(d, tableBits);
        if (!EnsureBits(d, width)) return kBadCode;
        e = table[start + (d.bitBuf & LowMask(width))];
    }
    if (e & kInvalid) return kBadCode;
    if (!EnsureBits(d, DropBits(e))) return kBadCode;
    return kOk;
}

// A length or distance: the base plus the extra bits after the code.
inline std::uint32_t TakeValue(Decoder& d, std::uint32_t e) {
    const std::uint32_t extra = std::uint32_t((d.bitBuf & LowMask(DropBits(e))) >> LevelLength(e));
    DropInput(d, DropBits(e));
    return Value(e) + extra;
}

// One symbol, byte by byte: used near the end of the input buffer.
int CarefulStep(Decoder& d, const std::uint32_t* lit, const std::uint32_t* dist) {
    if (d.windowPos >= d.flushAt) FlushWithHistory(d);
    std::uint32_t e;
    if (int r = LookUpCarefully(d, lit, kLitLenBits, e)) return r;
    if (e & kLiteral) {
        DropInput(d, DropBits(e));
        d.window[d.windowPos++] = std::uint8_t(Value(e));
        return kOk;
    }
    if (e & kEndOfBlock) {
        DropInput(d, DropBits(e));
        return kBlockDone;
    }
    const std::uint32_t length = TakeValue(d, e);
    if (int r = LookUpCarefully(d, dist, kDistBits, e)) return r;
    const std::uint32_t distance = TakeValue(d, e);
    if (distance > d.windowPos) return kBadCode;  // before the stream's first byte
    std::uint8_t* to = d.window + d.windowPos;
    const std::uint8_t* from = to - distance;
    for (std::uint32_t i = 0; i < length; ++i) to[i] = from[i];
    d.windowPos += length;
    return kOk;
}

// The hot loop. It runs while the input buffer holds kFastInputMargin
// bytes, so that every refill may load 8 bytes at once, and while the window
// has room before flushAt, whose slop takes a whole match, the literals
// before it and the overrun of its wide copies.
//
// Bit budget: a refill leaves at least 56 bits counted and 64 true bits in
// the buffer (the bits above the count are those of the bytes that follow).
// Between two refills a step consumes at most a first-level literal (11
// bits), a first-level length with its extra bits (16) and a first-level
// distance with its extra bits (21): 48 bits, and the look-up of the next
// entry after them peeks 11 more, 59 of the 64. A step that follows a
// sub-table link refills once more before it goes on.
//
// The entry of the next symbol is carried from one step to the next and
// looked up before the bit buffer is refilled and before a match is copied,
// so that the look-up overlaps the refill and the copy. An entry's bits 5-7
// are 0, so its low byte is the count of bits it takes: the count is kept in
// the low byte of `bc` and whole entries are subtracted from it (the upper
// bits gather garbage that nothing reads), and a 64-bit shift by an entry
// masks out its upper bits by itself.

// A length's or distance's extra bits, from the bits before its code was
// dropped: the entry's low byte is the count of bits it takes (which BMI2's
// mask of a bit count reads by itself), and bits 8-13 the code's length (its
// kind bits are 0), which a 64-bit shift masks out by itself.
[[gnu::always_inline]] inline std::uint32_t ExtraBits(std::uint64_t before, std::uint32_t e) {
    return std::uint32_t((before & LowMask(e & 0xFF)) >> ((e >> 8) & 63));
}

inline void Copy8(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); }
inline void Copy16(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 16); }

inline void Store64LE(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// For a distance d of 2 to 7: the word of the first 8 bytes of the match is
// made from the d bytes before it, doubling the pattern by shifts (`grow`
// the second doubling, for d < 4); each next word is the one before it
// advanced by 8 mod d bytes of the pattern (`down` and `up`).
struct ShortPeriod {
    std::uint8_t grow, down, up;
};
constexpr ShortPeriod kShortPeriods[8] = {
    {0, 0, 0},  {0, 0, 0},   {32, 0, 16}, {48, 16, 8},
    {0, 0, 32}, {0, 24, 16}, {0, 16, 32}, {0, 8, 48},
};

[[gnu::always_inline]] inline void CopyMatch(std::uint8_t* to, std::uint8_t* const end,
                                             std::uint32_t distance) {
    const std::uint8_t* from = to - distance;
    if (distance >= 8) {
        // Each word's source ends at or before its destination begins, so
        // words copied in order repeat a pattern shorter than the match.
        // Five words whatever the length (most matches are shorter), then
        // wider chunks where the distance allows them while the match goes
        // on.
        Copy8(to, from);
        Copy8(to + 8, from + 8);
        Copy8(to + 16, from + 16);
        Copy8(to + 24, from + 24);
        Copy8(to + 32, from + 32);
        to += 40;
        from += 40;
        if (to < end) {
            if (distance >= 16) {
                do {
                    Copy16(to, from);
                    Copy16(to + 16, from + 16);
                    to += 32;
                    from += 32;
                } while (to < end);
            } else {
                do {
                    Copy8(to, from);
                    Copy8(to + 8, from + 8);
                    to += 16;
                    from += 16;
                } while (to < end);
            }
        }
    } else if (distance == 1) {
        std::uint8_t run[16];
        std::memset(run, *from, 16);
        do {
            std::memcpy(to, run, 16);
            std::memcpy(to + 16, run, 16);
            to += 32;
        } while (to < end);
    } else {
        // The pattern is built in a register: the bytes ahead of the
        // match's start that the load takes as well are masked away.
        const ShortPeriod p = kShortPeriods[distance];
        const unsigned bits = 8 * distance;
        std::uint64_t w = Load64LE(from) & LowMask(bits);
        w |= w << bits;
        w |= w << p.grow;
        do {
            Store64LE(to, w);
            w = (w >> p.down) | (w << p.up);
            to += 8;
        } while (to < end);
    }
}

[[gnu::always_inline]] inline int FastLoopBody(Decoder& d, const std::uint32_t* lit,
                                                const std::uint32_t* dist) {
    const std::uint8_t* in = d.in + d.inPos;
    const std::uint8_t* const inLast = d.in + (d.inFill - kFastInputMargin);
    std::uint8_t* const win = d.window;
    std::uint8_t* out = win + d.windowPos;
    std::uint8_t* const outEnd = win + d.flushAt;
    std::uint64_t bb = d.bitBuf;
    std::uint32_t bc = d.bitCount;  // the count in the low byte
    int result = kLeaveFastLoop;
    constexpr std::uint32_t kLitMask = (1u << kLitLenBits) - 1;
    constexpr std::uint32_t kDistMask = (1u << kDistBits) - 1;

#define OXT_REFILL()                           \
    do {                                       \
        bb |= Load64LE(in) << (bc & 63);       \
        in += 7 - ((bc >> 3) & 7);             \
        bc |= 56;                              \
    } while (0)
#define OXT_CONSUME(e)         \
    do {                       \
        saved = bb;            \
        bb >>= ((e) & 63);     \
        bc -= (e);             \
    } while (0)

    OXT_REFILL();
    std::uint32_t e = lit[bb & kLitMask];
    for (;;) {
        if (out >= outEnd) {
            d.windowPos = std::size_t(out - win);
            FlushWithHistory(d);
            out = win + d.windowPos;
        }
        do {
            std::uint64_t saved;
            OXT_CONSUME(e);
            if (e & kLiteral) {
                // Two literals a step: the second one's entry is looked up
                // from the bits left, and the third's before the refill.
                std::uint32_t value = Value(e);
                e = lit[bb & kLitMask];
                OXT_CONSUME(e);
                *out++ = std::uint8_t(value);
                if (e & kLiteral) {
                    value = Value(e);
                    e = lit[bb & kLitMask];
                    OXT_REFILL();
                    *out++ = std::uint8_t(value);
                    continue;
                }
            }
            if (e & kExceptional) {
                if (e & kSubTable) {
                    // The first level's bits are gone; the rest of the code
                    // is read after a refill.
                    OXT_REFILL();
                    e = lit[Value(e) + (bb & LowMask(LevelLength(e)))];
                    OXT_CONSUME(e);
                    if (e & kLiteral) {
                        const std::uint32_t value = Value(e);
                        e = lit[bb & kLitMask];
                        OXT_REFILL();
                        *out++ = std::uint8_t(value);
                        continue;
                    }
                    if (e & kInvalid) {
                        result = kBadCode;
                        goto done;
                    }
                    if (e & kEndOfBlock) {
                        result = kBlockDone;
                        goto done;
                    }
                    // A length in a sub-table: refill for the distance.
                    const std::uint32_t length = Value(e) + ExtraBits(saved, e);
                    OXT_REFILL();
                    e = dist[bb & kDistMask];
                    if (e & kExceptional) {
                        if (e & kInvalid) {
                            result = kBadCode;
                            goto done;
                        }
                        bb >>= (e & 63);
                        bc -= e;
                        e = dist[Value(e) + (bb & LowMask(LevelLength(e)))];
                        if (e & kInvalid) {
                            result = kBadCode;
                            goto done;
                        }
                    }
                    OXT_CONSUME(e);
                    const std::uint32_t distance = Value(e) + ExtraBits(saved, e);
                    if (distance > std::size_t(out - win)) {
                        result = kBadCode;  // before the stream's first byte
                        goto done;
                    }
                    e = lit[bb & kLitMask];
                    OXT_REFILL();
                    std::uint8_t* const to = out;
                    out += length;
                    CopyMatch(to, out, distance);
                    continue;
                }
                if (e & kInvalid) {
                    result = kBadCode;
                    goto done;
                }
                result = kBlockDone;
                goto done;
            }
            {
                const std::uint32_t length = Value(e) + ExtraBits(saved, e);
                e = dist[bb & kDistMask];
                if (e & kExceptional) {
                    if (e & kInvalid) {
                        result = kBadCode;
                        goto done;
                    }
                    // A distance code longer than the first level: refill so
                    // that it and its extra bits fit with the next look-up.
                    bb >>= (e & 63);
                    bc -= e;
                    OXT_REFILL();
                    e = dist[Value(e) + (bb & LowMask(LevelLength(e)))];
                    if (e & kInvalid) {
                        result = kBadCode;
                        goto done;
                    }
                }
                OXT_CONSUME(e);
                const std::uint32_t distance = Value(e) + ExtraBits(saved, e);
                if (distance > std::size_t(out - win)) {
                    result = kBadCode;  // before the stream's first byte
                    goto done;
                }
                e = lit[bb & kLitMask];
                OXT_REFILL();
                std::uint8_t* const to = out;
                out += length;
                CopyMatch(to, out, distance);
            }
        } while (in <= inLast && out < outEnd);
        if (in > inLast) break;
    }
done:
#undef OXT_REFILL
#undef OXT_CONSUME

    bc &= 0xFF;
    d.inPos = std::size_t(in - d.in);
    d.bitBuf = bb & LowMask(bc);
    d.bitCount = bc;
    d.windowPos = std::size_t(out - win);
    return result;
}

// The fast loop for every x86-64 processor, and one compiled for those with
// BMI2, whose shifts by a register and masks of a bit count take one
// instruction each; the stream's start picks one through Cpu().
[[gnu::noinline]] int FastLoopPortable(Decoder& d, const std::uint32_t* lit, const std::uint32_t* dist) {
    return FastLoopBody(d, lit, dist);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::noinline, gnu::target("bmi,bmi2")]] int FastLoopBmi2(Decoder& d, const std::uint32_t* lit,
                                                           const std::uint32_t* dist) {
    return FastLoopBody(d, lit, dist);
}
#endif

FastLoopFn ChooseFastLoop() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (Cpu().bmi2) return FastLoopBmi2;
#endif
    return FastLoopPortable;
}

int DecodeCodes(Decoder& d, const std::uint32_t* lit, const std::uint32_t* dist) {
    for (;;) {
        if (d.inFill - d.inPos >= kFastInputMargin) {
            const int r = d.fastLoop(d, lit, dist);
            if (r == kBlockDone) return kOk;
            if (r != kLeaveFastLoop) return r;
        }
        const int r = CarefulStep(d, lit, dist);
        if (r == kBlockDone) return kOk;
        if (r != kOk) return r;
    }
}

// --- Blocks --------------------------------------------------------------------

int StoredBlock(Decoder& d) {
    DropInput(d, d.bitCount & 7);
    if (!EnsureBits(d, 32)) return kBadCode;
    const std::uint32_t length = TakeBits(d, 16);
    const std::uint32_t complement = TakeBits(d, 16);
    if ((length ^ complement) != 0xFFFF) return kBadStoredLength;
    HandBackWholeBytes(d);
    std::size_t left = length;
    while (left > 0) {
        if (d.windowPos >= d.flushAt) FlushWithHistory(d);
        if (d.inPos == d.inFill) {
            d.window[d.windowPos++] = RefillAndTake(d);
            if (d.phantomBytes > kMaxPhantomBytes) return kBadCode;
            --left;
            continue;
        }
        const std::size_t n =
            std::min({left, d.inFill - d.inPos, d.windowSize - d.windowPos});
        std::memcpy(d.window + d.windowPos, d.in + d.inPos, n);
        d.windowPos += n;
        d.inPos += n;
        left -= n;
    }
    return kOk;
}

int DynamicBlock(Decoder& d) {
    if (!EnsureBits(d, 14)) return kBadCode;
    const unsigned numLitLen = 257 + TakeBits(d, 5);
    const unsigned numDist = 1 + TakeBits(d, 5);
    const unsigned numPrecode = 4 + TakeBits(d, 4);
    if (numLitLen > kMaxLitLenCodes || numDist > kMaxDistCodes) return kBadDynamicHeader;

    std::uint8_t preLengths[kNumPrecode] = {};
    for (unsigned i = 0; i < numPrecode; ++i) {
        if (!EnsureBits(d, 3)) return kBadCode;
        preLengths[kPrecodeOrder[i]] = std::uint8_t(TakeBits(d, 3));
    }
    std::uint32_t* const precode = d.tables + kPrecodeAt;
    if (int r = BuildTable(precode, kPrecodeEnough, preLengths, kNumPrecode, kSymbols.precode,
                           kPrecodeBits, false))
        return r;

    // The literal/length and distance code lengths form one sequence; a
    // repeat may run from one into the other.
    std::uint8_t lengths[kMaxLitLenCodes + kMaxDistCodes] = {};
    const unsigned total = numLitLen + numDist;
    unsigned previous = 0;
    for (unsigned i = 0; i < total;) {
        std::uint32_t e;
        if (int r = LookUpCarefully(d, precode, kPrecodeBits, e)) return r;
        DropInput(d, DropBits(e));
        const unsigned symbol = Value(e);
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            previous = symbol;
            continue;
        }
        unsigned repeat;
        unsigned value = 0;
        if (symbol == 16) {
            if (!EnsureBits(d, 2)) return kBadCode;
            repeat = 3 + TakeBits(d, 2);
            value = previous;
        } else if (symbol == 17) {
            if (!EnsureBits(d, 3)) return kBadCode;
            repeat = 3 + TakeBits(d, 3);
            previous = 0;
        } else {
            if (!EnsureBits(d, 7)) return kBadCode;
            repeat = 11 + TakeBits(d, 7);
            previous = 0;
        }
        if (repeat > total - i) return kBadDynamicHeader;
        std::memset(lengths + i, int(value), repeat);
        i += repeat;
    }

    std::uint32_t* const lit = d.tables + kLitLenAt;
    std::uint32_t* const dist = d.tables + kDistAt;
    if (int r = BuildTable(lit, kLitLenEnough, lengths, numLitLen, kSymbols.litlen, kLitLenBits,
                           false))
        return r;
    if (int r = BuildTable(dist, kDistEnough, lengths + numLitLen, numDist, kSymbols.dist,
                           kDistBits, false))
        return r;
    return DecodeCodes(d, lit, dist);
}

int DecodeBlocks(Decoder& d) {
    for (;;) {
        if (!EnsureBits(d, 3)) return kBadCode;
        const std::uint32_t last = TakeBits(d, 1);
        const std::uint32_t type = TakeBits(d, 2);
        int r;
        switch (type) {
        case 0: r = StoredBlock(d); break;
        case 1: r = DecodeCodes(d, d.tables + kFixedLitLenAt, d.tables + kFixedDistAt); break;
        case 2: r = DynamicBlock(d); break;
        default: return kReservedBlockType;
        }
        if (r != kOk) return r;
        if (last) return kOk;
    }
}

int OpenDecoder(Decoder& d) {
    if (d.tables) return kOk;
    d.tables = static_cast<std::uint32_t*>(
        TrackedAlloc(kTableEntries * sizeof(std::uint32_t), alloc::kHeap));
    if (!d.tables) return kNoMemory;
    // The fixed codes are the same for every block: build them once.
    std::uint8_t lengths[kNumLitLen];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    BuildTable(d.tables + kFixedLitLenAt, kFixedLitLenSize, lengths, kNumLitLen, kSymbols.litlen,
               kLitLenBits, false);
    // Thirty 5-bit codes leave two unused: the fixed distance code is
    // incomplete by design.
    std::fill(lengths, lengths + 30, 5);
    BuildTable(d.tables + kFixedDistAt, kFixedDistSize, lengths, 30, kSymbols.dist, kDistBits, true);
    return kOk;
}

void CloseDecoder(Decoder& d) {
    if (d.tables) TrackedFree(d.tables, alloc::kHeap);
    d = Decoder{};
}

int InflateOneStream(Decoder& d, InflateRequest& req) {
    if (!d.tables || req.inputBuffer.size() <= kInflateKeptBytes ||
        req.window.size() < kInflateMinWindow)
        return kUnknownOperation;
    std::uint32_t* const tables = d.tables;
    d = Decoder{};
    d.tables = tables;
    d.in = req.inputBuffer.data();
    d.inSize = req.inputBuffer.size();
    d.remainingLimit = std::max<std::int64_t>(req.inputLimit, 0);
    d.input = req.input;
    d.window = req.window.data();
    d.windowSize = req.window.size();
    d.flushAt = d.windowSize - kMaxMatch - kWindowSlop;
    d.output = req.output;
    d.fastLoop = ChooseFastLoop();

    d.inFill = LimitedRead(d, d.in, d.inSize);
    // Past a failed read the decoder saw zero bytes: whatever it made of
    // them, the stream was not read.
    const int decoded = DecodeBlocks(d);
    const int r = d.readError != 0 ? kReadError : decoded;
    if (r != kOk) {
        // What was flushed stays written; the window's pending bytes are dropped.
        d.windowPos = 0;
        req.inputLimit = d.consumed + std::int64_t(d.inPos) - std::int64_t(d.inCounted);
        req.bytesWritten = d.written;
        return r;
    }
    HandBackWholeBytes(d);
    CountConsumed(d);
    FinalFlush(d);
    req.inputLimit = d.consumed;
    req.bytesWritten = d.written;
    return kOk;
}

}  // namespace

int Inflate(InflateRequest& request) {
    switch (request.operation) {
    case inflate_op::kOpen: return OpenDecoder(gDecoder);
    case inflate_op::kStream: return InflateOneStream(gDecoder, request);
    case inflate_op::kClose: CloseDecoder(gDecoder); return kOk;
    default: return kUnknownOperation;
    }
}

std::uint8_t InflateNextByte() {
    if (!gDecoder.in) return 0;
    return NextInputByte(gDecoder);
}

std::uint32_t InflateCrc32() { return gDecoder.crc; }

int InflateReadError() { return gDecoder.readError; }

}  // namespace oxt
