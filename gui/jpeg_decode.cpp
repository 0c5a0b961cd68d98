// JPEG to packed DIB with libjpeg: the picture is quantized to a palette of
// at most 256 colours chosen for it (two passes, Floyd-Steinberg dithering),
// so the DIB has one index byte per pixel.
//
// libjpeg reports a fatal error by calling the error manager's error_exit,
// which must not return. Ours jumps back to the one setjmp in RunDecoder; the
// frames it leaves are libjpeg's and our source callbacks, none of which owns
// an object with a destructor, and every C++ object that outlives the jump
// (the DIB being built) belongs to RunDecoder's caller.
#include "gui/jpeg_decode.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including them
#include <cstring>
#include <cstdint>
#include <exception>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/bytes.h"

namespace oxt::gui {
namespace {

// Bytes that libjpeg's own memory manager may take for one picture: the
// coefficient store of a progressive file and the whole-image store of the
// two-pass quantizer for a picture of kMaxJpegPixels, with room to spare.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

void WriteLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void WriteLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The error manager: libjpeg's standard one with error_exit jumping back to
// RunDecoder instead of ending the process, and every message kept quiet.
struct JumpingErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is ours too
    std::jmp_buf jump;   // set by RunDecoder before the first libjpeg call
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JumpingErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, a premature end of the file) are counted by the
// library and otherwise ignored: the picture decodes as far as it can.
void IgnoreMessage(j_common_ptr) {}

// A source over one block of memory, offered whole at once.
struct BlockSource {
    jpeg_source_mgr pub;  // first, as for the error manager
    std::size_t size;     // bytes in the block
    JOCTET endOfImage[2]; // FF D9, given once the block is used up
};

void StartBlock(j_decompress_ptr) {}
void EndBlock(j_decompress_ptr) {}

// Called only when the decoder has used up the block and wants more: the file
// was cut short. Like libjpeg's file source, warn and pretend an end-of-image
// marker follows, so the rows decoded so far are kept.
boolean FillAfterBlock(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<BlockSource*>(cinfo->src);
    if (src->size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->endOfImage[0] = 0xFF;
    src->endOfImage[1] = JPEG_EOI;
    src->pub.next_input_byte = src->endOfImage;
    src->pub.bytes_in_buffer = sizeof src->endOfImage;
    return TRUE;
}

// Skips marker data. A skip past the end of the block is a read past it: it
// lands on the end-of-image marker that FillAfterBlock supplies.
void SkipInBlock(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<unsigned long>(count) <= src->bytes_in_buffer) {
        src->next_input_byte += count;
        src->bytes_in_buffer -= static_cast<std::size_t>(count);
        return;
    }
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    (void)FillAfterBlock(cinfo);
}

// Ends the decode of a progressive file with more scans than kMaxJpegScans.
// libjpeg calls this between units of input while it reads the scans.
void LimitScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) ERREXIT1(cinfo, JERR_NOTIMPL, dinfo->input_scan_number);
}

// Everything libjpeg works on for one picture, plain data that the caller
// zero-initialises.
struct Decoder {
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    BlockSource src;
    jpeg_progress_mgr progress;
};

