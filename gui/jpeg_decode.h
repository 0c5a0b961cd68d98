// Decoding of the program's JPEG pictures into a packed DIB of 8 bits per
// pixel. Nothing here needs Qt, so the fuzz target links this file and
// libjpeg alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace oxt::gui {

// A packed DIB: the 40-byte header, the palette, the rows bottom-up.
using PackedDib = std::vector<std::uint8_t>;

// The BITMAPINFOHEADER that starts a packed DIB.
constexpr std::size_t kDibHeaderSize = 40;
// A palette entry: blue, green, red and a zero byte.
constexpr std::size_t kDibPaletteEntrySize = 4;
// An 8-bit DIB indexes at most this many colours.
constexpr std::uint32_t kDibMaxColors = 256;

// Limits on a JPEG we agree to decode. The program's own pictures are at most
// 503 by 286 pixels in a handful of scans; these bounds only keep a damaged or
// hostile file from costing gigabytes or minutes. A progressive file can hold
// any number of scans, each of which walks the whole coefficient store again.
constexpr std::uint64_t kMaxJpegPixels = std::uint64_t{4096} * 4096;
constexpr int kMaxJpegScans = 256;

// Decodes JPEG bytes; empty when they cannot be decoded. A file cut short
// still decodes: the rows after the cut come out as the decoder fills them.
PackedDib DecodeJpeg(const std::uint8_t* data, std::size_t size);

// Where the parts of a packed DIB of 8 bits per pixel lie, as its header says.
struct DibLayout {
    std::int32_t width = 0;        // pixels
    std::int32_t height = 0;       // pixels, always positive here
    bool bottomUp = true;          // the header's height was positive
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colors = 0;      // palette entries that follow the header
    std::size_t paletteOffset = 0; // first palette entry
    std::size_t rowLength = 0;     // bytes per stored row, a multiple of 4
    std::size_t pixelOffset = 0;   // first stored row
};

// Reads and checks the header of an uncompressed 8-bit packed DIB: every part
// it names must lie inside `dib`. Nothing for anything else.
std::optional<DibLayout> ReadDibLayout(std::span<const std::uint8_t> dib);

}  // namespace oxt::gui
