// The code trees of StuffIt method 13: the predefined trees of the "TABLE"
// 148 resource, the canonical trees built from transmitted code lengths, and
// the lookup tables through which symbols are decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

// Lookup tables: the entry at the next kBits input bits (lowest bit first)
// gives the symbol and its code length, or, for a code longer than the
// table, the node at which the tree walk goes on.
namespace entry {
constexpr std::uint32_t kWalk = 0x80000000u;     // low 16 bits: node to continue from
constexpr std::uint32_t kInvalid = 0x40000000u;  // no code begins with these bits
constexpr unsigned kLengthShift = 16;            // bits 16-20: bits the entry takes
}  // namespace entry

template <unsigned Bits>
struct CodeTable {
    static constexpr unsigned kBits = Bits;
    static constexpr std::uint64_t kMask = (std::uint64_t(1) << Bits) - 1;
    const CodeTree* tree = nullptr;  // for codes longer than the table
    std::array<std::uint32_t, std::size_t(1) << Bits> entries{};
};

// 11 bits hold every literal and short match code of typical data in one
// lookup while the table (8 KiB) stays small enough to build for every fork
// that sends its own trees.
using LiteralTable = CodeTable<11>;
// Distance and code-length codes are short; 8 bits cover nearly all of them.
using SmallTable = CodeTable<8>;

// The symbol that the next bits (lowest first, at least kMaxCodeBits of them)
// begin with, through the table or, for a code longer than the table,
// through the tree walk; sets `length` to the code's length. -1 for bits that
// begin no code.
template <unsigned Bits>
inline int LookupSymbol(const CodeTable<Bits>& table, std::uint64_t bits, unsigned& length) {
    const std::uint32_t e = table.entries[bits & CodeTable<Bits>::kMask];
    if (!(e & (entry::kWalk | entry::kInvalid))) {
        length = (e >> entry::kLengthShift) & 31;
        return int(e & 0xFFFF);
    }
    if (e & entry::kInvalid) return -1;
    return WalkTree(*table.tree, e & 0xFFFF, bits >> Bits, Bits, length);
}

// Fills `table` from `tree`, whose leaves must hold symbols below `symbols`
// (a leaf with a larger symbol is treated as no code).
void BuildTable(const CodeTree& tree, int symbols, LiteralTable& table);
void BuildTable(const CodeTree& tree, int symbols, SmallTable& table);

// The canonical tree of `lengths` (one per symbol; 0 or less means no code):
// symbols ordered by length and then by number, each code the previous one
// plus 1 shifted left by the growth in length, sent most significant bit
// first. False when a length exceeds kMaxCodeBits or the lengths do not form
// a complete prefix code; `tree` is then left unusable.
bool BuildCodeTree(std::span<const int> lengths, CodeTree& tree);

// The resource bytes as compiled into the program.
std::span<const std::uint8_t> TreeResource();

// The resource in host order with the lookup tables of its trees: tree 0
// decodes code lengths, trees 3s-2, 3s-1 and 3s are set s's first, second and
// distance trees. Built at first use and kept until the program ends.
struct PredefinedTrees {
    std::array<CodeTree, 16> trees;
    SmallTable codeLength;
    std::array<LiteralTable, 5> first;
    std::array<LiteralTable, 5> second;
    std::array<SmallTable, 5> distance;
};
const PredefinedTrees& Predefined();

// Symbols in the distance trees of sets 1 to 5.
constexpr std::array<int, 5> kPredefinedDistanceSymbols = {11, 13, 14, 11, 11};

}  // namespace oxt::sit
