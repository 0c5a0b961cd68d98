// MIME files (".mim"): the whole file read as one base64 stream and written
// to "mime.out" in the destination folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/context.h"
#include "engine/types.h"
#include "macenc/sixbit.h"

namespace oxt {

// The base64 decoding, resumable at any character.
struct Base64Decoder {
    std::uint8_t value = 0;     // the previous character's value
    std::uint8_t groupPos = 0;  // 0 to 3: place of the next character in its group
    bool endSeen = false;       // an "=" was met: the data ended
    sixbit::Path path = sixbit::ChoosePath();  // chosen when the stream starts
};

struct Base64Step {
    std::size_t consumed = 0;  // input characters taken, the "=" included
    std::size_t produced = 0;  // output bytes appended
};

// Decodes characters from `in` into `out` until an "=" (taken), the end of
// `in` or a full `out`. Characters outside the alphabet are skipped; a group
// cut short yields the bytes it completed.
Base64Step DecodeBase64Chars(Base64Decoder& d, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out);

// The MIME handler and its decode and flush steps.
int ExpandMime(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
               FormatCode code);
int DecodeMime(ExpansionContext& ctx, bool& header);
void FlushMime(ExpansionContext& ctx, bool& createPending);

}  // namespace oxt
