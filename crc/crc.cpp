// The table paths of the three CRCs and the choice of folding for long
// buffers (by 128-bit lanes in crc_fold.cpp, by YMM or ZMM registers in
// crc_fold_ymm.cpp and crc_fold_zmm.cpp). Each table path slices: tables of the register change
// of a byte followed by k zero bytes let one step take eight or sixteen
// input bytes with look-ups that do not wait on one another.
#include "crc/crc.h"

#include <array>
#include <cstring>

#include "crc/crc_fold.h"
#include "engine/bytes.h"
#include "engine/cpu_features.h"

namespace oxt {
namespace {

// Below this many bytes the set-up of a fold costs more than it gains.
constexpr std::size_t kFoldFrom = 128;

// --- CRC-32 ------------------------------------------------------------------

// CRC-32 and CRC-16/ARC are both reflected: the register takes each byte in
// its low bits and shifts right, so they share one table path, sliced by 16.
constexpr int kReflectedSlices = 16;
template <class Word>
using ReflectedTables = std::array<std::array<Word, 256>, kReflectedSlices>;

template <class Word>
constexpr ReflectedTables<Word> MakeReflectedTables(Word reflectedPolynomial) {
    ReflectedTables<Word> t{};
    for (unsigned b = 0; b < 256; ++b) {
        Word c = Word(b);
        for (int bit = 0; bit < 8; ++bit) c = Word((c & 1) ? (c >> 1) ^ reflectedPolynomial : c >> 1);
        t[0][b] = c;
    }
    for (unsigned b = 0; b < 256; ++b)
        for (int k = 1; k < kReflectedSlices; ++k)
            t[k][b] = Word((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    return t;
}

// The register (not inverted) after `n` bytes.
template <class Word>
std::uint32_t TableReflected(const ReflectedTables<Word>& t, std::uint32_t c, const std::uint8_t* p,
                             std::size_t n) {
    const auto at = [&t](int k, std::uint32_t byte) { return std::uint32_t(t[k][byte]); };
    while (n >= 16) {
        const std::uint32_t w0 = ReadLE32(p) ^ c;
        const std::uint32_t w1 = ReadLE32(p + 4);
        const std::uint32_t w2 = ReadLE32(p + 8);
        const std::uint32_t w3 = ReadLE32(p + 12);
        c = at(15, w0 & 0xFF) ^ at(14, (w0 >> 8) & 0xFF) ^ at(13, (w0 >> 16) & 0xFF) ^ at(12, w0 >> 24) ^
            at(11, w1 & 0xFF) ^ at(10, (w1 >> 8) & 0xFF) ^ at(9, (w1 >> 16) & 0xFF) ^ at(8, w1 >> 24) ^
            at(7, w2 & 0xFF) ^ at(6, (w2 >> 8) & 0xFF) ^ at(5, (w2 >> 16) & 0xFF) ^ at(4, w2 >> 24) ^
            at(3, w3 & 0xFF) ^ at(2, (w3 >> 8) & 0xFF) ^ at(1, (w3 >> 16) & 0xFF) ^ at(0, w3 >> 24);
        p += 16;
        n -= 16;
    }
    while (n--) c = at(0, (c ^ *p++) & 0xFF) ^ (c >> 8);
    return c;
}

// --- CRC-32 ------------------------------------------------------------------

constexpr crc::FoldKeys kCrc32Keys = crc::MakeKeys(0x04C11DB7u, 32, true);
constexpr ReflectedTables<std::uint32_t> kCrc32 = MakeReflectedTables<std::uint32_t>(0xEDB88320u);

std::uint32_t TableCrc32(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    return TableReflected(kCrc32, c, p, n);
}

// --- CRC-16/ARC --------------------------------------------------------------

constexpr crc::FoldKeys kArcKeys = crc::MakeKeys(0x8005u, 16, true);
constexpr ReflectedTables<std::uint16_t> kArc = MakeReflectedTables<std::uint16_t>(0xA001);

std::uint16_t TableCrc16Arc(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    return std::uint16_t(TableReflected(kArc, c, p, n));
}

// --- CRC-16/XMODEM -----------------------------------------------------------

constexpr crc::FoldKeys kXmodemKeys = crc::MakeKeys(0x1021u, 16, false);

constexpr int kXmodemSlices = 8;
using XmodemTables = std::array<std::array<std::uint16_t, 256>, kXmodemSlices>;

constexpr XmodemTables MakeXmodemTables() {
    XmodemTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = std::uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t[0][i] = crc;
    }
    for (unsigned i = 0; i < 256; ++i)
        for (int k = 1; k < kXmodemSlices; ++k)
            t[k][i] = std::uint16_t((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}

constexpr XmodemTables kXmodem = MakeXmodemTables();

std::uint16_t TableCrc16Xmodem(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    const auto& t = kXmodem;
    while (n >= 8) {
        // The register's two bytes meet the first two data bytes; the other
        // six enter as the register is shifted past them.
        crc = std::uint16_t(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^
                            t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--) crc = std::uint16_t((crc << 8) ^ t[0][(crc >> 8) ^ *p++]);
    return crc;
}

// Folds the whole 16-byte blocks of a long buffer: `reg` becomes the
// register after them and `p`, `n` the bytes left for the tables. The
// register paths need a buffer of at least one of their steps; shorter ones
// fold by 128-bit lanes.
template <typename Table>
inline std::uint32_t FoldBlocks([[maybe_unused]] const crc::FoldKeys& keys, std::uint32_t reg,
                                [[maybe_unused]] const std::uint8_t*& p,
                                [[maybe_unused]] std::size_t& n, [[maybe_unused]] crc::Path path,
                                [[maybe_unused]] Table table) {
#ifdef OXT_CRC_FOLDING
    if (path != crc::Path::kTables && n >= kFoldFrom) {
        const std::size_t folded = n & ~std::size_t(15);
        std::uint8_t block[16];
        if (path == crc::Path::kFoldZmm && folded >= crc::kRegisterStep)
            crc::FoldZmm(keys, reg, p, folded, block);
        else if (path == crc::Path::kFoldYmm && folded >= crc::kRegisterStep)
            crc::FoldYmm(keys, reg, p, folded, block);
        else
            crc::Fold(keys, reg, p, folded, block);
        p += folded;
        n -= folded;
        return table(0, block, sizeof block);
    }
#endif
    return reg;
}

std::optional<crc::Path>& ForcedPath() {
    static std::optional<crc::Path> forced;
    return forced;
}

// The path of one update: the forced one while it still runs (a later
// ForceScalarForTests(true) turns the folding off), else the fastest.
crc::Path ActivePath() {
    const std::optional<crc::Path>& forced = ForcedPath();
    if (forced && crc::PathRuns(*forced)) return *forced;
    return crc::ChoosePath();
}

}  // namespace

namespace crc {

Path ChoosePath() {
#ifdef OXT_CRC_FOLDING
    const CpuFeatures& cpu = Cpu();
    if (cpu.vpclmul && cpu.avx512bw) return Path::kFoldZmm;
    if (cpu.vpclmul) return Path::kFoldYmm;
    if (cpu.pclmul) return Path::kFold128;
#endif
    return Path::kTables;
}

// The paths are listed slowest first, and each needs all that the one before
// it needs (Cpu() reports vpclmul only with pclmul and avx2), so a path runs
// wherever it or a faster one is chosen.
bool PathRuns(Path path) { return path <= ChoosePath(); }

void ForcePathForTests(std::optional<Path> path) { ForcedPath() = path; }

}  // namespace crc

std::uint32_t UpdateCrc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
    const crc::Path path = ActivePath();
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    std::uint32_t c = FoldBlocks(kCrc32Keys, ~crc, p, n, path, TableCrc32);
    return ~TableCrc32(c, p, n);
}

std::uint16_t UpdateCrc16Arc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    const crc::Path path = ActivePath();
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    const std::uint32_t c = FoldBlocks(
        kArcKeys, crc, p, n, path,
        [](std::uint32_t r, const std::uint8_t* q, std::size_t m) { return TableCrc16Arc(r, q, m); });
    return TableCrc16Arc(c, p, n);
}

std::uint16_t UpdateCrc16Xmodem(std::span<const std::uint8_t> data, std::uint16_t crc) {
    const crc::Path path = ActivePath();
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    const std::uint32_t c = FoldBlocks(
        kXmodemKeys, crc, p, n, path, [](std::uint32_t r, const std::uint8_t* q, std::size_t m) {
            return TableCrc16Xmodem(std::uint16_t(r), q, m);
        });
    return TableCrc16Xmodem(std::uint16_t(c), p, n);
}

}  // namespace oxt
