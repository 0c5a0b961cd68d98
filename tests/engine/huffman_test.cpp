// The shared table builder of canonical codes read lowest bit first: every
// code of a set decodes to its symbol through the root and the sub-tables,
// the completeness rules of deflate and StuffIt method 13, and the bound on
// the entries the deepest codes need.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/huffman.h"

namespace oxt::huffman {
namespace {

struct TestCode {
    std::uint32_t bits;  // as they arrive, first bit lowest
    unsigned length;
};

// The canonical codes of `lengths`, worked out here bit by bit: symbols by
// length then by number, each code the previous plus one, widened by the
// growth in length, sent most significant bit first.
std::vector<TestCode> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
    std::vector<unsigned> order;
    for (unsigned s = 0; s < lengths.size(); ++s)
        if (lengths[s]) order.push_back(s);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::vector<TestCode> codes(lengths.size(), TestCode{0, 0});
    std::uint64_t code = 0;
    unsigned previous = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const unsigned len = lengths[order[i]];
        if (i > 0) code = (code + 1) << (len - previous);
        previous = len;
        std::uint32_t sent = 0;
        for (unsigned b = 0; b < len; ++b) sent |= std::uint32_t((code >> (len - 1 - b)) & 1) << b;
        codes[order[i]] = {sent, len};
    }
    return codes;
}

// Random complete codes: leaves split at random until there are `symbols`,
// never deeper than `maxLength`; the depths are dealt to the symbols in a
// shuffled order.
std::vector<std::uint8_t> RandomCompleteLengths(unsigned symbols, unsigned maxLength, std::mt19937& rng,
                                                bool deep) {
    std::vector<unsigned> leaves = {1, 1};
    while (leaves.size() < symbols) {
        // Deep codes: mostly split the deepest leaf that may still grow.
        std::size_t at = rng() % leaves.size();
        if (deep && rng() % 4 != 0) {
            std::size_t best = leaves.size();
            for (std::size_t i = 0; i < leaves.size(); ++i)
                if (leaves[i] < maxLength && (best == leaves.size() || leaves[i] > leaves[best])) best = i;
            if (best != leaves.size()) at = best;
        }
        if (leaves[at] >= maxLength) continue;
        const unsigned d = ++leaves[at];
        leaves.push_back(d);
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    return std::vector<std::uint8_t>(leaves.begin(), leaves.end());
}

std::vector<std::uint32_t> SymbolEntries(unsigned n) {
    std::vector<std::uint32_t> e(n);
    for (unsigned s = 0; s < n; ++s) e[s] = Entry(s, kLiteral, 0);
    return e;
}

// Every symbol's code, followed by random bits, looks up to that symbol
// with the code's length; the table stays within its bound.
void ExpectEveryCodeDecodes(const std::vector<std::uint8_t>& lengths, const TableShape& shape,
                            std::mt19937& rng) {
    const unsigned n = unsigned(lengths.size());
    const std::vector<std::uint32_t> symbols = SymbolEntries(n);
    const std::size_t bound = TableBound(n, shape.rootBits, shape.maxSubBits, shape.maxLength);
    std::vector<std::uint32_t> table(bound);
    std::size_t used = 0;
    ASSERT_EQ(BuildTable(table.data(), table.size(), lengths.data(), n, symbols.data(), shape, &used), kOk);
    EXPECT_LE(used, bound);
    const std::vector<TestCode> codes = CanonicalCodes(lengths);
    for (unsigned s = 0; s < n; ++s) {
        if (!codes[s].length) continue;
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t bits =
                codes[s].bits | (std::uint64_t(rng()) << codes[s].length) | (std::uint64_t(rng()) << 32);
            unsigned length = 0;
            const std::uint32_t e = LookUp(table.data(), shape.rootBits, bits, length);
            ASSERT_EQ(e & (kSubTable | kInvalid), 0u) << "symbol " << s;
            ASSERT_EQ(Value(e), s);
            ASSERT_EQ(length, codes[s].length) << "symbol " << s;
        }
    }
}

TEST(HuffmanTable, EveryCodeOfRandomCompleteCodesDecodesThroughItsSubTables) {
    struct Shape {
        const char* what;
        unsigned symbols;
        TableShape shape;
    };
    const std::vector<Shape> shapes = {
        {"deflate literals and lengths", 288, {11, 15, 15, Completeness::kDeflate}},
        {"deflate distances", 30, {8, 15, 15, Completeness::kDeflate}},
        {"method 13 literals, nested sub-tables", 321, {11, 8, 24, Completeness::kComplete}},
        {"method 13 distances", 17, {8, 8, 24, Completeness::kComplete}},
        {"narrow sub-tables", 200, {6, 3, 24, Completeness::kComplete}},
    };
    std::mt19937 rng(42);
    for (const Shape& s : shapes) {
        for (bool deep : {false, true}) {
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(std::string(s.what) + (deep ? ", deep" : "") + ", round " +
                             std::to_string(round));
                const std::vector<std::uint8_t> lengths =
                    RandomCompleteLengths(s.symbols, s.shape.maxLength, rng, deep);
                ExpectEveryCodeDecodes(lengths, s.shape, rng);
            }
        }
    }
}

