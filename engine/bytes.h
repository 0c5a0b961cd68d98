// Byte-order and length-prefixed string helpers for the records of the
// formats. Fields are read from byte spans, never by casting to a struct.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>

namespace oxt {

constexpr std::uint16_t Swap16(std::uint16_t v) { return std::uint16_t((v >> 8) | (v << 8)); }
constexpr std::uint32_t Swap32(std::uint32_t v) {
    return (std::uint32_t(Swap16(std::uint16_t(v))) << 16) | Swap16(std::uint16_t(v >> 16));
}

// The value of a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::uint16_t ReadBE16(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint32_t ReadBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
           (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint16_t ReadLE16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
// Eight bytes in little-endian order in one load where the host is
// little-endian: the decoders' bit buffers refill with it.
inline std::uint64_t ReadLE64(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return std::uint64_t(ReadLE32(p)) | (std::uint64_t(ReadLE32(p + 4)) << 32);
}
inline void WriteBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void WriteBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Replace the bytes at p by the value they hold in big-endian order, so that
// a record read from a file can be used in host order in place.
void BigEndian16InPlace(std::uint8_t* p);
void BigEndian32InPlace(std::uint8_t* p);

// A length-prefixed string (length byte, then up to 255 characters) as text.
// The length never reaches past `field`: a length byte that claims more
// characters than the field holds is cut to the field.
std::string PrefixedToString(std::span<const std::uint8_t> field);
// Turns the prefixed string at the start of `field` into a zero-terminated one
// in the same bytes; returns its length.
std::size_t PrefixedToZeroTerminatedInPlace(std::span<std::uint8_t> field);

}  // namespace oxt
