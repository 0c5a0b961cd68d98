// Method 13 and stored forks decoded from memory, with streams written here
// bit by bit from the codes of the trees, so that each rule of the format
// (block header, code lengths, matches, the window) is met on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "engine/state.h"
#include "stuffit/sit_decoder.h"
#include "stuffit/sit_trees.h"

namespace oxt::sit {
namespace {

// Each symbol's code as its bits arrive, read off a tree.
using Codes = std::map<int, std::string>;
Codes CodesOf(const CodeTree& tree) {
    Codes codes;
    std::vector<std::pair<unsigned, std::string>> todo{{0, ""}};
    while (!todo.empty()) {
        auto [node, prefix] = todo.back();
        todo.pop_back();
        for (int bit = 0; bit < 2; ++bit) {
            const std::uint16_t v = tree.node[node][std::size_t(bit)];
            const std::string code = prefix + char('0' + bit);
            if (v & kLeaf) {
                codes[v & 0x7FFF] = code;
            } else if (v != 0 && code.size() < kMaxCodeBits) {
                todo.emplace_back(v, code);
            }
        }
    }
    return codes;
}

class BitWriter {
public:
    void Put(std::uint32_t value, unsigned count) {
        acc_ |= std::uint64_t(value) << n_;
        n_ += count;
        while (n_ >= 8) {
            out_.push_back(std::uint8_t(acc_));
            acc_ >>= 8;
            n_ -= 8;
        }
    }
    void Code(const std::string& bits) {
        for (char c : bits) Put(c == '1', 1);
    }
    std::vector<std::uint8_t> Finish() {
        if (n_) out_.push_back(std::uint8_t(acc_));
        acc_ = n_ = 0;
        return out_;
    }

private:
    std::vector<std::uint8_t> out_;
    std::uint64_t acc_ = 0;
    unsigned n_ = 0;
};

struct Token {
    int length = 0;  // 0: a literal
    int distance = 0;
    std::uint8_t literal = 0;
};
Token Lit(std::uint8_t b) { return {0, 0, b}; }
Token Match(int length, int distance) { return {length, distance, 0}; }

struct TreeCodes {
    Codes first, second, distance;
};

// Writes tokens and, when `end`, the end symbol: literals with the first
// tree after a literal, matches with the second tree after a match.
void PutTokens(BitWriter& w, const TreeCodes& c, const std::vector<Token>& tokens, bool end = true) {
    const Codes* current = &c.first;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            w.Code(current->at(t.literal));
            current = &c.first;
            continue;
        }
        if (t.length <= 64) {
            w.Code(current->at(t.length + 253));
        } else if (t.length - 65 < 1024) {
            w.Code(current->at(318));
            w.Put(std::uint32_t(t.length - 65), 10);
        } else {
            w.Code(current->at(319));
            w.Put(std::uint32_t(t.length - 65), 15);
        }
        unsigned d = 0;
        for (unsigned v = unsigned(t.distance - 1); v; v >>= 1) ++d;
        w.Code(c.distance.at(int(d)));
        if (d >= 2) w.Put(std::uint32_t(t.distance - 1) - (1u << (d - 1)), d - 1);
        current = &c.second;
    }
    if (end) w.Code(current->at(kEndOfFork));
}

// What the tokens produce, byte by byte as the format defines matches.
std::string Produce(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            out.push_back(char(t.literal));
            continue;
        }
        for (int i = 0; i < t.length; ++i) out.push_back(out[out.size() - std::size_t(t.distance)]);
    }
    return out;
}

// Writes lengths with the code-length code, one symbol per length.
void PutLengths(BitWriter& w, const std::vector<int>& lengths) {
    const Codes clc = CodesOf(Predefined().trees[0]);
    for (int n : lengths) w.Code(clc.at(n > 0 ? n - 1 : 31));
}

