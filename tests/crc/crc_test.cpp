// The three CRCs of the formats (CRC-32, CRC-16/ARC, CRC-16/XMODEM) on each
// of their paths, folding by ZMM registers or by 128-bit lanes and the
// tables: known values, agreement with a bit-by-bit reference at every length
// up to 2048 at many alignments and at a few long ones, and updates over
// buffers split anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The path the features call for: ZMM registers need VPCLMULQDQ and
// AVX-512 BW, YMM ones VPCLMULQDQ, 128-bit lanes the carry-less multiply
// alone.
crc::Path ChoosePathExpected(const CpuFeatures& cpu) {
#if defined(__x86_64__)
    if (cpu.vpclmul && cpu.avx512bw) return crc::Path::kFoldZmm;
    if (cpu.vpclmul) return crc::Path::kFoldYmm;
    if (cpu.pclmul) return crc::Path::kFold128;
#endif
    (void)cpu;
    return crc::Path::kTables;
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed = 42) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = std::uint8_t(rng());
    return v;
}

// Each case runs on every path: folding by ZMM or YMM registers, folding by
// 128-bit lanes and the tables; a folding path this processor lacks is skipped.
struct PathCase {
    const CrcKind* kind;
    crc::Path path;
};

const char* PathName(crc::Path path) {
    switch (path) {
    case crc::Path::kFoldZmm: return "FoldZmm";
    case crc::Path::kFoldYmm: return "FoldYmm";
    case crc::Path::kFold128: return "Fold128";
    default: return "Tables";
    }
}

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.kind->name << " " << PathName(c.path); }

class CrcPaths : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        if (!crc::PathRuns(GetParam().path)) GTEST_SKIP() << "this processor lacks the path";
        crc::ForcePathForTests(GetParam().path);
    }
    void TearDown() override { crc::ForcePathForTests(std::nullopt); }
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

// Every length up to 2048 crosses each path's thresholds and tails (the
// tables' 16 bytes, the lanes' 128, the registers' 64 and 256); the starts
// are counted from a 64-byte boundary.
TEST_P(CrcPaths, MatchesBitwiseReferenceAtEveryLengthAndAlignment) {
    constexpr std::size_t kLongest = 2048;
    const auto data = Noise(kLongest + 64 + 64);
    const std::uint8_t* base = data.data() + (64 - reinterpret_cast<std::uintptr_t>(data.data()) % 64);
    for (std::size_t start : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 13u, 15u, 16u, 31u, 32u, 48u, 63u}) {
        const std::uint8_t* at = base + start;
        std::uint32_t expected = 0;  // the reference, one byte further each length
        for (std::size_t len = 0; len <= kLongest; ++len) {
            if (len > 0) expected = Kind().reference(expected, {at + len - 1, 1});
            ASSERT_EQ(Kind().update(0, {at, len}), expected) << start << "+" << len;
        }
    }
}

TEST_P(CrcPaths, MatchesBitwiseReferenceOnLongBuffers) {
    const auto data = Noise((1u << 20) + 63 + 13, 7);
    for (std::size_t len : {1000u, 4096u + 5, 65536u + 7, (1u << 20) + 63})
        for (std::size_t start : {0u, 1u, 13u}) {
            std::span<const std::uint8_t> piece(data.data() + start, len);
            EXPECT_EQ(Kind().update(0, piece), Kind().reference(0, piece)) << start << "+" << len;
        }
    // Pieces of random length and place.
    std::mt19937 rng(9);
    for (int i = 0; i < 6; ++i) {
        const std::size_t len = rng() % (300u << 10);
        const std::size_t start = rng() % (data.size() - len);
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
        for (crc::Path path : {crc::Path::kFoldZmm, crc::Path::kFoldYmm, crc::Path::kFold128,
                               crc::Path::kTables})
            cases.push_back({&kind, path});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CrcPaths, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.kind->name) + PathName(info.param.path);
                         });

// The choice follows the processor's features, and the portable switch
// turns every folding path off, a forced one included.
TEST(CrcPathChoice, FollowsTheProcessorAndThePortableSwitch) {
    const CpuFeatures& cpu = Cpu();
    const crc::Path best = ChoosePathExpected(cpu);
    EXPECT_EQ(crc::ChoosePath(), best);
    EXPECT_TRUE(crc::PathRuns(crc::Path::kTables));
    EXPECT_EQ(crc::PathRuns(crc::Path::kFold128), cpu.pclmul);
    EXPECT_EQ(crc::PathRuns(crc::Path::kFoldYmm), cpu.vpclmul);
    EXPECT_EQ(crc::PathRuns(crc::Path::kFoldZmm), cpu.vpclmul && cpu.avx512bw);

    const auto data = Noise(5000, 17);
    crc::ForcePathForTests(best);
    ForceScalarForTests(true);
    EXPECT_EQ(crc::ChoosePath(), crc::Path::kTables);
    EXPECT_FALSE(crc::PathRuns(crc::Path::kFold128));
    EXPECT_FALSE(crc::PathRuns(crc::Path::kFoldYmm));
    EXPECT_FALSE(crc::PathRuns(crc::Path::kFoldZmm));
    for (const CrcKind& kind : kKinds)
        EXPECT_EQ(kind.update(0, data), kind.reference(0, data)) << kind.name;
    ForceScalarForTests(false);
    crc::ForcePathForTests(std::nullopt);
    EXPECT_EQ(crc::ChoosePath(), best);
}

TEST(Crc32, KnownTextValue) {
    EXPECT_EQ(UpdateCrc32(0, Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

}  // namespace
}  // namespace oxt
