// The MIME decoder through the driver: the input is a whole ".mim" file,
// expanded on the vector path and on the portable one; its characters also
// go through the base64 decoder on every path, which must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cpu_features.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/sixbit_paths.h"
#include "macenc/mime.h"

namespace {
std::string CoreState(const oxt::Base64Decoder& d) {
    return std::to_string(d.value) + ' ' + std::to_string(d.groupPos) + ' ' + std::to_string(d.endSeen);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool portable : {false, true}) {
        oxt::ForceScalarForTests(portable);
        oxt::fuzz::ExpandBytes({reinterpret_cast<const char*>(data), size}, "input.mim",
                               oxt::fuzz::WithText(false));
    }
    oxt::ForceScalarForTests(false);
    oxt::fuzz::CheckPathsAgree({data, size}, 1, oxt::DecodeBase64Chars, CoreState);
    return 0;
}
