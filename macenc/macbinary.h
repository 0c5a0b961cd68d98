// MacBinary I, II and III: the decoder that writes a MacBinary file's data
// fork as a plain file, and the header writer used for MacBinary output.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/context.h"
#include "engine/files.h"
#include "engine/types.h"

namespace oxt {

// The header's byte offsets; every number in it is big-endian.
namespace macbin {
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kOldVersion = 0;      // 0
constexpr std::size_t kNameLength = 1;      // 1 to 63
constexpr std::size_t kName = 2;            // 63 bytes of Mac Roman
constexpr std::size_t kMaxName = 63;
constexpr std::size_t kType = 65;
constexpr std::size_t kCreator = 69;
constexpr std::size_t kFlagsHigh = 73;      // Finder flags, bits 8 to 15
constexpr std::size_t kZero74 = 74;
constexpr std::size_t kIconV = 75;
constexpr std::size_t kIconH = 77;
constexpr std::size_t kDataLength = 83;
constexpr std::size_t kRsrcLength = 87;
constexpr std::size_t kCreated = 91;
constexpr std::size_t kModified = 95;
constexpr std::size_t kFlagsLow = 101;      // Finder flags, bits 0 to 7
constexpr std::size_t kSignature = 102;     // "mBIN" in MacBinary III
constexpr std::size_t kScript = 106;        // script of the name (MacBinary III)
constexpr std::size_t kMoreFlags = 107;     // extended Finder flags (MacBinary III)
constexpr std::size_t kWriterVersion = 122;
constexpr std::size_t kReaderVersion = 123;
constexpr std::size_t kCrc = 124;           // CRC-16/XMODEM of bytes 0 to 123
constexpr std::uint8_t kVersion2 = 129;
}  // namespace macbin

// The 128 header bytes for an item: the name (Mac Roman, cut to 63 bytes),
// type, creator, Finder flags, icon position, fork lengths and dates, the
// MacBinary II version bytes and the header's CRC.
std::array<std::uint8_t, macbin::kHeaderSize> MakeMacBinaryHeader(
    std::string_view macRomanName, OSType type, OSType creator, std::uint16_t finderFlags,
    std::uint16_t iconV, std::uint16_t iconH, std::uint32_t dataLength, std::uint32_t rsrcLength,
    MacTime created, MacTime modified);

// Writes that header at offset 0 of an open file; 0 or the write's code.
int WriteMacBinaryHeader(FileHandle handle, std::string_view macRomanName, OSType type,
                         OSType creator, std::uint16_t finderFlags, std::uint16_t iconV,
                         std::uint16_t iconH, std::uint32_t dataLength, std::uint32_t rsrcLength,
                         MacTime created, MacTime modified);

// The MacBinary handler and its decode and flush steps.
int ExpandMacBinary(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                    FormatCode code);
int DecodeMacBinary(ExpansionContext& ctx, bool& header);
void FlushMacBinary(ExpansionContext& ctx, bool& createPending);

}  // namespace oxt
