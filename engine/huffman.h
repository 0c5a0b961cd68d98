// Decoding tables of canonical Huffman codes whose bits are read lowest
// first, the first bit sent being the code's most significant: deflate's
// codes and StuffIt method 13's. One builder serves both decoders.
//
// A table is indexed with the next `rootBits` input bits. A code longer than
// that continues in a sub-table (linked from the root entry of its first
// rootBits bits) indexed with the bits that follow, and so on, sub-tables
// being at most `maxSubBits` wide.
//
// Entries, 32 bits each:
//   bits 0-4    bits a look-up at this level consumes: the code's length at
//               this level plus, for a length or distance, its extra bits;
//               for a sub-table link, the width of the table it is in
//   bits 8-11   the code's length at this level, where the extra bits begin;
//               for a sub-table link, the sub-table's index width
//   bits 12-15  the kinds below (none set: a length or distance)
//   bits 16-31  literal, symbol, length or distance base, or the sub-table's
//               first index in the table
// The caller's symbol descriptions give bits 0-4 (the extra bits), 12-15 and
// 16-31; the builder adds the code's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace oxt::huffman {

constexpr std::uint32_t kLiteral = 0x1000;  // also a code-length symbol
constexpr std::uint32_t kEndOfBlock = 0x2000;
constexpr std::uint32_t kSubTable = 0x4000;
constexpr std::uint32_t kInvalid = 0x8000;  // no code, or a symbol the format forbids
constexpr std::uint32_t kExceptional = kEndOfBlock | kSubTable | kInvalid;

constexpr std::uint32_t DropBits(std::uint32_t e) { return e & 31; }
constexpr std::uint32_t LevelLength(std::uint32_t e) { return (e >> 8) & 15; }
constexpr std::uint32_t Value(std::uint32_t e) { return e >> 16; }
constexpr std::uint32_t Entry(std::uint32_t value, std::uint32_t kind, std::uint32_t extra) {
    return (value << 16) | kind | extra;
}

constexpr unsigned kMaxSymbols = 512;
constexpr unsigned kMaxCodeLength = 24;  // at most 15 bits per level besides

// Which codes that leave bit patterns unused the builder accepts.
enum class Completeness {
    kComplete,    // only complete codes
    kDeflate,     // complete codes, a single one-bit code, and no code at all
    kIncomplete,  // any code that is not over-subscribed
};

constexpr int kOk = 0;
constexpr int kIncompleteCode = -1;
constexpr int kOversubscribedCode = -2;
constexpr int kCodeTooLong = -3;  // a length above maxLength, or more than kMaxSymbols symbols
constexpr int kNoRoom = -4;       // the sub-tables would not fit `capacity`

struct TableShape {
    unsigned rootBits = 0;
    unsigned maxSubBits = 15;
    unsigned maxLength = 15;  // longest code length accepted
    Completeness completeness = Completeness::kComplete;
};

// Builds the table of a code from its code lengths (0: no code); symbol s is
// described by symbols[s]. Unused indices of an accepted incomplete code, and
// every index of a code without symbols, hold kInvalid. Every root index is
// filled, whatever the longest code, so a look-up may always take rootBits.
// `used`, when given, receives the entries the table occupies.
int BuildTable(std::uint32_t* table, std::size_t capacity, const std::uint8_t* lengths,
               unsigned numSymbols, const std::uint32_t* symbols, const TableShape& shape,
               std::size_t* used = nullptr);

// A code given as it is: its bits as they arrive (first bit lowest), its
// length and its symbol's description.
struct Code {
    std::uint32_t bits;
    std::uint8_t length;
    std::uint32_t entry;
};

// Builds the table of codes that are not canonical, such as those read off
// a stored tree. `codes` must be in the order of their bits read first bit
// first (a walk of the tree taking the 0 branch first gives that order); a
// code that shares another's prefix, or comes out of that order, is refused
// as over-subscribed.
int BuildTableFromCodes(std::uint32_t* table, std::size_t capacity, std::span<const Code> codes,
                        const TableShape& shape, std::size_t* used = nullptr);

// Entries enough for the table of any complete code of `symbols` symbols
// with codes of at most `maxLength` bits. A sub-table of width w at any level
// serves a subtree at least w deep, which holds at least w + 1 symbols, and
// the subtrees at one level are disjoint: at most floor(S / (W + 1)) tables
// of the level's widest width W and one of the rest.
constexpr std::size_t TableBound(unsigned symbols, unsigned rootBits, unsigned maxSubBits,
                                 unsigned maxLength) {
    std::size_t total = std::size_t(1) << rootBits;
    for (unsigned depth = rootBits; depth < maxLength; depth += maxSubBits) {
        const unsigned widest = maxLength - depth < maxSubBits ? maxLength - depth : maxSubBits;
        const unsigned rest = symbols % (widest + 1);
        total += std::size_t(symbols / (widest + 1)) << widest;
        if (rest >= 2) total += std::size_t(1) << (rest - 1);
    }
    return total;
}

// The entry of the code that the next bits (lowest first) begin with,
// following sub-tables; `length` receives the code's whole length (without
// extra bits). Needs as many valid bits as the longest code.
inline std::uint32_t LookUp(const std::uint32_t* table, unsigned rootBits, std::uint64_t bits,
                            unsigned& length) {
    std::uint32_t e = table[bits & ((std::uint64_t(1) << rootBits) - 1)];
    unsigned taken = 0;
    while (e & kSubTable) {
        taken += DropBits(e);
        bits >>= DropBits(e);
        e = table[Value(e) + (bits & ((std::uint64_t(1) << LevelLength(e)) - 1))];
    }
    length = taken + LevelLength(e);
    return e;
}

}  // namespace oxt::huffman
