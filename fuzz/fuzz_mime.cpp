// The MIME decoder through the driver: the input is a whole ".mim" file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data), size}, "input.mim", oxt::fuzz::WithText(false));
    return 0;
}