// A code as its bits are written, first bit first.
Code CodeOf(const std::string& written, std::uint32_t entry) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < written.size(); ++i) bits |= std::uint32_t(written[i] == '1') << i;
    return {bits, std::uint8_t(written.size()), entry};
}

std::string Binary(unsigned value, unsigned width) {
    std::string s;
    for (unsigned b = width; b-- > 0;) s.push_back(char('0' + ((value >> b) & 1)));
    return s;
}

// Canonical codes keep their long codes together under the last root
// entries; a stored tree need not. The code that needs the most entries
// under an 11-bit root and sub-tables of at most 8 bits: chains 13 bits deep
// below 22 root entries (each takes a sub-table of 8 bits and one of 5 below
// it), the rest of the root filled by short codes.
TEST(HuffmanTable, TheDeepestCodesFitTheirBound) {
    const unsigned chains = 22;
    std::vector<Code> codes;
    for (unsigned c = 0; c < chains; ++c) {
        const std::string prefix = Binary(c, 11);
        for (unsigned ones = 0; ones < 13; ++ones)
            codes.push_back(CodeOf(prefix + std::string(ones, '1') + "0", Entry(unsigned(codes.size()), kLiteral, 0)));
        codes.push_back(CodeOf(prefix + std::string(13, '1'), Entry(unsigned(codes.size()), kLiteral, 0)));
    }
    // Root entries from `chains` on, in aligned blocks as large as fit.
    for (unsigned at = chains; at < 2048;) {
        unsigned size = 1;
        while (at % (size * 2) == 0 && at + size * 2 <= 2048) size *= 2;
        unsigned length = 11;
        for (unsigned s = size; s > 1; s /= 2) --length;
        codes.push_back(CodeOf(Binary(at / size, length), Entry(unsigned(codes.size()), kLiteral, 0)));
        at += size;
    }
    const unsigned n = unsigned(codes.size());
    const TableShape shape{11, 8, 24, Completeness::kComplete};
    std::vector<std::uint32_t> table(TableBound(n, 11, 8, 24));
    std::size_t used = 0;
    ASSERT_EQ(BuildTableFromCodes(table.data(), table.size(), codes, shape, &used), kOk);
    EXPECT_EQ(used, 2048u + chains * (256u + 32u));
    EXPECT_LE(used, table.size());
    for (const Code& c : codes) {
        unsigned length = 0;
        const std::uint32_t e = LookUp(table.data(), 11, c.bits, length);
        ASSERT_EQ(e & (kSubTable | kInvalid), 0u);
        ASSERT_EQ(Value(e), Value(c.entry));
        ASSERT_EQ(length, c.length);
    }
    // With less room than that the builder refuses rather than writing past it.
    EXPECT_EQ(BuildTableFromCodes(table.data(), used - 1, codes, shape), kNoRoom);
}

TEST(HuffmanTable, CompletenessRulesAcceptAndRefuseCodesAsEachFormatNeeds) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> lengths;
        int complete, deflate, incomplete;  // the result under each rule
    };
    const std::vector<Case> cases = {
        {"a complete code", {2, 1, 3, 3}, kOk, kOk, kOk},
        {"a single one-bit code", {0, 1, 0}, kIncompleteCode, kOk, kOk},
        {"a single two-bit code", {2, 0}, kIncompleteCode, kIncompleteCode, kOk},
        {"codes left unused", {1, 2}, kIncompleteCode, kIncompleteCode, kOk},
        {"no code at all", {0, 0, 0}, kIncompleteCode, kOk, kOk},
        {"more codes than the space", {1, 1, 1}, kOversubscribedCode, kOversubscribedCode,
         kOversubscribedCode},
        {"over-subscribed deep down", {1, 2, 3, 3, 3}, kOversubscribedCode, kOversubscribedCode,
         kOversubscribedCode},
        {"a length past the longest", {1, 16, 16}, kCodeTooLong, kCodeTooLong, kCodeTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint32_t> symbols = SymbolEntries(unsigned(c.lengths.size()));
        std::vector<std::uint32_t> table(4096);
        const std::pair<Completeness, int> rules[] = {{Completeness::kComplete, c.complete},
                                                      {Completeness::kDeflate, c.deflate},
                                                      {Completeness::kIncomplete, c.incomplete}};
        for (const auto& [rule, expected] : rules) {
            const TableShape shape{7, 15, 15, rule};
            EXPECT_EQ(BuildTable(table.data(), table.size(), c.lengths.data(), unsigned(c.lengths.size()),
                                 symbols.data(), shape),
                      expected)
                << "rule " << int(rule);
        }
    }
}

