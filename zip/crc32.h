// The CRC-32 that Zip entries and gzip members carry (reflected polynomial
// 0xEDB88320, register preset to all ones and inverted at the end).
#pragma once

#include <cstdint>
#include <span>

namespace oxt {

// Continues a running CRC-32 over `data`. The value of no bytes is 0, so a
// stream may be checked piece by piece: updating over a buffer split anywhere
// gives the value of one update over the whole.
std::uint32_t UpdateCrc32(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace oxt
