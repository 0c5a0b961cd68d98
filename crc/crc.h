// The three CRCs of the formats: CRC-32 of Zip and gzip, CRC-16/ARC of
// StuffIt and CRC-16/XMODEM of BinHex and MacBinary II. Each continues a
// running value over a buffer, so a stream may be checked piece by piece:
// updating over a buffer split anywhere gives the value of one update over
// the whole. Where the processor multiplies whole registers without carries
// (oxt::Cpu().vpclmul) long buffers are folded 256 bytes a step, in ZMM
// registers with AVX-512 (avx512bw), else in YMM ones; where it multiplies
// 128-bit lanes only (oxt::Cpu().pclmul), 128 bytes a step; elsewhere, and
// for short buffers, sliced tables take eight or sixteen bytes a step. All
// give the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace oxt {

namespace crc {

// The ways of taking a long buffer, slowest first.
enum class Path : std::uint8_t { kTables, kFold128, kFoldYmm, kFoldZmm };

// The fastest path this processor runs; kTables under OXTAVEL_SIMD=off or
// after ForceScalarForTests(true).
Path ChoosePath();
// Whether `path` can run on this processor now (the tables always can).
bool PathRuns(Path path);
// Tests and the benchmark make the CRCs take `path` (one that runs) instead
// of the fastest; std::nullopt goes back to the choice by processor.
void ForcePathForTests(std::optional<Path> path);

}  // namespace crc

// CRC-32: reflected polynomial 0xEDB88320, register preset to all ones and
// inverted at the end. The value of no bytes is 0; start a new check from 0.
std::uint32_t UpdateCrc32(std::uint32_t crc, std::span<const std::uint8_t> data);

// CRC-16/ARC, the check of StuffIt headers, names and forks: polynomial
// 0x8005 taken in reflected form (0xA001), initial value 0, no final
// exclusive or. Start a new check from 0.
std::uint16_t UpdateCrc16Arc(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// exclusive or), continued from `crc` over `data`. UpdateCrc16Xmodem(data, 0)
// is the CRC of data.
std::uint16_t UpdateCrc16Xmodem(std::span<const std::uint8_t> data, std::uint16_t crc);

}  // namespace oxt