// Grows the DIB without letting an exception pass through libjpeg's frames.
bool ResizeDib(PackedDib& dib, std::size_t size) noexcept {
    try {
        dib.assign(size, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the header, the palette from the decoder's colour map and the stored
// rows from the last to the first.
void BuildDib(j_decompress_ptr cinfo, JSAMPARRAY rows, std::size_t rowLength, PackedDib& dib) {
    const int colors = cinfo->actual_number_of_colors;
    if (colors < 1 || colors > int(kDibMaxColors) || cinfo->colormap == nullptr)
        ERREXIT1(cinfo, JERR_QUANT_COMPONENTS, colors);
    const std::size_t width = cinfo->output_width;
    const std::size_t height = cinfo->output_height;
    const std::size_t paletteSize = kDibPaletteEntrySize * std::size_t(colors);
    const std::size_t pixelOffset = kDibHeaderSize + paletteSize;
    if (!ResizeDib(dib, pixelOffset + rowLength * height)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 8);

    std::uint8_t* h = dib.data();
    // Dots per centimetre become pixels per metre; dots per inch and a bare
    // aspect ratio are left unstated, as is usual for screen pictures.
    const bool perCentimetre = cinfo->density_unit == 2;
    WriteLE32(h + 0, kDibHeaderSize);
    WriteLE32(h + 4, std::uint32_t(width));
    WriteLE32(h + 8, std::uint32_t(height));  // positive: rows bottom-up
    WriteLE16(h + 12, 1);                     // planes
    WriteLE16(h + 14, 8);                     // bits per pixel
    WriteLE32(h + 16, 0);                     // uncompressed
    WriteLE32(h + 20, 0);                     // image size, implied
    WriteLE32(h + 24, perCentimetre ? std::uint32_t(cinfo->X_density) * 100 : 0);
    WriteLE32(h + 28, perCentimetre ? std::uint32_t(cinfo->Y_density) * 100 : 0);
    WriteLE32(h + 32, std::uint32_t(colors));
    WriteLE32(h + 36, 0);  // every colour is important

    // A grey-scale picture has a colour map of one component: its grey is
    // the red, green and blue of the entry alike.
    const bool grey = cinfo->out_color_components == 1;
    JSAMPARRAY map = cinfo->colormap;
    for (int i = 0; i < colors; ++i) {
        std::uint8_t* entry = h + kDibHeaderSize + kDibPaletteEntrySize * std::size_t(i);
        entry[0] = GETJSAMPLE(map[grey ? 0 : 2][i]);
        entry[1] = GETJSAMPLE(map[grey ? 0 : 1][i]);
        entry[2] = GETJSAMPLE(map[0][i]);
        entry[3] = 0;
    }
    for (std::size_t stored = 0; stored < height; ++stored)
        std::memcpy(h + pixelOffset + stored * rowLength, rows[height - 1 - stored], rowLength);
}

// Runs libjpeg over the block into `dib`; false after any error, with the
// decompression object destroyed either way.
bool RunDecoder(Decoder& d, const std::uint8_t* data, std::size_t size, PackedDib& dib) {
    j_decompress_ptr cinfo = &d.cinfo;
    cinfo->err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = JumpOnError;
    d.err.pub.output_message = IgnoreMessage;
    if (setjmp(d.err.jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
    d.progress.progress_monitor = LimitScans;
    cinfo->progress = &d.progress;

    d.src.pub.init_source = StartBlock;
    d.src.pub.fill_input_buffer = FillAfterBlock;
    d.src.pub.skip_input_data = SkipInBlock;
    d.src.pub.resync_to_restart = jpeg_resync_to_restart;
    d.src.pub.term_source = EndBlock;
    d.src.pub.next_input_byte = data;
    d.src.pub.bytes_in_buffer = size;
    d.src.size = size;
    cinfo->src = &d.src.pub;

    (void)jpeg_read_header(cinfo, TRUE);
    if (std::uint64_t(cinfo->image_width) * cinfo->image_height > kMaxJpegPixels)
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, cinfo->image_width);

    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = int(kDibMaxColors);
    cinfo->two_pass_quantize = TRUE;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->output_gamma = 1.0;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = TRUE;
    cinfo->dct_method = JDCT_DEFAULT;
    cinfo->buffered_image = FALSE;
    cinfo->raw_data_out = FALSE;
    cinfo->colormap = nullptr;
    jpeg_calc_output_dimensions(cinfo);
    // Grey-scale and three-component colour only: the palette has no way to
    // show the four inks of a CMYK file.
    if (cinfo->out_color_components != 1 && cinfo->out_color_components != 3)
        ERREXIT1(cinfo, JERR_CONVERSION_NOTIMPL, cinfo->out_color_components);

    (void)jpeg_start_decompress(cinfo);
    // Rows are padded to whole 32-bit words, as a DIB's rows are.
    const std::size_t rowLength = (std::size_t(cinfo->output_width) + 3) & ~std::size_t{3};
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  JDIMENSION(rowLength), cinfo->output_height);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = rows[cinfo->output_scanline];
        // The block source never suspends, so every call yields a row.
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) ERREXIT(cinfo, JERR_INPUT_EOF);
        std::memset(row + cinfo->output_width, 0, rowLength - cinfo->output_width);
    }
    BuildDib(cinfo, rows, rowLength, dib);
    (void)jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

}  // namespace

PackedDib DecodeJpeg(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kNoBytes[1] = {0};
    if (data == nullptr) size = 0;
    PackedDib dib;
    Decoder decoder{};
    if (!RunDecoder(decoder, data != nullptr ? data : kNoBytes, size, dib)) return {};
    return dib;
}

std::optional<DibLayout> ReadDibLayout(std::span<const std::uint8_t> dib) {
    if (dib.size() < kDibHeaderSize) return std::nullopt;
    const std::uint8_t* h = dib.data();
    if (ReadLE32(h) != kDibHeaderSize) return std::nullopt;
    DibLayout layout;
    layout.width = std::int32_t(ReadLE32(h + 4));
    const std::int32_t height = std::int32_t(ReadLE32(h + 8));
    const std::uint16_t planes = ReadLE16(h + 12);
    const std::uint16_t bits = ReadLE16(h + 14);
    const std::uint32_t compression = ReadLE32(h + 16);
    if (planes != 1 || bits != 8 || compression != 0) return std::nullopt;
    // The most negative height has no positive counterpart.
    if (layout.width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    layout.bottomUp = height > 0;
    layout.height = height > 0 ? height : -height;
    layout.xPelsPerMeter = std::int32_t(ReadLE32(h + 24));
    layout.yPelsPerMeter = std::int32_t(ReadLE32(h + 28));
    // Colours used of 0 means the full palette for the bit depth.
    const std::uint32_t colors = ReadLE32(h + 32);
    layout.colors = colors == 0 ? kDibMaxColors : colors;
    if (layout.colors > kDibMaxColors) return std::nullopt;

    layout.paletteOffset = kDibHeaderSize;
    layout.pixelOffset = layout.paletteOffset + kDibPaletteEntrySize * layout.colors;
    layout.rowLength = (std::size_t(layout.width) + 3) & ~std::size_t{3};
    // Width and height are below 2^31, so this product fits in 64 bits.
    const std::uint64_t pixels = std::uint64_t(layout.rowLength) * std::uint64_t(layout.height);
    if (layout.pixelOffset > dib.size() || pixels > dib.size() - layout.pixelOffset) return std::nullopt;
    return layout;
}

}  // namespace oxt::gui
