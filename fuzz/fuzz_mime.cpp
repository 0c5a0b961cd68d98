// The MIME decoder through the driver: the input is a whole ".mim" file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/macenc/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data), size}, "input.mim", false);
    return 0;
}
