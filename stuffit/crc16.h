// CRC-16/ARC, the check of StuffIt headers, names and forks: polynomial
// 0x8005 taken in reflected form (0xA001), initial value 0, no final
// exclusive or.
#pragma once

#include <cstdint>
#include <span>

namespace oxt {

// Continues `crc` over `bytes`; start a new check from 0.
std::uint16_t UpdateCrc16Arc(std::uint16_t crc, std::span<const std::uint8_t> bytes);

}  // namespace oxt
