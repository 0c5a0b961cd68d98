// Small, independent encoders that make the test inputs of the Macintosh
// encodings: BinHex 4.0 with every layout choice, MacBinary files and base64.
// They share no code with the decoders, so a fault in one is not hidden by
// the same fault in the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace oxt::test {

// One Macintosh file; the name is Mac Roman.
struct MacItem {
    std::string name = "Item";
    OSType type = "BINA"_os;
    OSType creator = "test"_os;
    std::uint16_t finderFlags = 0;
    std::string data;
    std::string rsrc;
};

// CRC-16/XMODEM a bit at a time, as a reference.
std::uint16_t ReferenceCrc16(std::string_view bytes);

// BinHex run-length encoding: runs of 3 to 255 equal bytes become byte,
// 0x90, count; every 0x90 byte becomes 0x90 0x00.
std::string RunLengthEncode(std::string_view bytes);

// The 6-bit characters of bytes, without line breaks.
std::string BinHexCharacters(std::string_view bytes);

struct BinHexLayout {
    std::string leadingText = "(This file must be converted with BinHex 4.0)";
    std::size_t lineLength = 64;  // 0: one line
    std::string lineEnd = "\r";
    bool runLength = true;
    bool badHeaderCrc = false;
    bool badDataCrc = false;
    std::optional<std::uint8_t> nameLengthByte;  // stored instead of the name's length
    bool closingColon = true;
};

// The decoded stream: header, data fork and CRC, resource fork and CRC.
std::string BinHexStream(const MacItem& item, const BinHexLayout& layout = {});
// A whole BinHex file.
std::string EncodeBinHex(const MacItem& item, const BinHexLayout& layout = {});

enum class MacBinaryVersion { I, II, III };
// A whole MacBinary file: header, data fork and resource fork padded to 128.
std::string EncodeMacBinary(const MacItem& item, MacBinaryVersion version = MacBinaryVersion::II,
                            std::optional<std::uint8_t> nameLengthByte = std::nullopt);

// Standard base64 with "=" padding and a line break every lineLength
// characters (0: one line).
std::string Base64Encode(std::string_view bytes, std::size_t lineLength = 76,
                         std::string_view lineEnd = "\r\n");

// Deterministic bytes of a given length: mixed random bytes and runs.
std::string TestBytes(std::size_t length, std::uint32_t seed, bool withRuns = true);

}  // namespace oxt::test
