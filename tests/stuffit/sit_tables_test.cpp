// The predefined trees ("TABLE" 148), canonical trees from code lengths, the
// lookup tables that stand in for the tree walk, and CRC-16/ARC.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "stuffit/sit_trees.h"

namespace oxt::sit {
namespace {

// The depth of each symbol's leaf, 0 for a symbol without one; fails the
// test for a symbol with two leaves or one at or beyond `symbols`.
std::vector<int> LeafDepths(const CodeTree& tree, int symbols) {
    std::vector<int> depth(std::size_t(symbols), 0);
    struct Step {
        unsigned node;
        int depth;
    };
    std::vector<Step> todo{{0, 0}};
    while (!todo.empty()) {
        const Step s = todo.back();
        todo.pop_back();
        for (int bit = 0; bit < 2; ++bit) {
            const std::uint16_t v = tree.node[s.node][std::size_t(bit)];
            if (v & kLeaf) {
                const int symbol = v & 0x7FFF;
                EXPECT_LT(symbol, symbols);
                if (symbol >= symbols) continue;
                EXPECT_EQ(depth[std::size_t(symbol)], 0) << "symbol " << symbol << " has two codes";
                depth[std::size_t(symbol)] = s.depth + 1;
            } else if (v != 0 && v < kTreeNodes && s.depth < int(kMaxCodeBits)) {
                todo.push_back({v, s.depth + 1});
            } else {
                ADD_FAILURE() << "branch " << v << " at node " << s.node << " leads nowhere";
            }
        }
    }
    return depth;
}

int SymbolsOfTree(int t) {
    if (t == 0) return kCodeLengthSymbols;
    return t % 3 == 0 ? kPredefinedDistanceSymbols[std::size_t(t / 3 - 1)] : kLiteralSymbols;
}

TEST(TreeResource, HoldsSixteenTreesOf321NodesOfTwoBranches) {
    EXPECT_EQ(TreeResource().size(), 20544u);
    EXPECT_EQ(kTreeResourceSize, 16u * 321u * 4u);
}

TEST(TreeResource, TreesOneToFifteenAreTheCanonicalTreesOfTheirLengths) {
    const auto bytes = TreeResource();
    for (int t = 1; t <= 15; ++t) {
        SCOPED_TRACE("tree " + std::to_string(t));
        const CodeTree& tree = Predefined().trees[std::size_t(t)];
        const std::vector<int> lengths = LeafDepths(tree, SymbolsOfTree(t));
        // Every symbol of the predefined trees has a code.
        for (int n : lengths) EXPECT_GT(n, 0);
        CodeTree rebuilt;
        ASSERT_TRUE(BuildCodeTree(lengths, rebuilt));
        for (int n = 0; n < kTreeNodes; ++n) {
            const std::uint8_t* at = bytes.data() + std::size_t(t) * kTreeBytes + std::size_t(n) * 4;
            ASSERT_EQ(rebuilt.node[std::size_t(n)][0], ReadBE16(at)) << "node " << n;
            ASSERT_EQ(rebuilt.node[std::size_t(n)][1], ReadBE16(at + 2)) << "node " << n;
        }
    }
}

TEST(TreeResource, TreeZeroDecodesTheCodeLengthCode) {
    const std::vector<int> lengths = LeafDepths(Predefined().trees[0], kCodeLengthSymbols);
    std::uint64_t space = 0;
    for (int n : lengths) {
        ASSERT_GT(n, 0);
        space += std::uint64_t(1) << (kMaxCodeBits - unsigned(n));
    }
    EXPECT_EQ(space, std::uint64_t(1) << kMaxCodeBits) << "the code-length code is complete";
    // Codes as their bits arrive: 10 steps up, 01 steps down, 00000000 is
    // length 5, 00011011101 is length 1.
    struct Case {
        const char* bits;
        int symbol;
    };
    for (const Case& c : {Case{"10", 32}, Case{"01", 33}, Case{"00000000", 4}, Case{"00011011101", 0},
                          Case{"00010", 36}, Case{"000110111000", 30}}) {
        std::uint64_t v = 0;
        const std::string b = c.bits;
        for (std::size_t i = 0; i < b.size(); ++i) v |= std::uint64_t(b[i] == '1') << i;
        unsigned length = 0;
        EXPECT_EQ(WalkTree(Predefined().trees[0], 0, v, 0, length), c.symbol) << c.bits;
        EXPECT_EQ(length, b.size());
        EXPECT_EQ(LookupCodeLength(Predefined().codeLength, v, length), c.symbol) << c.bits;
        EXPECT_EQ(length, b.size());
    }
}

using Lookup = int (*)(const std::uint32_t*, std::uint64_t, unsigned&);

// The table gives what walking the tree gives, for codes within the table's
// first level and for those that go on in its sub-tables.
void ExpectTableMatchesWalk(Lookup lookup, const std::uint32_t* table, const CodeTree& tree) {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> patterns = {0, ~std::uint64_t(0), 0x555555, 0xAAAAAA};
    for (int i = 0; i < 20000; ++i) patterns.push_back(rng());
    // Runs of one bits reach the longest codes of every canonical code.
    for (unsigned n = 0; n <= kMaxCodeBits; ++n) {
        patterns.push_back((std::uint64_t(1) << n) - 1);
        patterns.push_back(((std::uint64_t(1) << n) - 1) | (rng() << (n + 1)));
    }
    for (std::uint64_t bits : patterns) {
        bits &= (std::uint64_t(1) << kMaxCodeBits) - 1;
        unsigned walkLength = 0, tableLength = 0;
        const int walked = WalkTree(tree, 0, bits, 0, walkLength);
        const int looked = lookup(table, bits, tableLength);
        ASSERT_EQ(looked, walked) << std::hex << bits;
        if (walked >= 0) {
            ASSERT_EQ(tableLength, walkLength) << std::hex << bits;
        }
    }
}

TEST(CodeTables, AgreeWithTheTreeWalkOnEveryPredefinedTree) {
    const PredefinedTrees& p = Predefined();
    ExpectTableMatchesWalk(LookupCodeLength, p.codeLength, p.trees[0]);
    for (int s = 1; s <= 5; ++s) {
        SCOPED_TRACE("set " + std::to_string(s));
        const std::size_t i = std::size_t(s - 1);
        ExpectTableMatchesWalk(LookupLiteral, p.first[i], p.trees[std::size_t(3 * s - 2)]);
        ExpectTableMatchesWalk(LookupLiteral, p.second[i], p.trees[std::size_t(3 * s - 1)]);
        ExpectTableMatchesWalk(LookupDistance, p.distance[i], p.trees[std::size_t(3 * s)]);
    }
}

TEST(CodeTables, AgreeWithTheTreeWalkOnCodesOf24Bits) {
    // Lengths 1, 2, ..., 23, 24, 24: a complete code reaching the longest
    // length the decoder allows, so most codes go past the first level and
    // on through two levels of sub-tables.
    std::vector<int> lengths;
    for (int n = 1; n <= 24; ++n) lengths.push_back(n);
    lengths.push_back(24);
    lengths.resize(kLiteralSymbols, -1);
    CodeTree tree;
    ASSERT_TRUE(BuildCodeTree(lengths, tree));
    LiteralTable table;
    ASSERT_TRUE(BuildLiteralTable(lengths, table.data(), table.size()));
    ExpectTableMatchesWalk(LookupLiteral, table.data(), tree);
    unsigned length = 0;
    // The last two codes: 23 one bits then 0, and 24 one bits.
    EXPECT_EQ(LookupLiteral(table.data(), 0x7FFFFF, length), 23);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(LookupLiteral(table.data(), 0xFFFFFF, length), 24);
}

// Every root entry of a pair table: two literals where walking `tree` and
// then `nextTree` from the bits left gives two literals whose codes fit the
// root bits together, otherwise the table's own entry. `pairCount`
// receives the pairs.
void ExpectPairTableMatchesWalk(const std::uint32_t* pairs, const std::uint32_t* table,
                                const CodeTree& tree, const CodeTree& nextTree,
                                int& pairCount) {
    pairCount = 0;
    for (std::uint32_t i = 0; i < (1u << kLiteralRootBits); ++i) {
        unsigned firstLength = 0, secondLength = 0;
        const int first = WalkTree(tree, 0, i, 0, firstLength);
        int second = -1;
        if (first >= 0 && first < 256 && firstLength < kLiteralRootBits) {
            second = WalkTree(nextTree, 0, i >> firstLength, 0, secondLength);
            if (second >= 256 || firstLength + secondLength > kLiteralRootBits) second = -1;
        }
        const std::uint32_t e = pairs[i];
        if (second < 0) {
            ASSERT_EQ(e, table[i]) << "index " << i;
            continue;
        }
        ++pairCount;
        ASSERT_TRUE(e & kLiteralPair) << "index " << i;
        ASSERT_TRUE(e & huffman::kLiteral) << "index " << i;
        EXPECT_EQ(huffman::DropBits(e), firstLength + secondLength) << "index " << i;
        EXPECT_EQ((e >> 16) & 0xFF, std::uint32_t(first)) << "index " << i;
        EXPECT_EQ(e >> 24, std::uint32_t(second)) << "index " << i;
    }
}

TEST(LiteralPairTables, HoldTwoLiteralsWhereBothCodesFitTheRootBits) {
    const PredefinedTrees& p = Predefined();
    for (int s = 1; s <= 5; ++s) {
        SCOPED_TRACE("set " + std::to_string(s));
        const std::size_t i = std::size_t(s - 1);
        const CodeTree& first = p.trees[std::size_t(3 * s - 2)];
        const CodeTree& second = p.trees[std::size_t(3 * s - 1)];
        // The symbol after a literal comes from the first tree, whichever
        // tree gave the literal.
        int pairCount = 0;
        ExpectPairTableMatchesWalk(p.firstPairs[i], p.first[i], first, first, pairCount);
        ExpectPairTableMatchesWalk(p.secondPairs[i], p.second[i], second, first, pairCount);
    }

    // A transmitted code of 5-bit codes (15 literals and a match length)
    // and 9-bit codes: two 5-bit literals pair, a literal and a length or a
    // 9-bit code do not; the sub-tables of a code of 24 bits are copied.
    std::vector<int> lengths(kLiteralSymbols, -1);
    for (int sym = 0; sym < 15; ++sym) lengths[std::size_t(sym)] = 5;
    lengths[256] = 5;
    for (int sym = 15; sym < 256; ++sym) lengths[std::size_t(sym)] = 9;
    for (int sym = 257; sym < 272; ++sym) lengths[std::size_t(sym)] = 9;
    std::vector<int> deep;
    for (int n = 1; n <= 24; ++n) deep.push_back(n);
    deep.push_back(24);
    deep.resize(kLiteralSymbols, -1);
    for (const auto& code : {lengths, deep}) {
        CodeTree tree;
        ASSERT_TRUE(BuildCodeTree(code, tree));
        LiteralTable table;
        std::size_t used = 0;
        ASSERT_TRUE(BuildLiteralTable(code, table.data(), table.size(), &used));
        std::vector<std::uint32_t> pairs(used);
        BuildLiteralPairTable(table.data(), used, table.data(), pairs.data());
        int pairCount = 0;
        ExpectPairTableMatchesWalk(pairs.data(), table.data(), tree, tree, pairCount);
        if (&code == &lengths) {
            // 15 x 15 pairs of 5-bit literals, each for 2 values of the bit
            // left over.
            EXPECT_EQ(pairCount, 15 * 15 * 2);
        }
        for (std::size_t k = std::size_t(1) << kLiteralRootBits; k < used; ++k)
            ASSERT_EQ(pairs[k], table[k]) << "sub-table entry " << k;
    }
}

TEST(BuildCodeTree, TreesAndTablesAcceptOnlyCompleteCodesOfAtMost24Bits) {
    struct Case {
        std::vector<int> lengths;
        bool usable;
    };
    std::vector<int> longest(26);
    for (int n = 0; n < 24; ++n) longest[std::size_t(n)] = n + 1;
    longest[24] = 24;
    std::vector<int> tooLong = longest;
    tooLong[23] = 25;
    tooLong[24] = 25;
    tooLong.resize(27, 0);
    const std::vector<Case> cases = {
        {{1, 1}, true},
        {{2, 1, 0, 2, -1}, true},
        {longest, true},
        {{1, 2}, false},          // leaves codes unused
        {{1}, false},             // one symbol alone cannot fill the code
        {{1, 1, 1}, false},       // more codes than the space holds
        {{0, -1, 0}, false},      // no code at all
        {tooLong, false},         // 25 bits
    };
    for (const Case& c : cases) {
        CodeTree tree;
        EXPECT_EQ(BuildCodeTree(c.lengths, tree), c.usable) << ::testing::PrintToString(c.lengths);
        // The lookup tables through which the decoder reads take the same.
        LiteralTable table;
        EXPECT_EQ(BuildLiteralTable(c.lengths, table.data(), table.size()), c.usable)
            << ::testing::PrintToString(c.lengths);
        if (c.lengths.size() <= std::size_t(kMaxDistanceSymbols)) {
            DistanceTable distance;
            EXPECT_EQ(BuildDistanceTable(c.lengths, distance.data(), distance.size()), c.usable)
                << ::testing::PrintToString(c.lengths);
        }
    }
}

TEST(BuildCodeTree, GivesCanonicalCodesInOrderOfLengthThenSymbol) {
    // Lengths 2, 1, 3, 3: symbol 1 gets 0, symbol 0 gets 10, symbols 2 and
    // 3 get 110 and 111 (first bit first).
    CodeTree tree;
    ASSERT_TRUE(BuildCodeTree(std::vector<int>{2, 1, 3, 3}, tree));
    struct Case {
        std::uint64_t bits;
        int symbol;
        unsigned length;
    };
    for (const Case& c : {Case{0b0, 1, 1}, Case{0b01, 0, 2}, Case{0b011, 2, 3}, Case{0b111, 3, 3}}) {
        unsigned length = 0;
        EXPECT_EQ(WalkTree(tree, 0, c.bits, 0, length), c.symbol);
        EXPECT_EQ(length, c.length);
    }
}

std::uint16_t BitwiseCrc(const std::string& s) {
    std::uint16_t crc = 0;
    for (unsigned char b : s) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = std::uint16_t((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

std::uint16_t Crc(const std::string& s, std::uint16_t start = 0) {
    return UpdateCrc16Arc(start, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Crc16Arc, GivesTheCheckValueAndMatchesTheBitwiseDefinition) {
    EXPECT_EQ(Crc("123456789"), 0xBB3D);
    EXPECT_EQ(Crc(""), 0);
    std::mt19937 rng(3);
    std::string s;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(Crc(s), BitwiseCrc(s)) << "length " << n;
        // A check continued over a second part equals the check of both.
        for (std::size_t cut = 0; cut <= s.size(); cut += 7)
            EXPECT_EQ(Crc(s.substr(cut), Crc(s.substr(0, cut))), Crc(s));
        s.push_back(char(rng()));
    }
}

}  // namespace
}  // namespace oxt::sit
