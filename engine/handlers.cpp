// The handler of each format family. A family whose handler this build lacks
// is treated as an unknown file.
#include "engine/driver.h"

namespace oxt {

Handler HandlerForFamily(FormatCode family) {
    switch (family) {
    case fmt::kFamilyStuffIt: return nullptr;
    case fmt::kFamilyZip: return nullptr;
    case fmt::kFamilyMacBinary: return nullptr;
    case fmt::kFamilyBinHex: return nullptr;
    case fmt::kFamilyMime: return nullptr;
    default: return nullptr;
    }
}

}  // namespace oxt
