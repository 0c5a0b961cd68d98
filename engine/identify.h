// Format identification from a file's first block, its name, type and creator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace oxt {

// `block` is the file's first bytes; `fileLength` the length of the whole
// file, or -1 when it is not known (a MacBinary I header, which carries no
// CRC, is then not checked against it).
FormatCode IdentifyFormat(const FileSpec& spec, OSType type, OSType creator,
                          std::span<const std::uint8_t> block, std::int64_t fileLength = -1);

// The single tests, given the upper-case extension of the name; each returns a
// FormatCode or 0.
FormatCode IsMacBinary(std::span<const std::uint8_t> block, std::int64_t fileLength = -1);
// `streamStart`, when given, receives the offset of the byte after the colon
// that opens the encoded stream.
FormatCode IsBinHex(std::span<const std::uint8_t> block, std::size_t* streamStart = nullptr);
FormatCode IsStuffIt(OSType type, std::span<const std::uint8_t> block);
FormatCode IsZipOrGzip(std::string_view upperExtension, std::span<const std::uint8_t> block);
FormatCode IsMime(std::string_view upperExtension);

}  // namespace oxt
