// The method 13 decoder alone, from memory: the first two bytes give the
// fork's length and the rest is the compressed fork, kept at its exact size
// so that any read past it shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stuffit/sit_decoder.h"

namespace {
void Discard(void*, const std::uint8_t*, std::size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // A 16-bit length, shifted by 8 when bit 3 of the first byte is set:
    // up to 16 MiB, so forks that expand a lot wrap the window many times.
    const std::uint64_t length = std::uint64_t(data[0] | (data[1] << 8)) << (data[0] & 8);
    std::vector<std::uint8_t> stream(data + 2, data + size);
    static std::vector<std::uint8_t> window(oxt::sit::kMinWindowSize + 4096);
    oxt::sit::StuffItDecoder d;
    if (oxt::sit::CreateStuffItDecoder(d, stream, window, Discard, nullptr) != 0) return 0;
    oxt::sit::StartMemoryInput(d, stream);
    oxt::sit::BeginFork(d, std::int64_t(stream.size()));
    const oxt::sit::ForkResult r = oxt::sit::DecodeMethod13Fork(d, length);
    if (r.produced > length) __builtin_trap();
    oxt::sit::FreeStuffItDecoder(d);
    return 0;
}
