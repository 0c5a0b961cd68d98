// The code trees of StuffIt method 13: the predefined trees of the "TABLE"
// 148 resource, the canonical trees built from transmitted code lengths, and
// the lookup tables through which symbols are decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/huffman.h"

namespace oxt::sit {

// Every tree keeps room for 321 nodes: a complete code of n symbols uses
// n - 1 of them, and the first and second trees have 321 symbols.
constexpr int kTreeNodes = 321;
constexpr int kLiteralSymbols = 321;  // bytes 0-255, matches 256-319, end 320
constexpr int kEndOfFork = 320;
constexpr int kCodeLengthSymbols = 37;
constexpr int kMaxDistanceSymbols = 17;  // header bits 0-2 plus 10
// The decoder makes 24 bits valid before each symbol, so no code may be
// longer.
constexpr unsigned kMaxCodeBits = 24;

// The resource: 16 trees, each 321 nodes of two 16-bit big-endian branches.
constexpr std::size_t kTreeBytes = std::size_t(kTreeNodes) * 4;
constexpr std::size_t kTreeResourceSize = 16 * kTreeBytes;  // 20544

// A branch with bit 15 set is a leaf holding its symbol in the low 15 bits;
// any other non-zero value is the index of the next node; 0 is no branch.
constexpr std::uint16_t kLeaf = 0x8000;

struct CodeTree {
    // node[i][0] is followed on a 0 bit, node[i][1] on a 1 bit; node 0 is
    // the root.
    std::array<std::array<std::uint16_t, 2>, kTreeNodes> node{};
};

// Walks `tree` from `node`, taking bits from `bits` lowest first, as the
// format defines decoding. `depth` bits were taken before reaching `node`;
// the walk gives up at kMaxCodeBits. Returns the symbol and sets `length` to
// the code's whole length, or returns -1 for bits that lead to no symbol.
int WalkTree(const CodeTree& tree, unsigned node, std::uint64_t bits, unsigned depth,
             unsigned& length);

// Lookup tables, built from code lengths by the shared builder (see
// engine/huffman.h): the entry at the next 11 (literal tables) or 8 bits
// (distance and code-length tables), lowest bit first, gives the symbol's
// decoding with its code length, or links to a sub-table of at most 8 bits
// for a longer code. A literal table's entries are literals, the end of the
// fork, or match lengths as a base and the count of extra bits after the
// code; a distance table's are distances likewise; a code-length table's are
// the symbols 0-36 as literals.
constexpr unsigned kLiteralRootBits = 11;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 8;
constexpr unsigned kSubTableBits = 8;
constexpr std::size_t kLiteralTableSize =
    huffman::TableBound(kLiteralSymbols, kLiteralRootBits, kSubTableBits, kMaxCodeBits);
constexpr std::size_t kDistanceTableSize =
    huffman::TableBound(kMaxDistanceSymbols, kDistanceRootBits, kSubTableBits, kMaxCodeBits);
constexpr std::size_t kCodeLengthTableSize =
    huffman::TableBound(kCodeLengthSymbols, kCodeLengthRootBits, kSubTableBits, kMaxCodeBits);

using LiteralTable = std::array<std::uint32_t, kLiteralTableSize>;
using DistanceTable = std::array<std::uint32_t, kDistanceTableSize>;

// The tables of `lengths` (one per symbol; 0 or less means no code), with
// room for `capacity` entries; `used` receives the entries taken. False
// when a length exceeds kMaxCodeBits, there are more lengths than symbols,
// or the lengths do not form a complete prefix code.
bool BuildLiteralTable(std::span<const int> lengths, std::uint32_t* table, std::size_t capacity,
                       std::size_t* used = nullptr);
bool BuildDistanceTable(std::span<const int> lengths, std::uint32_t* table, std::size_t capacity,
                        std::size_t* used = nullptr);
bool BuildCodeLengthTable(std::span<const int> lengths, std::uint32_t* table, std::size_t capacity,
                          std::size_t* used = nullptr);

// The symbol that the next bits (lowest first, at least kMaxCodeBits of them)
// begin with through a table; sets `length` to the code's length. -1 for
// bits that begin no code.
int LookupLiteral(const std::uint32_t* table, std::uint64_t bits, unsigned& length);
int LookupDistance(const std::uint32_t* table, std::uint64_t bits, unsigned& length);
int LookupCodeLength(const std::uint32_t* table, std::uint64_t bits, unsigned& length);

// The fast loop's variant of a literal table: the same entries, except that
// a root entry of a literal whose code leaves room in the root bits for the
// whole code of a literal after it (looked up in `next`, the table of the
// symbol that follows a literal) holds both: kLiteralPair set, the first
// literal in bits 16-23, the second in bits 24-31, and the two codes' bits
// together in bits 0-4. Bits 24-31 of any other literal entry are 0.
// `table` has `used` entries; `out` must have room for as many.
constexpr std::uint32_t kLiteralPair = 0x80;
void BuildLiteralPairTable(const std::uint32_t* table, std::size_t used, const std::uint32_t* next,
                           std::uint32_t* out);

// The canonical tree of `lengths` (one per symbol; 0 or less means no code):
// symbols ordered by length and then by number, each code the previous one
// plus 1 shifted left by the growth in length, sent most significant bit
// first. False when a length exceeds kMaxCodeBits or the lengths do not form
// a complete prefix code; `tree` is then left unusable.
bool BuildCodeTree(std::span<const int> lengths, CodeTree& tree);

// The resource bytes as compiled into the program.
std::span<const std::uint8_t> TreeResource();

// The resource in host order with the lookup tables of its trees, built
// from the codes of the trees' leaves (tree 0 is not canonical): tree 0
// decodes code lengths, trees 3s-2, 3s-1 and 3s are set s's first, second and
// distance trees. Built at first use and kept until the program ends.
struct PredefinedTrees {
    std::array<CodeTree, 16> trees;
    std::vector<std::uint32_t> storage;  // the tables, each as large as it needs
    const std::uint32_t* codeLength = nullptr;
    std::array<const std::uint32_t*, 5> first{};
    std::array<const std::uint32_t*, 5> second{};
    std::array<const std::uint32_t*, 5> distance{};
    // The first and second tables' variants with literal pairs (see
    // BuildLiteralPairTable).
    std::array<const std::uint32_t*, 5> firstPairs{};
    std::array<const std::uint32_t*, 5> secondPairs{};
};
const PredefinedTrees& Predefined();

// Symbols in the distance trees of sets 1 to 5.
constexpr std::array<int, 5> kPredefinedDistanceSymbols = {11, 13, 14, 11, 11};

}  // namespace oxt::sit
