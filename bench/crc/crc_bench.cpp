// In-process speed of the three CRCs on each of their paths (folding by ZMM
// or YMM registers and by 128-bit lanes where the processor has them, and
// the tables), in GB/s, over a buffer that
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

    // One column for each path at each size; a path this processor lacks
    // shows as "-".
    const oxt::crc::Path paths[] = {oxt::crc::Path::kFoldZmm, oxt::crc::Path::kFoldYmm,
                                    oxt::crc::Path::kFold128, oxt::crc::Path::kTables};
    std::printf("CRC (GB/s)     256 KB:  zmm      ymm  fold128   tables    64 MB:  zmm      ymm  "
                "fold128   tables\n");
    auto row = [&](const char* name, auto f) {
        std::printf("%-16s", name);
        for (int big = 0; big < 2; ++big) {
            std::printf("     ");
            for (oxt::crc::Path path : paths) {
                if (!oxt::crc::PathRuns(path)) {
                    std::printf(" %8s", "-");
                    continue;
                }
                oxt::crc::ForcePathForTests(path);
                std::printf(" %8.2f", BestGBps(big ? all : cached, f));
                std::fflush(stdout);
            }
        }
        oxt::crc::ForcePathForTests(std::nullopt);
        std::printf("\n");
    };
    row("CRC-32", crc32);
    row("CRC-16/ARC", arc);
    row("CRC-16/XMODEM", xmodem);
    return 0;
}
