// The StuffIt reader through the driver: the input is a whole archive file,
// expanded into a folder that is emptied before every run, with a host that
// shows nothing and answers No to every question; the entries are decoded
// on the job's thread or ahead of it by workers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "stuffit/sit_ahead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's length picks the output options, so plain and MacBinary
    // output and text conversion all run without spending input bytes.
    oxt::ExpandOptions options;
    options.createMacBinary = int(size % 3);
    options.convertText = int((size / 3) % 2);
    // Every other length has every entry decoded ahead by two workers.
    oxt::sit::SetDecodeAheadForTests((size / 6) % 2 ? 2 : 0, 0);
    oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data), size}, "input.sit", options);
    return 0;
}
