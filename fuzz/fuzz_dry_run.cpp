// Testing and listing through the driver: every format's handler runs
// against the destination kept in memory, with the job's record on. The
// first byte picks the file's name (and so the handlers identification may
// choose) and whether the job tests or lists; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kNames[] = {"input.sit", "input.hqx", "input.bin", "input.zip",
                                         "input.gz",  "input.mim", "input.sea", "input"};
    const unsigned pick = data[0];
    oxt::ExpandOptions options;
    options.createMacBinary = int((pick >> 4) % 3);
    options.convertText = int((pick >> 6) & 1);
    const oxt::JobMode mode = pick & 0x80 ? oxt::JobMode::List : oxt::JobMode::Test;
    oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data + 1), size - 1}, kNames[pick & 7], options, mode);
    return 0;
}