TreeCodes CodesOfLengths(const std::vector<int>& first, const std::vector<int>& second,
                         const std::vector<int>& distance, std::vector<CodeTree>& keep) {
    keep.resize(3);
    EXPECT_TRUE(BuildCodeTree(first, keep[0]));
    EXPECT_TRUE(BuildCodeTree(second, keep[1]));
    EXPECT_TRUE(BuildCodeTree(distance, keep[2]));
    return {CodesOf(keep[0]), CodesOf(keep[1]), CodesOf(keep[2])};
}

// A complete code for 321 symbols: 191 codes of 8 bits and 130 of 9.
std::vector<int> LiteralLengths(bool reversed) {
    std::vector<int> l(kLiteralSymbols, 9);
    for (int s = 0; s < 191; ++s) l[std::size_t(reversed ? kLiteralSymbols - 1 - s : s)] = 8;
    return l;
}

// Complete distance codes: 17 symbols as 15 of 4 bits and 2 of 5, or 10
// symbols as 6 of 3 bits and 4 of 4.
std::vector<int> DistanceLengths(std::size_t symbols) {
    if (symbols == 17) {
        std::vector<int> l(17, 4);
        l[15] = l[16] = 5;
        return l;
    }
    return {3, 3, 3, 3, 3, 3, 4, 4, 4, 4};
}

class DecoderTest : public ::testing::Test {
protected:
    std::string output;
    std::vector<std::uint8_t> window;
    StuffItDecoder d;

    void SetUp() override { ResetEngineState(nullptr); }

    static void Collect(void* context, const std::uint8_t* data, std::size_t count) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), count);
    }

    // Decodes `stream` (kept at its exact size, so any read past it shows
    // under the sanitizers) as a method 13 fork of `length` bytes.
    ForkResult Decode(std::vector<std::uint8_t> stream, std::uint64_t length,
                      std::size_t windowSize = 163840) {
        output.clear();
        window.assign(windowSize, 0);
        EXPECT_EQ(CreateStuffItDecoder(d, stream, window, Collect, &output), 0);
        StartMemoryInput(d, stream);
        BeginFork(d, std::int64_t(stream.size()));
        ForkResult r = DecodeMethod13Fork(d, length);
        FreeStuffItDecoder(d);
        return r;
    }
};

TreeCodes PredefinedCodes(int s) {
    const PredefinedTrees& p = Predefined();
    return {CodesOf(p.trees[std::size_t(3 * s - 2)]), CodesOf(p.trees[std::size_t(3 * s - 1)]),
            CodesOf(p.trees[std::size_t(3 * s)])};
}

TEST_F(DecoderTest, SelectorsSixToFifteenNameNoTreesAndAreDamage) {
    for (unsigned s = 6; s <= 15; ++s) {
        const ForkResult r = Decode({std::uint8_t(s << 4), 0x55, 0x55, 0x55}, 100);
        EXPECT_TRUE(r.damaged) << "selector " << s;
        EXPECT_EQ(r.produced, 0u);
        EXPECT_TRUE(output.empty());
    }
}

TEST_F(DecoderTest, EachPredefinedSetDecodesLiteralsMatchesAndTheEnd) {
    // Distances up to what the set's distance tree reaches (1024 for the
    // sets of 11 distance symbols).
    std::vector<Token> tokens;
    for (int i = 0; i < 1200; ++i) tokens.push_back(Lit(std::uint8_t(i * 7)));
    for (Token t : {Match(3, 1), Match(64, 2), Match(65, 300), Match(1088, 1024), Match(1089, 5),
                    Lit('x'), Match(32832, 17)})
        tokens.push_back(t);
    const std::string expected = Produce(tokens);
    for (int s = 1; s <= 5; ++s) {
        BitWriter w;
        w.Put(std::uint32_t(s) << 4, 8);
        PutTokens(w, PredefinedCodes(s), tokens);
        const ForkResult r = Decode(w.Finish(), expected.size());
        EXPECT_FALSE(r.damaged) << "set " << s;
        EXPECT_EQ(output, expected) << "set " << s;
        EXPECT_EQ(r.crc, UpdateCrc16Arc(0, {reinterpret_cast<const std::uint8_t*>(expected.data()),
                                            expected.size()}));
    }
}

