// The Zip and gzip reader through the driver, with a host that shows nothing
// and answers No. Inputs that identification would not give to the reader
// (no local header or gzip magic at the start) are passed over, so the
// fuzzer spends its time inside the reader. The last byte's low bit turns
// text conversion on. Each run writes into an output folder emptied first.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool zip = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
    const bool gzip = size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 8;
    if (!zip && !gzip) return 0;
    oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data), size}, zip ? "input.zip" : "input.gz",
                           oxt::fuzz::WithText(data[size - 1] & 1));
    return 0;
}