TEST(HuffmanTable, UnusedBitsOfAnAcceptedIncompleteCodeAreInvalid) {
    // Codes 0 (1 bit) and 10 (2 bits), 11 unused; with a code of 12 bits so
    // that a sub-table is partly unused too.
    const std::vector<std::uint8_t> lengths = {1, 2, 0, 12};
    // Canonical: symbol 0 "0", symbol 1 "10", symbol 3 "110000000000".
    const std::vector<std::uint32_t> symbols = SymbolEntries(4);
    std::vector<std::uint32_t> table(4096);
    const TableShape shape{8, 15, 15, Completeness::kIncomplete};
    ASSERT_EQ(BuildTable(table.data(), table.size(), lengths.data(), 4, symbols.data(), shape), kOk);
    struct Case {
        const char* bits;  // as they arrive
        int symbol;        // -1: no code
    };
    for (const Case& c : {Case{"0", 0}, Case{"10", 1}, Case{"110000000000", 3}, Case{"111", -1},
                          Case{"110000000001", -1}, Case{"1101", -1}}) {
        std::uint64_t bits = 0;
        const std::string b = c.bits;
        for (std::size_t i = 0; i < b.size(); ++i) bits |= std::uint64_t(b[i] == '1') << i;
        unsigned length = 0;
        const std::uint32_t e = LookUp(table.data(), shape.rootBits, bits, length);
        if (c.symbol < 0) {
            EXPECT_TRUE(e & kInvalid) << c.bits;
        } else {
            EXPECT_FALSE(e & kInvalid) << c.bits;
            EXPECT_EQ(int(Value(e)), c.symbol) << c.bits;
            EXPECT_EQ(length, b.size()) << c.bits;
        }
    }
}

TEST(HuffmanTable, CodesGivenAsTheyAreBuildTheSameTableAsTheirLengths) {
    std::mt19937 rng(9);
    const TableShape shape{9, 6, 24, Completeness::kComplete};
    for (int round = 0; round < 10; ++round) {
        const std::vector<std::uint8_t> lengths = RandomCompleteLengths(100, 24, rng, round % 2 == 1);
        const std::vector<std::uint32_t> symbols = SymbolEntries(100);
        const std::vector<TestCode> canonical = CanonicalCodes(lengths);
        // In the order of their bits read first bit first.
        std::vector<unsigned> order(100);
        for (unsigned s = 0; s < 100; ++s) order[s] = s;
        const auto msbFirst = [&](unsigned s) {
            std::uint64_t v = 0;
            for (unsigned b = 0; b < canonical[s].length; ++b) v = (v << 1) | ((canonical[s].bits >> b) & 1);
            return v << (24 - canonical[s].length);
        };
        std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return msbFirst(a) < msbFirst(b); });
        std::vector<Code> codes;
        for (unsigned s : order) codes.push_back({canonical[s].bits, std::uint8_t(canonical[s].length), symbols[s]});
        std::vector<std::uint32_t> a(TableBound(100, 9, 6, 24)), b(a.size());
        std::size_t usedA = 0, usedB = 0;
        ASSERT_EQ(BuildTable(a.data(), a.size(), lengths.data(), 100, symbols.data(), shape, &usedA), kOk);
        ASSERT_EQ(BuildTableFromCodes(b.data(), b.size(), codes, shape, &usedB), kOk);
        ASSERT_EQ(usedA, usedB);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + std::ptrdiff_t(usedA), b.begin()));

        // Two codes swapped are out of the order of their bits; a code
        // that is another's prefix shares its bits.
        std::vector<Code> swapped = codes;
        std::swap(swapped[10], swapped[11]);
        EXPECT_EQ(BuildTableFromCodes(b.data(), b.size(), swapped, shape), kOversubscribedCode);
        std::size_t at = 0;
        while (codes[at].length >= 24) ++at;
        std::vector<Code> prefixed = codes;
        prefixed[at + 1] = {codes[at].bits, std::uint8_t(codes[at].length + 1), symbols[at + 1]};
        const TableShape anyCode{9, 6, 24, Completeness::kIncomplete};
        EXPECT_EQ(BuildTableFromCodes(b.data(), b.size(), prefixed, anyCode), kOversubscribedCode);
    }
}

}  // namespace
}  // namespace oxt::huffman
