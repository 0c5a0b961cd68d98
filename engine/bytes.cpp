#include "engine/bytes.h"

#include <algorithm>
#include <cstring>

namespace oxt {

void BigEndian16InPlace(std::uint8_t* p) {
    std::uint16_t v = ReadBE16(p);
    std::memcpy(p, &v, sizeof v);
}

void BigEndian32InPlace(std::uint8_t* p) {
    std::uint32_t v = ReadBE32(p);
    std::memcpy(p, &v, sizeof v);
}

std::string PrefixedToString(std::span<const std::uint8_t> field) {
    if (field.empty()) return {};
    std::size_t n = std::min<std::size_t>(field[0], field.size() - 1);
    return std::string(reinterpret_cast<const char*>(field.data() + 1), n);
}

std::size_t PrefixedToZeroTerminatedInPlace(std::span<std::uint8_t> field) {
    if (field.empty()) return 0;
    // The terminator needs a byte of its own, so the field holds one
    // character less than its prefix may claim.
    std::size_t n = std::min<std::size_t>(field[0], field.size() - 1);
    std::memmove(field.data(), field.data() + 1, n);
    field[n] = 0;
    return n;
}

}  // namespace oxt