TEST_F(DecoderTest, TransmittedTreesReachDistance65536AcrossTheWindowsEnd) {
    // With the smallest window, a match 65536 back reads the bytes the
    // window's last turn left in place, and long matches wrap its end.
    std::vector<Token> tokens;
    for (int i = 0; i < 65536; ++i) tokens.push_back(Lit(std::uint8_t((i * 2654435761u) >> 13)));
    for (Token t : {Match(32832, 65536), Match(1000, 1), Match(65, 65536), Lit('q'), Match(300, 2),
                    Match(32832, 40000), Match(4, 65536)})
        tokens.push_back(t);
    const std::string expected = Produce(tokens);
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "second tree shared" : "second tree sent");
        const std::vector<int> first = LiteralLengths(false);
        const std::vector<int> second = shared ? first : LiteralLengths(true);
        const std::vector<int> distance = DistanceLengths(17);
        std::vector<CodeTree> keep;
        const TreeCodes codes = CodesOfLengths(first, second, distance, keep);
        BitWriter w;
        w.Put((shared ? 0x08u : 0u) | 7u, 8);  // 7 + 10 distance symbols
        PutLengths(w, first);
        if (!shared) PutLengths(w, second);
        PutLengths(w, distance);
        PutTokens(w, codes, tokens);
        const ForkResult r = Decode(w.Finish(), expected.size(), kMinWindowSize);
        EXPECT_FALSE(r.damaged);
        ASSERT_EQ(output.size(), expected.size());
        EXPECT_TRUE(output == expected);
        EXPECT_EQ(r.produced, expected.size());
    }
}

TEST_F(DecoderTest, AForkNeverProducesMoreThanItsLength) {
    std::vector<Token> tokens = {Lit('a'), Lit('b'), Match(100, 2), Lit('c')};
    BitWriter w;
    w.Put(1u << 4, 8);
    PutTokens(w, PredefinedCodes(1), tokens, false);
    const ForkResult r = Decode(w.Finish(), 50);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(output, Produce(tokens).substr(0, 50));
}

TEST_F(DecoderTest, BytesRunningOutEndTheForkAsDamage) {
    std::vector<Token> tokens;
    for (int i = 0; i < 40; ++i) tokens.push_back(Lit(std::uint8_t('A' + i % 26)));
    BitWriter w;
    w.Put(2u << 4, 8);
    PutTokens(w, PredefinedCodes(2), tokens, false);
    std::vector<std::uint8_t> stream = w.Finish();
    stream.resize(stream.size() / 2);
    const ForkResult r = Decode(stream, 40);
    EXPECT_TRUE(r.damaged);
    EXPECT_LT(r.produced, 40u);
    EXPECT_EQ(output, Produce(tokens).substr(0, output.size()));
}

TEST_F(DecoderTest, UnusableTransmittedLengthsAreDamage) {
    struct Case {
        const char* what;
        std::vector<int> first;
    };
    std::vector<int> tooLong(kLiteralSymbols, -1);
    for (int n = 0; n < 24; ++n) tooLong[std::size_t(n)] = n + 1;
    tooLong[23] = tooLong[24] = 25;
    const std::vector<Case> cases = {
        {"a code of 25 bits", tooLong},
        {"codes left unused", std::vector<int>(kLiteralSymbols, 9)},
        {"two symbols on one code", std::vector<int>(kLiteralSymbols, 8)},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(0x08, 8);
        PutLengths(w, c.first);
        PutLengths(w, DistanceLengths(10));
        w.Put(0, 32);
        EXPECT_TRUE(Decode(w.Finish(), 10).damaged) << c.what;
        EXPECT_TRUE(output.empty()) << c.what;
    }
}

