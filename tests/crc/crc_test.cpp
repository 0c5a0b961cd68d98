// The three CRCs of the formats (CRC-32, CRC-16/ARC, CRC-16/XMODEM) on both
// their paths, folding and tables: known values, agreement with a bit-by-bit
// reference at every short length and alignment and at a few long ones, and
// updates over buffers split anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crc/crc.h"
#include "engine/cpu_features.h"

namespace oxt {
namespace {

std::uint32_t BitwiseCrc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
    std::uint32_t c = ~crc;
    for (std::uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::uint32_t BitwiseArc(std::uint32_t crc, std::span<const std::uint8_t> data) {
    std::uint16_t c = std::uint16_t(crc);
    for (std::uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = std::uint16_t((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
    }
    return c;
}

std::uint32_t BitwiseXmodem(std::uint32_t crc, std::span<const std::uint8_t> data) {
    std::uint16_t c = std::uint16_t(crc);
    for (std::uint8_t b : data) {
        c ^= std::uint16_t(b << 8);
        for (int k = 0; k < 8; ++k)
            c = std::uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
}

using CrcFunction = std::uint32_t (*)(std::uint32_t, std::span<const std::uint8_t>);

struct CrcKind {
    const char* name;
    CrcFunction update;     // the program's
    CrcFunction reference;  // bit by bit
    std::uint32_t check;    // of "123456789"
    std::uint32_t mask;     // the register's bits
};

const CrcKind kKinds[] = {
    {"Crc32", [](std::uint32_t c, std::span<const std::uint8_t> d) { return UpdateCrc32(c, d); },
     BitwiseCrc32, 0xCBF43926u, 0xFFFFFFFFu},
    {"Arc",
     [](std::uint32_t c, std::span<const std::uint8_t> d) -> std::uint32_t {
         return UpdateCrc16Arc(std::uint16_t(c), d);
     },
     BitwiseArc, 0xBB3D, 0xFFFF},
    {"Xmodem",
     [](std::uint32_t c, std::span<const std::uint8_t> d) -> std::uint32_t {
         return UpdateCrc16Xmodem(d, std::uint16_t(c));
     },
     BitwiseXmodem, 0x31C3, 0xFFFF},
};

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed = 42) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = std::uint8_t(rng());
    return v;
}

// Each case runs once on the folding path (where the processor has one) and
// once with the tables forced.
struct PathCase {
    const CrcKind* kind;
    bool scalar;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.kind->name << (c.scalar ? " tables" : " folding");
}

class CrcPaths : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override { ForceScalarForTests(GetParam().scalar); }
    void TearDown() override { ForceScalarForTests(false); }
    const CrcKind& Kind() const { return *GetParam().kind; }
};

TEST_P(CrcPaths, KnownValues) {
    EXPECT_EQ(Kind().update(0, {}), 0u);
    EXPECT_EQ(Kind().update(0, Bytes("123456789")), Kind().check);
    // The check value repeated reaches the folding path's lengths.
    std::string longer;
    for (int i = 0; i < 64; ++i) longer += "123456789";
    EXPECT_EQ(Kind().update(0, Bytes(longer)), Kind().reference(0, Bytes(longer)));
}

TEST_P(CrcPaths, MatchesBitwiseReferenceAtEveryShortLengthAndAlignment) {
    const auto data = Noise(300 + 16);
    for (std::size_t start = 0; start < 16; ++start)
        for (std::size_t len = 0; len <= 300; ++len) {
            std::span<const std::uint8_t> piece(data.data() + start, len);
            ASSERT_EQ(Kind().update(0, piece), Kind().reference(0, piece)) << start << "+" << len;
        }
}

TEST_P(CrcPaths, MatchesBitwiseReferenceOnLongBuffers) {
    const auto data = Noise((1u << 20) + 63 + 13, 7);
    for (std::size_t len : {1000u, 4096u + 5, 65536u + 7, (1u << 20) + 63})
        for (std::size_t start : {0u, 1u, 13u}) {
            std::span<const std::uint8_t> piece(data.data() + start, len);
            EXPECT_EQ(Kind().update(0, piece), Kind().reference(0, piece)) << start << "+" << len;
        }
}

TEST_P(CrcPaths, ContinuesFromAnyRegister) {
    const auto data = Noise(777, 3);
    for (std::uint32_t start : {0x0001u, 0x8000u, 0xFFFFu, 0x1234u, 0xDEADBEEFu}) {
        const std::uint32_t from = start & Kind().mask;
        EXPECT_EQ(Kind().update(from, data), Kind().reference(from, data)) << std::hex << start;
    }
}

TEST_P(CrcPaths, PiecesGiveTheValueOfTheWhole) {
    const auto data = Noise(1000);
    const std::uint32_t whole = Kind().reference(0, data);
    for (std::size_t at : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u,
                           300u, 511u, 872u, 999u, 1000u}) {
        const std::uint32_t first = Kind().update(0, {data.data(), at});
        EXPECT_EQ(Kind().update(first, {data.data() + at, data.size() - at}), whole) << at;
    }
    // Three pieces, the middle one long enough to fold and starting anywhere.
    for (std::size_t a = 0; a < 40; a += 3)
        for (std::size_t b = a + 128; b < data.size(); b += 97) {
            std::uint32_t c = Kind().update(0, {data.data(), a});
            c = Kind().update(c, {data.data() + a, b - a});
            c = Kind().update(c, {data.data() + b, data.size() - b});
            ASSERT_EQ(c, whole) << a << "," << b;
        }
}

TEST_P(CrcPaths, ManyPiecesOfMixedSizesGiveTheValueOfTheWhole) {
    const auto data = Noise(20000, 11);
    std::mt19937 rng(5);
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t step = std::min<std::size_t>(rng() % 700, data.size() - at);
        crc = Kind().update(crc, {data.data() + at, step});
        at += step;
    }
    EXPECT_EQ(crc, Kind().reference(0, data));
}

std::vector<PathCase> AllCases() {
    std::vector<PathCase> cases;
    for (const CrcKind& kind : kKinds)
        for (bool scalar : {false, true}) cases.push_back({&kind, scalar});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, CrcPaths, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.kind->name) +
                                    (info.param.scalar ? "Tables" : "Folding");
                         });

TEST(Crc32, KnownTextValue) {
    EXPECT_EQ(UpdateCrc32(0, Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

}  // namespace
}  // namespace oxt
