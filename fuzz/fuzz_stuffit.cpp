// The StuffIt reader through the driver: the input is a whole archive file,
// expanded into a folder that is emptied before every run, with a host that
// shows nothing and answers No to every question.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's length picks the output options, so plain and MacBinary
    // output and text conversion all run without spending input bytes.
    oxt::ExpandOptions options;
    options.createMacBinary = int(size % 3);
    options.convertText = int((size / 3) % 2);
    oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data), size}, "input.sit", options);
    return 0;
}