TEST_F(DecoderTest, CodeLengthsFollowTheirSymbolsAndRunsStopAtTheLastSymbol) {
    const Codes clc = CodesOf(Predefined().trees[0]);
    BitWriter w;
    w.Code(clc.at(4));   // length 5
    w.Code(clc.at(32));  // 6
    w.Code(clc.at(33));  // 5
    w.Code(clc.at(34));  // one more 5
    w.Put(0, 1);
    w.Code(clc.at(34));  // two more 5
    w.Put(1, 1);
    w.Code(clc.at(31));  // no code
    w.Code(clc.at(35));  // 3 + 2 more without a code
    w.Put(2, 3);
    w.Code(clc.at(0));   // length 1
    w.Code(clc.at(36));  // 11 + 63 more of length 1: runs past the last symbol
    w.Put(63, 6);
    w.Code(clc.at(32));  // not read: the lengths are complete before it
    std::vector<std::uint8_t> stream = w.Finish();
    window.assign(kMinWindowSize, 0);
    ASSERT_EQ(CreateStuffItDecoder(d, stream, window, Collect, &output), 0);
    StartMemoryInput(d, stream);
    BeginFork(d, std::int64_t(stream.size()));
    std::vector<int> lengths(20, 99);
    ASSERT_TRUE(ReadCodeLengths(d, lengths));
    const std::vector<int> expected = {5, 6, 5, 5, 5, 5, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(lengths, expected);
    FreeStuffItDecoder(d);
}

// Two forks decoded one after the other by one decoder, as the forks of an
// archive's entries are: the second starts where the first left the window.
TEST_F(DecoderTest, AMatchReachingBeforeTheForksFirstByteIsDamage) {
    struct Case {
        const char* what;
        std::vector<Token> tokens;
        bool damaged;
        std::string before;  // when damaged: what comes before the match
    };
    const std::vector<Case> cases = {
        {"a match as the first token", {Match(5, 1)}, true, ""},
        {"one byte before the start", {Lit('a'), Lit('b'), Match(4, 3)}, true, "ab"},
        {"the first fork's last bytes", {Lit('z'), Match(10, 40)}, true, "z"},
        {"after a match that is whole", {Lit('q'), Match(3, 1), Match(4, 8)}, true, "qqqq"},
        {"as far back as the first byte", {Lit('a'), Lit('b'), Match(4, 2)}, false, ""},
        {"the whole fork so far", {Lit('q'), Match(3, 1), Match(4, 4)}, false, ""},
    };
    const TreeCodes codes = PredefinedCodes(1);
    // The first fork fills the window but for its last 10 bytes, so the
    // window before the second fork's start holds the first fork's bytes.
    std::vector<Token> firstTokens;
    for (int i = 0; i < 26; ++i) firstTokens.push_back(Lit(std::uint8_t('A' + i)));
    firstTokens.push_back(Match(32832, 26));
    firstTokens.push_back(Match(int(kMinWindowSize) - 10 - 26 - 32832, 26));
    BitWriter w1;
    w1.Put(1u << 4, 8);
    PutTokens(w1, codes, firstTokens);
    const std::vector<std::uint8_t> first = w1.Finish();
    const std::string firstBytes = Produce(firstTokens);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Token> tokens = c.tokens;
        // Literals after the match, so that its length alone does not end
        // the fork.
        for (int i = 0; i < 5; ++i) tokens.push_back(Lit('.'));
        std::size_t length = 0;
        for (const Token& t : tokens) length += t.length == 0 ? 1 : std::size_t(t.length);
        BitWriter w2;
        w2.Put(1u << 4, 8);
        PutTokens(w2, codes, tokens);
        const std::vector<std::uint8_t> second = w2.Finish();
        std::vector<std::uint8_t> stream = first;
        stream.insert(stream.end(), second.begin(), second.end());

        output.clear();
        window.assign(kMinWindowSize, 0);
        ASSERT_EQ(CreateStuffItDecoder(d, stream, window, Collect, &output), 0);
        StartMemoryInput(d, stream);
        BeginFork(d, std::int64_t(first.size()));
        const ForkResult r1 = DecodeMethod13Fork(d, firstBytes.size());
        AlignAfterFork(d);
        ASSERT_FALSE(r1.damaged);
        ASSERT_EQ(output.size(), kMinWindowSize - 10);
        ASSERT_TRUE(output == firstBytes);
        output.clear();

        BeginFork(d, std::int64_t(second.size()));
        const ForkResult r2 = DecodeMethod13Fork(d, length);
        FreeStuffItDecoder(d);
        EXPECT_EQ(r2.damaged, c.damaged);
        // A damaged fork gives the bytes before the match, none of the
        // first fork's.
        const std::string expected = c.damaged ? c.before : Produce(tokens);
        EXPECT_EQ(output, expected);
        EXPECT_EQ(r2.produced, expected.size());
    }
}

