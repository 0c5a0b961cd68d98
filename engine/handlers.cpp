// The handler of each format family. A family whose handler this build lacks
// is treated as an unknown file.
#include "engine/driver.h"
#include "macenc/binhex.h"
#include "macenc/macbinary.h"
#include "macenc/mime.h"
#include "zip/zip_reader.h"
#include "stuffit/stuffit_reader.h"

namespace oxt {

Handler HandlerForFamily(FormatCode family) {
    switch (family) {
    case fmt::kFamilyStuffIt: return ExpandStuffIt;
    case fmt::kFamilyZip: return ExpandZip;
    case fmt::kFamilyMacBinary: return ExpandMacBinary;
    case fmt::kFamilyBinHex: return ExpandBinHex;
    case fmt::kFamilyMime: return ExpandMime;
    default: return nullptr;
    }
}

}  // namespace oxt
