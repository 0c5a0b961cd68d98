// In-process speed of the three CRCs on both paths (folding where the
// processor has it, and the tables forced), in GB/s, over a buffer that
// stays in the cache and over one of 64 MB. Built and run by
// bench/crc/run.sh; not part of the tests.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "crc/crc.h"
#include "engine/cpu_features.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double BestGBps(std::span<const std::uint8_t> data, F update) {
    double best = 0;
    volatile std::uint32_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        // Enough passes for about 256 MB per round.
        const std::size_t passes = std::max<std::size_t>(1, (256u << 20) / data.size());
        const auto t0 = Clock::now();
        std::uint32_t c = 0;
        for (std::size_t i = 0; i < passes; ++i) c = update(c, data);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        sink = sink + c;
        best = std::max(best, double(data.size()) * double(passes) / s / 1e9);
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::uint8_t> buffer(64u << 20);
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        const std::uint64_t v = rng();
        for (int k = 0; k < 8; ++k) buffer[i + k] = std::uint8_t(v >> (8 * k));
    }
    const std::span<const std::uint8_t> all(buffer);
    const std::span<const std::uint8_t> cached = all.first(256u << 10);

    auto crc32 = [](std::uint32_t c, std::span<const std::uint8_t> d) { return oxt::UpdateCrc32(c, d); };
    auto arc = [](std::uint32_t c, std::span<const std::uint8_t> d) -> std::uint32_t {
        return oxt::UpdateCrc16Arc(std::uint16_t(c), d);
    };
    auto xmodem = [](std::uint32_t c, std::span<const std::uint8_t> d) -> std::uint32_t {
        return oxt::UpdateCrc16Xmodem(d, std::uint16_t(c));
    };

    std::printf("CRC (GB/s)         256 KB folding  256 KB tables   64 MB folding   64 MB tables\n");
    auto row = [&](const char* name, auto f) {
        double r[4];
        for (int big = 0; big < 2; ++big)
            for (int scalar = 0; scalar < 2; ++scalar) {
                oxt::ForceScalarForTests(scalar != 0);
                r[big * 2 + scalar] = BestGBps(big ? all : cached, f);
            }
        oxt::ForceScalarForTests(false);
        std::printf("%-18s %14.2f %14.2f %15.2f %14.2f\n", name, r[0], r[1], r[2], r[3]);
    };
    if (!oxt::Cpu().pclmul) std::printf("(no carry-less multiply here: both columns are the tables)\n");
    row("CRC-32", crc32);
    row("CRC-16/ARC", arc);
    row("CRC-16/XMODEM", xmodem);
    return 0;
}