// A complete code of 321 symbols in which most codes are long: a chain of
// lengths 1 to 15, then 206 codes of 23 bits and 100 of 24, dealt to the
// symbols in a shuffled order, so that literals, matches and the end all
// come with short and long codes and most look-ups go through sub-tables.
std::vector<int> LongLiteralLengths(unsigned seed) {
    std::vector<int> l;
    for (int n = 1; n <= 15; ++n) l.push_back(n);
    l.resize(15 + 206, 23);
    l.resize(kLiteralSymbols, 24);
    std::mt19937 rng(seed);
    std::shuffle(l.begin(), l.end(), rng);
    return l;
}

// Lengths 1 to 16 and 16 for the 17 distance symbols, shuffled likewise.
std::vector<int> LongDistanceLengths(unsigned seed) {
    std::vector<int> l;
    for (int n = 1; n <= 16; ++n) l.push_back(n);
    l.push_back(16);
    std::mt19937 rng(seed);
    std::shuffle(l.begin(), l.end(), rng);
    return l;
}

// Tokens of every kind: literals, runs, short periods, near and far
// matches up to 65536 back and up to the longest length, until `size`
// bytes are made.
std::vector<Token> RandomTokens(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Token> tokens;
    std::size_t made = 0;
    while (made < size) {
        const unsigned kind = rng() % 100;
        if (made < 16 || kind < 35) {
            tokens.push_back(Lit(std::uint8_t(rng())));
            ++made;
            continue;
        }
        int distance;
        if (kind < 45) {
            distance = 1 + int(rng() % 7);
        } else if (kind < 55) {
            distance = 8 + int(rng() % 8);
        } else if (kind < 85) {
            distance = 16 + int(rng() % 2000);
        } else {
            distance = 1 + int(rng() % 65536);
        }
        distance = std::min<int>(distance, int(std::min<std::size_t>(made, 65536)));
        int length;
        const unsigned l = rng() % 100;
        if (l < 80) {
            length = 3 + int(rng() % 62);
        } else if (l < 97) {
            length = 65 + int(rng() % 1024);
        } else {
            length = 1089 + int(rng() % (32832 - 1089 + 1));
        }
        tokens.push_back(Match(length, distance));
        made += std::size_t(length);
    }
    return tokens;
}

