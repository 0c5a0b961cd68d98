#include "engine/identify.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/files.h"
#include "macenc/mime_message.h"

namespace oxt {

namespace {
// Finds `needle` starting before `limit` in block[from, end), where the search
// also ends at the first zero byte (text files have none).
std::size_t FindText(std::span<const std::uint8_t> block, std::size_t from, std::size_t limit,
                     std::string_view needle) {
    const std::size_t end = block.size();
    for (std::size_t i = from; i < limit && i < end; ++i) {
        if (block[i] == 0) return std::string_view::npos;
        if (i + needle.size() > end) continue;
        if (std::memcmp(block.data() + i, needle.data(), needle.size()) == 0) return i;
    }
    return std::string_view::npos;
}

// A StuffIt 5 archive opens with a line of text; its four bytes at offsets
// 0, 32, 48 and 64 are enough to tell it, with the year at 16, the second of
// the years the line names ("1997-1998", "1997-2001" and so on as later
// versions wrote it): any four digits there.
constexpr std::pair<std::size_t, std::string_view> kStuffIt5Signature[] = {
    {0, "Stuf"}, {32, "tems"}, {48, "://w"}, {64, "s.co"}};
constexpr std::size_t kStuffIt5Year = 16;

bool IsStuffIt5(std::span<const std::uint8_t> block) {
    if (block.size() < 68) return false;
    for (const auto& [at, text] : kStuffIt5Signature)
        if (std::memcmp(&block[at], text.data(), text.size()) != 0) return false;
    return std::all_of(&block[kStuffIt5Year], &block[kStuffIt5Year] + 4,
                       [](std::uint8_t b) { return b >= '0' && b <= '9'; });
}
}  // namespace

FormatCode IsMacBinary(std::span<const std::uint8_t> block, std::int64_t fileLength) {
    constexpr std::size_t kCrcAt = 124;
    if (block.size() < 128) return 0;
    const std::uint8_t nameLength = block[1];
    if (block[0] != 0 || nameLength < 1 || nameLength > 63) return 0;
    // A header that carries its CRC is MacBinary II, or III with the
    // signature at 102.
    if (ReadBE16(&block[kCrcAt]) == UpdateCrc16Xmodem(block.first(kCrcAt), 0))
        return std::memcmp(&block[102], "mBIN", 4) == 0 ? fmt::kMacBinary3 : fmt::kMacBinary2;
    // Version bytes of II or III (129 and up) promise that CRC.
    if (block[122] >= 129 || block[123] >= 129) return 0;
    // MacBinary I has no CRC, so every rule it has must hold: its zero
    // bytes, a name short enough, and forks that fit in the file.
    if (block[74] != 0 || block[82] != 0 || nameLength >= 32) return 0;
    if (fileLength >= 0) {
        const std::uint64_t data = ReadBE32(&block[83]);
        const std::uint64_t rsrc = ReadBE32(&block[87]);
        // The resource fork starts on the 128-byte boundary after the data
        // fork; the last fork's padding may be missing.
        const std::uint64_t needed = 128 + (rsrc != 0 ? ((data + 127) & ~std::uint64_t(127)) + rsrc : data);
        if (needed > std::uint64_t(fileLength)) return 0;
    }
    return fmt::kMacBinary1;
}

FormatCode IsBinHex(std::span<const std::uint8_t> block, std::size_t* streamStart) {
    constexpr std::string_view kMarker = "(This file must be converted with BinHex";
    // The marker must start within the first 16343 bytes, and the colon that
    // opens the stream must lie before offset 16380.
    std::size_t at = FindText(block, 0, 16343, kMarker);
    if (at == std::string_view::npos) return 0;
    std::size_t colon = FindText(block, at + 41, 16380, ":");
    if (colon == std::string_view::npos) return 0;
    if (streamStart) *streamStart = colon + 1;
    return fmt::kBinHex;
}

FormatCode IsStuffIt(OSType type, std::span<const std::uint8_t> block) {
    if (IsStuffIt5(block)) return fmt::kStuffIt5;
    if ((type >> 8) == (MakeOSType('S', 'e', 'g', 0) >> 8)) return fmt::kStuffItSegment;
    constexpr OSType kSitType = MakeOSType('S', 'I', 'T', '!');
    if (block.size() < 22 || ReadBE32(&block[0]) != kSitType ||
        ReadBE32(&block[10]) != MakeOSType('r', 'L', 'a', 'u'))
        return type == kSitType ? fmt::kStuffItV1 : 0;
    const std::uint8_t version = block[14];
    if (version == 1) return fmt::kStuffItV1;
    if (version != 2) return fmt::kStuffItVersion;

    // Scan the entries the block holds; each next offset must lie beyond the
    // current one, so a loop in the stored offsets cannot repeat the scan.
    constexpr std::size_t kEntrySize = 112;
    std::size_t offset = 22;
    while (offset + kEntrySize < block.size()) {
        const std::uint8_t* e = &block[offset];
        const std::uint8_t rsrcMethod = e[0], dataMethod = e[1];
        const bool folder = dataMethod == 0x20 || dataMethod == 0x30;
        if (folder ? (rsrcMethod == 0x30 || dataMethod == 0x30)
                   : ((rsrcMethod | dataMethod) & 0x90) != 0)
            return fmt::kStuffItEncrypted;
        if ((rsrcMethod >= 1 && rsrcMethod <= 12) || (dataMethod >= 1 && dataMethod <= 12))
            return fmt::kStuffItMethods;
        const std::uint32_t next = ReadBE32(e + (folder ? 62 : 54));
        if (next < 1 || next <= offset) break;
        offset = next;
    }
    return fmt::kStuffIt;
}

FormatCode IsZipOrGzip(std::string_view upperExtension, std::span<const std::uint8_t> block) {
    if (block.size() >= 4 && block[0] == 0x50 && block[1] == 0x4B && block[2] == 0x03 &&
        block[3] == 0x04)
        return fmt::kZip;
    if (block.size() >= 2 && block[0] == 0x1F && block[1] == 0x8B)
        return block.size() >= 3 && block[2] == 8 ? fmt::kGzip : fmt::kGzipOtherMethod;
    return upperExtension == "ZIP" ? fmt::kZipNoSignature : 0;
}

FormatCode IsMime(std::string_view upperExtension) {
    return upperExtension == "MIM" ? fmt::kMime : 0;
}

FormatCode IdentifyFormat(const FileSpec& spec, OSType type, OSType,
                          std::span<const std::uint8_t> block, std::int64_t fileLength) {
    const std::string ext = UpperExtension(spec.path);
    // A ".mim" file that is a saved mail message is read as one, whatever
    // encoded files its parts hold.
    if (ext == "MIM" && mail::LooksLikeMessage(block)) return fmt::kMime;
    if (FormatCode c = IsMacBinary(block, fileLength)) return c;
    if (FormatCode c = IsBinHex(block)) return c;
    if (FormatCode c = IsStuffIt(type, block)) return c;
    if (FormatCode c = IsZipOrGzip(ext, block)) return c;
    return IsMime(ext);
}

}  // namespace oxt
