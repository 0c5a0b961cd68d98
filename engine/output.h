// The rules every handler shares for its output: the fork writer with its
// line-end conversion, the text test, the extension table and the MacBinary
// output layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/context.h"
#include "engine/files.h"
#include "engine/types.h"

namespace oxt {

// Converts Macintosh line ends (lone CRs) to `lineEnd` while copying source
// bytes into the destination; CR LF pairs stay as they are in either mode.
// `lastWasCR` carries a CR at the end of one source, already converted, into
// the next, so a pair split between two writes is still one line end: with
// CRLF the pair's LF is dropped; with LF the CR was written as LF, and
// `rewriteLastAsCR` tells the caller to write a CR over that last byte
// before the destination's bytes.
struct ConversionRecord {
    const std::uint8_t* src = nullptr;
    std::size_t srcEnd = 0;
    std::size_t srcPos = 0;
    std::int64_t srcConsumed = 0;
    std::uint8_t* dst = nullptr;
    std::size_t dstCapacity = 0;
    std::size_t dstFill = 0;
    std::int64_t dstProduced = 0;
    LineEnd lineEnd = LineEnd::LF;
    bool lastWasCR = false;
    bool rewriteLastAsCR = false;
};
// Converts as much as fits; 1 while source bytes remain, else 0.
int ConvertLineEndsStep(ConversionRecord& rec);

// Turns text conversion on or off for the next item: on halves the output
// capacity and lends the second half of the output buffer to the conversion.
// The item's first bytes then decide: data that is not 8-bit text (a NUL
// among its first kTextCheckBytes bytes, or a UTF-16 byte-order mark) is
// written as it is.
void SetTextConversion(ExpansionContext& ctx, bool on);
constexpr std::size_t kTextCheckBytes = 4096;

// The fork writer. Each writes `count` bytes, converted when the current
// item's text conversion is on, and returns 0, or the first failed write's
// code (-34 for a full disk, -1 otherwise).
int WriteForkData(FileHandle handle, std::size_t count, const std::uint8_t* buffer);
int WriteDecoderOutput(FileHandle handle, std::int64_t& count, const std::uint8_t* buffer);
int WriteContextOutput(ExpansionContext& ctx, std::size_t count, const std::uint8_t* data);

// Abandons the file after a failed write: a full disk says so, any other
// error is a disk error.
[[noreturn]] void FailWrite(int result);

// 1 when the item is text, by its type, name and (for 'TEXT' items) its first
// bytes; `undecided` answers when a 'TEXT' item's data is not given.
int IsTextItem(std::string_view name, OSType type, std::span<const std::uint8_t> data,
               int undecided);

struct ExtensionRow {
    OSType type;
    OSType creator;  // 0 for any creator
    const char* extension;
};
std::span<const ExtensionRow> ExtensionTable();
int LookupExtension(OSType type, OSType creator, std::string* extension);
// Appends "." and the looked-up extension when the leaf has no extension.
void AddExtension(std::string& name, OSType type, OSType creator);

// MacBinary output: header, data fork from 128, resource fork from 128 plus
// the data fork rounded up to 128, the file ending on a multiple of 128.
constexpr std::int64_t kMacBinaryHeaderSize = 128;
constexpr std::int64_t RoundUp128(std::int64_t n) { return (n + 127) & ~std::int64_t(127); }
constexpr std::int64_t MacBinaryResourceOffset(std::int64_t dataLength) {
    return kMacBinaryHeaderSize + RoundUp128(dataLength);
}
constexpr std::int64_t MacBinaryFileLength(std::int64_t dataLength, std::int64_t rsrcLength) {
    return MacBinaryResourceOffset(dataLength) + RoundUp128(rsrcLength);
}
// The suffix of MacBinary output names.
constexpr std::string_view kMacBinarySuffix = ".macbin";

}  // namespace oxt