// Long forks through the fast loop and the careful one, across many turns
// of windows of several sizes (the smallest leaves no room for the fast
// loop), with codes short and long: the bytes, their check and the count
// are what the tokens make, also when the fork's length ends it early.
TEST_F(DecoderTest, RandomForksDecodeAlikeInEveryWindowAndWithLongCodes) {
    struct Shape {
        const char* what;
        std::vector<int> first, second, distance;
    };
    const std::vector<Shape> shapes = {
        {"codes of 8 and 9 bits", LiteralLengths(false), LiteralLengths(true), DistanceLengths(17)},
        {"codes up to 24 bits", LongLiteralLengths(1), LongLiteralLengths(2), LongDistanceLengths(3)},
    };
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const Shape& shape = shapes[s];
        const std::vector<Token> tokens = RandomTokens(400000, unsigned(s) + 11);
        const std::string expected = Produce(tokens);
        std::vector<CodeTree> keep;
        const TreeCodes codes = CodesOfLengths(shape.first, shape.second, shape.distance, keep);
        BitWriter w;
        w.Put(7u, 8);  // trees sent, 17 distance symbols
        PutLengths(w, shape.first);
        PutLengths(w, shape.second);
        PutLengths(w, shape.distance);
        PutTokens(w, codes, tokens);
        const std::vector<std::uint8_t> stream = w.Finish();
        for (std::size_t windowSize : {kMinWindowSize, kMinWindowSize + 4096, std::size_t(163840)}) {
            for (std::size_t cut : {std::size_t(0), std::size_t(777)}) {
                SCOPED_TRACE(std::string(shape.what) + ", window " + std::to_string(windowSize) +
                             ", " + std::to_string(cut) + " bytes short");
                const std::size_t length = expected.size() - cut;
                const ForkResult r = Decode(stream, length, windowSize);
                EXPECT_FALSE(r.damaged);
                EXPECT_EQ(r.produced, length);
                ASSERT_EQ(output.size(), length);
                EXPECT_TRUE(output == expected.substr(0, length));
                EXPECT_EQ(r.crc, UpdateCrc16Arc(0, {reinterpret_cast<const std::uint8_t*>(expected.data()),
                                                    length}));
            }
        }
    }
}

// Damage met in the middle of a long fork, where the fast loop decodes:
// nothing of the damaged step is produced, all before it is.
TEST_F(DecoderTest, DamageInTheMiddleOfALongForkKeepsTheBytesBeforeIt) {
    std::vector<Token> before;
    for (int i = 0; i < 3000; ++i) before.push_back(Lit(std::uint8_t(i * 13 + (i >> 4))));
    before.push_back(Match(200, 2999));
    std::vector<Token> after;
    for (int i = 0; i < 3000; ++i) after.push_back(Lit(std::uint8_t(i)));
    const std::string good = Produce(before);
    const TreeCodes codes = PredefinedCodes(2);  // 13 distance symbols: up to 4096 back
    struct Case {
        const char* what;
        Token bad;  // the token after `before`
    };
    for (const Case& c : {Case{"a match one byte before the start", Match(10, 3201)},
                          Case{"a match far before the start", Match(40, 4096)}}) {
        std::vector<Token> tokens = before;
        tokens.push_back(c.bad);
        tokens.insert(tokens.end(), after.begin(), after.end());
        BitWriter w;
        w.Put(2u << 4, 8);
        PutTokens(w, codes, tokens);
        const std::vector<std::uint8_t> stream = w.Finish();
        for (std::size_t windowSize : {kMinWindowSize, std::size_t(163840)}) {
            SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(windowSize));
            const ForkResult r = Decode(stream, 100000, windowSize);
            EXPECT_TRUE(r.damaged);
            EXPECT_EQ(r.produced, good.size());
            EXPECT_TRUE(output == good);
        }
    }
}

TEST_F(DecoderTest, AStoredForkIsCopiedAcrossWindowTurns) {
    std::vector<std::uint8_t> stream(200000);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = std::uint8_t(i * 31 + (i >> 9));
    window.assign(kMinWindowSize, 0);
    ASSERT_EQ(CreateStuffItDecoder(d, stream, window, Collect, &output), 0);
    StartMemoryInput(d, stream);
    BeginFork(d, std::int64_t(stream.size()));
    const ForkResult r = CopyStoredFork(d, stream.size());
    EXPECT_FALSE(r.damaged);
    EXPECT_TRUE(output == std::string(stream.begin(), stream.end()));
    EXPECT_EQ(r.crc, UpdateCrc16Arc(0, stream));
    FreeStuffItDecoder(d);
}

}  // namespace
}  // namespace oxt::sit
