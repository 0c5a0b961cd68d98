// The CRC-32 of Zip and gzip: known values, agreement with a bit-by-bit
// reference at every length and alignment, and updates over split buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "zip/crc32.h"

namespace oxt {
namespace {

std::uint32_t BitwiseCrc32(std::span<const std::uint8_t> data) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> Noise(std::size_t n) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = std::uint8_t(rng());
    return v;
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(UpdateCrc32(0, {}), 0u);
    EXPECT_EQ(UpdateCrc32(0, Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(UpdateCrc32(0, Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// Long buffers take the folding path where the processor has one, short
// ones the tables; both must agree with the definition.
TEST(Crc32, MatchesBitwiseReferenceAtEveryLengthAndAlignment) {
    const auto data = Noise(1200);
    for (std::size_t start = 0; start < 16; ++start)
        for (std::size_t len = 0; len + start <= data.size(); len += 1 + len / 24) {
            std::span<const std::uint8_t> piece(data.data() + start, len);
            ASSERT_EQ(UpdateCrc32(0, piece), BitwiseCrc32(piece)) << start << "+" << len;
        }
}

class Crc32Split : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Crc32Split, PiecesGiveTheValueOfTheWhole) {
    const auto data = Noise(1000);
    const std::size_t at = GetParam();
    const std::uint32_t whole = UpdateCrc32(0, data);
    const std::uint32_t first = UpdateCrc32(0, {data.data(), at});
    EXPECT_EQ(UpdateCrc32(first, {data.data() + at, data.size() - at}), whole);
}

INSTANTIATE_TEST_SUITE_P(SplitPoints, Crc32Split,
                         ::testing::Values(0, 1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 511, 999, 1000));

TEST(Crc32, ManySmallPiecesGiveTheValueOfTheWhole) {
    const auto data = Noise(5000);
    std::uint32_t crc = 0;
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step % 13 + 1)
        crc = UpdateCrc32(crc, {data.data() + at, std::min(step, data.size() - at)});
    EXPECT_EQ(crc, UpdateCrc32(0, data));
}

}  // namespace
}  // namespace oxt
