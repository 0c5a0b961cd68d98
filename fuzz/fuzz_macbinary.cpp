// The MacBinary decoder through the driver: the input is a whole file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The last byte's low bit turns text conversion on, so both write paths run.
    const bool convert = size > 0 && (data[size - 1] & 1);
    oxt::fuzz::ExpandBytes(bytes, "input.bin", oxt::fuzz::WithText(convert));
    return 0;
}
