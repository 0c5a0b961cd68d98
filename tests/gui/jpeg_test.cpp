// The pictures: JPEG bytes decoded into a packed 8-bit DIB (header, palette,
// rows bottom-up), turned into an image for the screen and drawn. The JPEGs
// come from the program's resources or are made here with libjpeg's own
// compressor; the DIB is read back field by field at its documented offsets.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <QImage>
#include <QPainter>

#include "gui/jpeg_decode.h"
#include "gui/pictures.h"

namespace oxt::gui {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

// --- making JPEGs -----------------------------------------------------------

struct JpegRecipe {
    int width = 16;
    int height = 16;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    bool progressive = false;
    int densityUnit = 0;  // 0 aspect ratio only, 1 dots per inch, 2 dots per cm
    int xDensity = 1;
    int yDensity = 1;
    std::vector<jpeg_scan_info> scans;  // a scan script of our own, when set
};

// The sample of component c at (x, y).
using PixelFn = std::function<int(int x, int y, int c)>;

// Runs libjpeg's compressor over samples asked from `pixel` one at a time, row by row from the
// top. The steps depend on their order: jpeg_set_defaults needs the input colour space, and it
// resets quality, density and scan settings, so the recipe's own values have to come after it.
Bytes EncodeJpeg(const JpegRecipe& recipe, const PixelFn& pixel) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Starting from a null pointer and size 0 lets the library allocate and grow the buffer
    // itself. `out` and `outSize` hold the final values only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(recipe.width);
    cinfo.image_height = JDIMENSION(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.density_unit = UINT8(recipe.densityUnit);
    cinfo.X_density = UINT16(recipe.xDensity);
    cinfo.Y_density = UINT16(recipe.yDensity);
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    // Comes after the simple progression so that a script of the recipe's own wins when both are
    // set. libjpeg keeps only the pointer, so `recipe.scans` must stay alive and unchanged until
    // compression is finished.
    if (!recipe.scans.empty()) {
        cinfo.scan_info = recipe.scans.data();
        cinfo.num_scans = int(recipe.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t(recipe.width * recipe.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which is what ends the loop; y is therefore
        // read afresh on each pass.
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < recipe.width; ++x)
            for (int c = 0; c < recipe.components; ++c)
                row[std::size_t(x * recipe.components + c)] = JSAMPLE(pixel(x, y, c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied before the free below. jpeg_destroy_compress releases the compressor's own memory but
    // not the output buffer, which came from malloc and belongs to the caller.
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// Top half black, bottom half white.
Bytes SmallColourJpeg(int width = 16, int height = 16) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    // All three components get the same value, so the picture is neutral. With height 16 rows 0 to
    // 7 are black, and the edge falls between two 8 by 8 blocks, which keeps each block flat.
    return EncodeJpeg(recipe, [height](int, int y, int) { return y < height / 2 ? 0 : 255; });
}

// The kind of the first frame header: 0xC0 baseline, 0xC2 progressive.
int FrameMarker(const QByteArray& jpeg) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const std::size_t n = std::size_t(jpeg.size());
    std::size_t i = 2;  // after SOI
    // Walks from segment to segment and needs four readable bytes for marker and length. A byte
    // other than 0xFF, or running out of data, ends the walk with -1.
    while (i + 4 <= n && p[i] == 0xFF) {
        const int marker = p[i + 1];
        // 0xC4, 0xC8 and 0xCC lie in the range of frame headers but are not frames: they are the
        // Huffman tables, a reserved marker and the arithmetic coding conditions.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2. A
        // first segment at 2 with length 16 leads to the next one at 20.
        i += 2 + ((std::size_t(p[i + 2]) << 8) | p[i + 3]);
    }
    return -1;
}

// --- reading the DIB back ---------------------------------------------------

std::uint32_t LE32(const Bytes& b, std::size_t at) {
    // at() throws on a short buffer, which gtest reports as a failed test instead of reading past
    // the end. Each byte is widened to 32 bits unsigned first, so the shift by 24 cannot run into
    // a sign bit.
    return std::uint32_t(b.at(at)) | (std::uint32_t(b.at(at + 1)) << 8) | (std::uint32_t(b.at(at + 2)) << 16) |
           (std::uint32_t(b.at(at + 3)) << 24);
}
std::uint16_t LE16(const Bytes& b, std::size_t at) { return std::uint16_t(b.at(at) | (b.at(at + 1) << 8)); }

// The header fields of a packed DIB at their offsets.
struct DibHeader {
    // Reads bytes 0 to 39, so a buffer under 40 bytes throws. Callers that may hold an empty DIB
    // check for that first.
    explicit DibHeader(const Bytes& dib)
        : headerSize(LE32(dib, 0)), width(std::int32_t(LE32(dib, 4))), height(std::int32_t(LE32(dib, 8))),
          planes(LE16(dib, 12)), bits(LE16(dib, 14)), compression(LE32(dib, 16)), imageSize(LE32(dib, 20)),
          xPelsPerMeter(LE32(dib, 24)), yPelsPerMeter(LE32(dib, 28)), colorsUsed(LE32(dib, 32)),
          important(LE32(dib, 36)) {}
    std::uint32_t headerSize;
    std::int32_t width, height;
    std::uint16_t planes, bits;
    std::uint32_t compression, imageSize, xPelsPerMeter, yPelsPerMeter, colorsUsed, important;

    // Rows are padded to a multiple of four bytes: width 10 gives 13 / 4 * 4 = 12, width 262 gives
    // 264, and width 40 stays 40.
    std::size_t rowLength() const { return (std::size_t(width) + 3) / 4 * 4; }
    // The rows start right after the palette, so two colours put them at 48. The count is taken
    // literally: 0 means no palette here, not a full one.
    std::size_t pixels() const { return 40 + 4 * std::size_t(colorsUsed); }
};

// Palette entry i as red, green, blue.
Rgb PaletteColour(const Bytes& dib, std::size_t i) {
    // Entries are four bytes, stored blue, green, red and a reserved byte, so the offsets run
    // backwards to give red first.
    const std::size_t at = 40 + 4 * i;
    return {dib.at(at + 2), dib.at(at + 1), dib.at(at)};
}

// The colour of picture pixel (x, y), y counted from the top.
Rgb PixelColour(const Bytes& dib, int x, int y) {
    const DibHeader h(dib);
    // Turns a row counted from the top into a stored row: with height 16, y = 0 is stored row 15.
    // This holds for a positive height only, so a top-down DIB cannot be read through here.
    const std::size_t stored = std::size_t(h.height - 1 - y);
    return PaletteColour(dib, dib.at(h.pixels() + stored * h.rowLength() + std::size_t(x)));
}

int Distance(const Rgb& a, const Rgb& b) {
    // The sum of the channel differences, from 0 for equal colours to 765 for black against white.
    // Tests on decoded pictures compare it with a tolerance because JPEG is lossy and the palette
    // holds at most 256 colours.
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Checks the fixed fields and the sizes of a DIB of width by height pixels;
// every pixel indexes the palette and every padding byte is zero.
void ExpectWellFormedDib(const Bytes& dib, int width, int height) {
    // A failed ASSERT returns from this helper only; the calling test goes on. Tests that read
    // pixels afterwards are still covered by the throwing at() in the readers.
    ASSERT_GE(dib.size(), 40u);
    const DibHeader h(dib);
    EXPECT_EQ(h.headerSize, 40u);
    EXPECT_EQ(h.width, width);
    EXPECT_EQ(h.height, height);  // positive: bottom-up
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bits, 8);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.imageSize, 0u);
    EXPECT_EQ(h.important, 0u);
    EXPECT_GE(h.colorsUsed, 1u);
    EXPECT_LE(h.colorsUsed, 256u);
    // Colours used is the number of palette entries: nothing else fits.
    ASSERT_EQ(dib.size(), h.pixels() + h.rowLength() * std::size_t(height));
    // The exact size has been established by now, so plain indexing stays inside the buffer from
    // here on. The fourth byte of a palette entry is reserved and has to be zero.
    for (std::size_t i = 0; i < h.colorsUsed; ++i) EXPECT_EQ(dib[40 + 4 * i + 3], 0) << "palette entry " << i;
    // Counted rather than checked one by one, so a broken picture gives one failure with a total
    // instead of one for each pixel.
    int badIndexes = 0, badPadding = 0;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* p = dib.data() + h.pixels() + std::size_t(row) * h.rowLength();
        for (int x = 0; x < width; ++x) badIndexes += p[x] >= h.colorsUsed;
        // Runs from the picture width to the padded row length: for width 10 it looks at bytes 10
        // and 11, and for a width divisible by four it does nothing.
        for (std::size_t x = std::size_t(width); x < h.rowLength(); ++x) badPadding += p[x] != 0;
    }
    EXPECT_EQ(badIndexes, 0);
    EXPECT_EQ(badPadding, 0);
}

// --- the program's pictures -------------------------------------------------

struct ShippedPicture {
    int id;
    int width;
    int height;
    int frameMarker;  // 0xC0 baseline, 0xC2 progressive
};

class ShippedPictures : public ::testing::TestWithParam<ShippedPicture> {};

// Checks the raw bytes before the decoded result, so a missing resource is told apart from a
// decoding failure. The DIB is made twice, by LoadJpegResource and by CJpegResource, and both must
// agree byte for byte.
TEST_P(ShippedPictures, DecodeAtTheirSizes) {
    const ShippedPicture& p = GetParam();
    const QByteArray bytes = LoadPictureBytes(p.id);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(FrameMarker(bytes), p.frameMarker);
    const Bytes dib = LoadJpegResource(p.id);
    ExpectWellFormedDib(dib, p.width, p.height);
    const CJpegResource resource(p.id);
    EXPECT_TRUE(resource.IsValid());
    EXPECT_EQ(resource.Width(), p.width);
    EXPECT_EQ(resource.Height(), p.height);
    EXPECT_EQ(resource.Dib(), dib);  // decoding is repeatable
}

// The widths 413, 503 and 262 give rows of 416, 504 and 264 bytes, so each of these pictures has
// padding to check. Test names are built from the ids, which must therefore differ, as gtest
// refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Resources, ShippedPictures,
                         ::testing::Values(ShippedPicture{kAboutPicture, 413, 307, 0xC2},
                                           ShippedPicture{kSetupPicture, 503, 286, 0xC0},
                                           ShippedPicture{kThankYouPicture, 503, 286, 0xC0},
                                           ShippedPicture{kMainPicture, 262, 230, 0xC0}),
                         [](const auto& info) { return "picture" + std::to_string(info.param.id); });

TEST(JpegPictures, MainPictureRowsAre264Bytes) {
    const Bytes dib = LoadJpegResource(kMainPicture);
    ASSERT_FALSE(dib.empty());
    const DibHeader h(dib);
    // 262 pixels plus two bytes of padding.
    EXPECT_EQ(h.rowLength(), 264u);
    EXPECT_EQ(dib.size(), 40 + 4 * std::size_t(h.colorsUsed) + 264u * 230u);
}

// --- decoding -----------------------------------------------------------------

TEST(JpegDecode, RowsAreStoredBottomUp) {
    // Width 10: rows of 12 bytes, two of them padding.
    const Bytes jpeg = SmallColourJpeg(10, 16);
    const Bytes dib = DecodeJpeg(jpeg.data(), jpeg.size());
    ExpectWellFormedDib(dib, 10, 16);
    const DibHeader h(dib);
    ASSERT_EQ(h.rowLength(), 12u);
    // Addresses the stored rows directly, without the flip that PixelColour makes; otherwise a
    // wrong row order could not be seen here.
    const auto storedRowColour = [&](int stored, int x) {
        return PaletteColour(dib, dib.at(h.pixels() + std::size_t(stored) * 12 + std::size_t(x)));
    };
    for (int x = 0; x < 10; ++x) {
        // The last stored row is the picture's top row, which is black.
        EXPECT_LT(Distance(storedRowColour(15, x), {0, 0, 0}), 40) << x;
        EXPECT_LT(Distance(storedRowColour(0, x), {255, 255, 255}), 40) << x;
    }
}

TEST(JpegDecode, PaletteEntriesAreBlueGreenRed) {
    // Quadrants of red, green, blue and yellow, each a whole 8 by 8 block.
    const Rgb colours[4] = {{230, 20, 20}, {20, 200, 40}, {30, 40, 220}, {240, 220, 30}};
    JpegRecipe recipe;
    // The index is two per lower half plus one per right half: (12, 3) gives 0 * 2 + 1, green, and
    // (3, 12) gives 1 * 2 + 0, blue.
    const Bytes jpeg = EncodeJpeg(recipe, [&](int x, int y, int c) { return colours[(y / 8) * 2 + x / 8][c]; });
    const Bytes dib = DecodeJpeg(jpeg.data(), jpeg.size());
    ExpectWellFormedDib(dib, 16, 16);
    for (int q = 0; q < 4; ++q) {
        // Samples (3, 3), (11, 3), (3, 11) and (11, 11), inside the quadrants and away from their
        // edges, where colour smoothing mixes neighbours.
        const int x = (q % 2) * 8 + 3, y = (q / 2) * 8 + 3;
        // The tolerance absorbs compression loss but not swapped channels: red read as (20, 20,
        // 230) would be 420 away from (230, 20, 20).
        EXPECT_LT(Distance(PixelColour(dib, x, y), colours[q]), 60) << "quadrant " << q;
    }
}

struct Resolution {
    const char* label;
    int unit, xDensity, yDensity;
    std::uint32_t xPelsPerMeter, yPelsPerMeter;
};

class JpegResolution : public ::testing::TestWithParam<Resolution> {};

// Dots per centimetre times 100 give pixels per metre, so 28 becomes 2800. Dots per inch and bare
// aspect ratios are expected to leave both fields at 0. The case with 28 by 40 would show the two
// axes being exchanged.
TEST_P(JpegResolution, BecomesPixelsPerMetreOnlyFromDotsPerCentimetre) {
    const Resolution& r = GetParam();
    JpegRecipe recipe;
    recipe.densityUnit = r.unit;
    recipe.xDensity = r.xDensity;
    recipe.yDensity = r.yDensity;
    const Bytes jpeg = EncodeJpeg(recipe, [](int x, int y, int c) { return (x * 16 + y * 4 + c * 50) & 0xFF; });
    const Bytes dib = DecodeJpeg(jpeg.data(), jpeg.size());
    ASSERT_FALSE(dib.empty());
    const DibHeader h(dib);
    EXPECT_EQ(h.xPelsPerMeter, r.xPelsPerMeter);
    EXPECT_EQ(h.yPelsPerMeter, r.yPelsPerMeter);
}

INSTANTIATE_TEST_SUITE_P(Densities, JpegResolution,
                         ::testing::Values(Resolution{"per_cm_28", 2, 28, 28, 2800, 2800},
                                           Resolution{"per_cm_28_by_40", 2, 28, 40, 2800, 4000},
                                           Resolution{"per_inch_72", 1, 72, 72, 0, 0},
                                           Resolution{"aspect_only", 0, 1, 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(JpegDecode, GreyScalePictureHasGreyPaletteAndOneBytePerPixel) {
    JpegRecipe recipe;
    recipe.width = 13;  // rows of 16 bytes
    recipe.height = 8;
    recipe.components = 1;
    // The largest value is 12 * 19 + 7 = 235, so it fits a sample without wrapping.
    const auto grey = [](int x, int y) { return x * 19 + y; };
    const Bytes jpeg = EncodeJpeg(recipe, [&](int x, int y, int) { return grey(x, y); });
    const Bytes dib = DecodeJpeg(jpeg.data(), jpeg.size());
    ExpectWellFormedDib(dib, 13, 8);
    const DibHeader h(dib);
    EXPECT_EQ(dib.size(), 40 + 4 * std::size_t(h.colorsUsed) + 16u * 8u);
    for (std::size_t i = 0; i < h.colorsUsed; ++i) {
        const Rgb c = PaletteColour(dib, i);
        EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << "entry " << i;
    }
    // Comparing red alone is enough, since the loop above requires the three channels of every
    // palette entry to be equal.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_NEAR(PixelColour(dib, x, y)[0], grey(x, y), 16) << x << "," << y;
}

TEST(JpegDecode, ProgressivePictureDecodesLikeItsBaselineTwin) {
    const auto pixel = [](int x, int y, int c) { return c == 0 ? x * 8 : c == 1 ? y * 8 : 128; };
    JpegRecipe recipe;
    recipe.width = 32;
    recipe.height = 32;
    const Bytes baseline = EncodeJpeg(recipe, pixel);
    // Only this flag changes between the two encodings, so both files carry the same picture at
    // the same quality.
    recipe.progressive = true;
    const Bytes progressive = EncodeJpeg(recipe, pixel);
    const Bytes a = DecodeJpeg(baseline.data(), baseline.size());
    const Bytes b = DecodeJpeg(progressive.data(), progressive.size());
    ExpectWellFormedDib(b, 32, 32);
    ASSERT_FALSE(a.empty());
    // Compares colours, not palette indexes: each DIB brings its own palette, and the same colour
    // may sit at different places in the two.
    for (int y = 0; y < 32; y += 5)
        for (int x = 0; x < 32; x += 5) EXPECT_LT(Distance(PixelColour(a, x, y), PixelColour(b, x, y)), 48);
}

// Top half black, bottom half a busy texture that fills most of the file.
Bytes BlackOverTexture(int width, int height) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    // Below the middle, a multiplication that wraps at 32 bits scrambles the position and its top
    // eight bits become the sample, 0 to 255. Such noise compresses badly, while the flat black
    // half takes very few bytes. The cast to int gives both returns the one type a lambda needs.
    return EncodeJpeg(recipe, [height](int x, int y, int c) {
        if (y < height / 2) return 0;
        return int((std::uint32_t(x * 73 + y * 151 + c * 29) * 2654435761u) >> 24);
    });
}

// Where the entropy-coded data of the first scan starts.
std::size_t FirstScanData(const Bytes& jpeg) {
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        // Skips the two marker bytes and the scan header, whose length includes its own two bytes.
        // What follows is compressed data without segment lengths, so the walk cannot go on past
        // it.
        if (jpeg[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    // An ASSERT cannot be used in a function that returns a value. Returning the full size makes
    // CutInData leave the file whole after the failure is recorded.
    ADD_FAILURE() << "no scan";
    return jpeg.size();
}

// `jpeg` cut inside its picture data, keeping `share` of the data.
Bytes CutInData(Bytes jpeg, double share) {
    // The share is counted from here to the end of the file, which in a progressive JPEG takes in
    // the later scans and their headers. All headers up to the first scan are kept, even with a
    // share of 0. Rounding down means that any share below 1 drops at least one byte.
    const std::size_t start = FirstScanData(jpeg);
    jpeg.resize(start + std::size_t(double(jpeg.size() - start) * share));
    return jpeg;
}

Bytes ResourceBytes(int id) {
    const QByteArray b = LoadPictureBytes(id);
    return Bytes(b.begin(), b.end());
}

struct CutShort {
    const char* label;
    // Called inside the test, so the encoding or resource loading does not happen while the tests
    // are being registered.
    std::function<Bytes()> make;
    double keep;  // the share of the picture data left
    int width, height;
};

class JpegCutShort : public ::testing::TestWithParam<CutShort> {};

TEST_P(JpegCutShort, StillDecodesWithItsRows) {
    const CutShort& c = GetParam();
    const Bytes jpeg = CutInData(c.make(), c.keep);
    // The DIB must have the full size however little data is left. Only its layout is checked
    // here; the colours of the surviving rows have a test of their own.
    ExpectWellFormedDib(DecodeJpeg(jpeg.data(), jpeg.size()), c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegCutShort,
    ::testing::Values(CutShort{"small_half", [] { return BlackOverTexture(40, 64); }, 0.5, 40, 64},
                      CutShort{"right_after_scan_header", [] { return BlackOverTexture(40, 64); }, 0.0, 40, 64},
                      CutShort{"main_picture", [] { return ResourceBytes(kMainPicture); }, 0.6, 262, 230},
                      CutShort{"progressive_about", [] { return ResourceBytes(kAboutPicture); }, 0.5, 413, 307},
                      CutShort{"no_end_marker", [] { return ResourceBytes(kSetupPicture); }, 0.9999, 503, 286}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(JpegDecode, CutShortKeepsTheRowsBeforeTheCut) {
    // Black fills rows 0 to 31 and takes a small part of the data, so the cut falls in the
    // texture. The rows sampled below end at 20, well clear of it.
    const Bytes cut = CutInData(BlackOverTexture(40, 64), 0.6);
    const Bytes dib = DecodeJpeg(cut.data(), cut.size());
    ASSERT_FALSE(dib.empty());
    // The top half came first in the data, so it is all there: black.
    for (int y = 0; y < 24; y += 5)
        for (int x = 0; x < 40; x += 3) EXPECT_LT(Distance(PixelColour(dib, x, y), {0, 0, 0}), 40) << x << "," << y;
}

// A progressive scan script of one scan per coefficient and component, each
// coefficient sent in two halves: 2 + 126 * components scans.
std::vector<jpeg_scan_info> OneScanPerCoefficient(int components) {
    // Progressive JPEG lets the DC scans carry all components together, but an AC scan may hold
    // only one, hence the loops over c. Al = 1 sends the values without their lowest bit; the
    // second round, Ah = 1 and Al = 0, adds that bit and must follow the first.
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) dc.component_index[c] = c;
    dc.Al = 1;
    scans.push_back(dc);
    for (int c = 0; c < components; ++c)
        for (int k = 1; k < 64; ++k) scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 1});
    dc.Ah = 1;
    dc.Al = 0;
    scans.push_back(dc);
    for (int c = 0; c < components; ++c)
        for (int k = 1; k < 64; ++k) scans.push_back({1, {c, 0, 0, 0}, k, k, 1, 0});
    return scans;
}

TEST(JpegDecode, ScansUpToTheLimitDecode) {
    JpegRecipe recipe;
    recipe.components = 1;
    recipe.scans = OneScanPerCoefficient(1);
    // One component gives 2 + 126 = 128 scans. If the limit were lowered below that, the test
    // would stop here and not blame the decoder.
    ASSERT_LE(int(recipe.scans.size()), kMaxJpegScans);
    const Bytes jpeg = EncodeJpeg(recipe, [](int x, int y, int) { return x * 12 + y; });
    ExpectWellFormedDib(DecodeJpeg(jpeg.data(), jpeg.size()), 16, 16);
}

// Inputs that give no DIB.
struct Undecodable {
    const char* label;
    std::function<Bytes()> make;
};

class JpegUndecodable : public ::testing::TestWithParam<Undecodable> {};

TEST_P(JpegUndecodable, GivesAnEmptyDib) {
    const Bytes input = GetParam().make();
    EXPECT_TRUE(DecodeJpeg(input.data(), input.size()).empty());
}

// A small JPEG whose frame header claims another size.
Bytes WithFrameSize(int width, int height) {
    Bytes jpeg = SmallColourJpeg();
    // The bound keeps i + 8, the last byte written below, inside the file. The step is the marker
    // plus the segment length.
    for (std::size_t i = 2; i + 9 < jpeg.size(); i += 2 + ((std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3])) {
        if (jpeg[i] != 0xFF) break;
        if (jpeg[i + 1] == 0xC0) {
            // Within the frame header, marker, length and precision take five bytes; then come
            // height and width, high byte first. 60000 is written as 0xEA, 0x60.
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, JpegUndecodable,
    ::testing::Values(
        Undecodable{"empty", [] { return Bytes{}; }},
        Undecodable{"garbage", [] {
                        const std::string text = "This is not a picture at all, just some words.";
                        return Bytes(text.begin(), text.end());
                    }},
        Undecodable{"start_marker_only", [] { return Bytes{0xFF, 0xD8}; }},
        Undecodable{"start_and_end_markers", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD9}; }},
        Undecodable{"wrong_start_marker", [] {
                        Bytes b = SmallColourJpeg();
                        b[1] = 0xD9;
                        return b;
                    }},
        Undecodable{"header_only", [] {
                        Bytes b = SmallColourJpeg();
                        // 20 bytes hold just the start marker and the 18-byte JFIF segment, so no
                        // frame header is left to give a size.
                        b.resize(20);
                        return b;
                    }},
        Undecodable{"too_many_pixels", [] { return WithFrameSize(60000, 60000); }},
        Undecodable{"zero_width", [] { return WithFrameSize(0, 16); }},
        Undecodable{"four_inks", [] {
                        JpegRecipe recipe;
                        recipe.components = 4;
                        return EncodeJpeg(recipe, [](int x, int, int c) { return (x * 9 + c * 60) & 0xFF; });
                    }},
        Undecodable{"too_many_scans",
                    [] {
                        JpegRecipe recipe;
                        // Three components give 2 + 378 = 380 scans. The file itself is valid, so
                        // it is the number of scans alone that has to make decoding give up.
                        recipe.scans = OneScanPerCoefficient(3);
                        return EncodeJpeg(recipe, [](int x, int y, int c) { return (x * 12 + y * 5 + c * 40) & 0xFF; });
                    }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(JpegDecode, NoBytesAtAllGiveAnEmptyDib) {
    EXPECT_TRUE(DecodeJpeg(nullptr, 0).empty());
    // The size claims data that the pointer does not have, so checking the size alone would not be
    // enough.
    EXPECT_TRUE(DecodeJpeg(nullptr, 100).empty());
}

// --- bitmaps and drawing ------------------------------------------------------

// A DIB of our own making: the given palette and rows, top row first.
Bytes MakeDib(int width, const std::vector<Rgb>& palette, const std::vector<Bytes>& topDownRows,
              std::uint32_t colorsUsed, bool bottomUp = true) {
    const int height = int(topDownRows.size());
    const std::size_t rowLength = (std::size_t(width) + 3) / 4 * 4;
    // Zeroes fill the padding, the reserved palette bytes and the header fields not set below. The
    // rows are placed after `palette.size()` entries, so `colorsUsed` has to equal that count for
    // the layout to agree. No row may be longer than `rowLength`.
    Bytes dib(40 + 4 * palette.size() + rowLength * std::size_t(height), 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, std::uint32_t(width));
    // A negative height marks a DIB whose rows are stored top-down; the cast keeps its two's
    // complement bits.
    put32(8, std::uint32_t(bottomUp ? height : -height));
    dib[12] = 1;
    dib[14] = 8;
    put32(32, colorsUsed);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        dib[40 + 4 * i] = std::uint8_t(palette[i][2]);
        dib[40 + 4 * i + 1] = std::uint8_t(palette[i][1]);
        dib[40 + 4 * i + 2] = std::uint8_t(palette[i][0]);
    }
    for (int y = 0; y < height; ++y) {
        const std::size_t stored = std::size_t(bottomUp ? height - 1 - y : y);
        std::copy(topDownRows[std::size_t(y)].begin(), topDownRows[std::size_t(y)].end(),
                  dib.begin() + std::ptrdiff_t(40 + 4 * palette.size() + stored * rowLength));
    }
    return dib;
}

const std::vector<Rgb> kTwoColours = {{200, 10, 20}, {5, 120, 250}};

TEST(JpegBitmap, RowsComeOutTopDownInTheirColours) {
    // The same picture is stored both ways and must come out alike. Its two rows differ in the
    // first pixel, so a missing flip shows.
    for (const bool bottomUp : {true, false}) {
        const Bytes dib = MakeDib(3, kTwoColours, {{0, 1, 0}, {1, 1, 0}}, 2, bottomUp);
        const QImage image = CreateBitmapFromDib(dib);
        ASSERT_EQ(image.size(), QSize(3, 2));
        const QRgb a = qRgb(200, 10, 20), b = qRgb(5, 120, 250);
        EXPECT_EQ(image.pixel(0, 0), a) << bottomUp;
        EXPECT_EQ(image.pixel(1, 0), b) << bottomUp;
        EXPECT_EQ(image.pixel(0, 1), b) << bottomUp;
        EXPECT_EQ(image.pixel(2, 1), a) << bottomUp;
    }
}

TEST(JpegBitmap, IndexPastThePaletteIsBlack) {
    // Index 7 lies beyond the two colours. It must not spoil the whole image: the pixel beside it
    // keeps its colour.
    const QImage image = CreateBitmapFromDib(MakeDib(2, kTwoColours, {{1, 7}}, 2));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), qRgb(5, 120, 250));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
}

TEST(JpegBitmap, DecodedPictureMatchesItsDibPixelForPixel) {
    const Bytes dib = LoadJpegResource(kMainPicture);
    const QImage image = CreateBitmapFromDib(dib);
    ASSERT_EQ(image.size(), QSize(262, 230));
    int mismatches = 0;
    for (int y = 0; y < 230; ++y)
        for (int x = 0; x < 262; ++x) {
            const Rgb c = PixelColour(dib, x, y);
            mismatches += image.pixel(x, y) != qRgb(c[0], c[1], c[2]);
        }
    EXPECT_EQ(mismatches, 0);
}

struct BadDib {
    const char* label;
    std::function<void(Bytes&)> spoil;
};

class JpegBadDib : public ::testing::TestWithParam<BadDib> {};

TEST_P(JpegBadDib, GivesANullImage) {
    Bytes dib = MakeDib(3, kTwoColours, {{0, 1, 0}, {1, 1, 0}}, 2);
    // Shows that the DIB is good before it is spoilt, so the null image below can only come from
    // the one change.
    ASSERT_FALSE(CreateBitmapFromDib(dib).isNull());
    GetParam().spoil(dib);
    EXPECT_TRUE(CreateBitmapFromDib(dib).isNull());
    EXPECT_FALSE(ReadDibLayout(dib).has_value());
}

// The unspoilt DIB has 40 + 8 + 8 = 56 bytes. With 3 pixels in rows of 4 bytes, pop_back takes a
// padding byte, so the last row's padding is required too. Setting byte 11 makes the height
// 0x7F000002, far more rows than the data holds.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, JpegBadDib,
    ::testing::Values(BadDib{"empty", [](Bytes& d) { d.clear(); }},
                      BadDib{"header_cut", [](Bytes& d) { d.resize(39); }},
                      BadDib{"last_pixel_missing", [](Bytes& d) { d.pop_back(); }},
                      BadDib{"other_header_size", [](Bytes& d) { d[0] = 12; }},
                      BadDib{"two_planes", [](Bytes& d) { d[12] = 2; }},
                      BadDib{"24_bits", [](Bytes& d) { d[14] = 24; }},
                      BadDib{"compressed", [](Bytes& d) { d[16] = 1; }},
                      BadDib{"zero_width", [](Bytes& d) { d[4] = 0; }},
                      BadDib{"zero_height", [](Bytes& d) { d[8] = 0; }},
                      BadDib{"300_colours", [](Bytes& d) {
                                 // 300 is 0x012C, stored low byte first as 0x2C, 0x01; an 8-bit
                                 // index can reach 256 colours at most.
                                 d[32] = 300 & 0xFF;
                                 d[33] = 300 >> 8;
                             }},
                      BadDib{"huge_height", [](Bytes& d) { d[11] = 0x7F; }}),
    [](const auto& info) { return std::string(info.param.label); });

// A canvas of one colour that no picture uses.
QImage Canvas() {
    // Large enough to leave a margin around the main picture: drawn at (7, 5) it ends before
    // column 269 and row 235.
    QImage canvas(300, 260, QImage::Format_RGB32);
    canvas.fill(qRgb(255, 0, 255));
    return canvas;
}

TEST(JpegDrawing, DrawsThePictureUnscaledAtThePoint) {
    // Converted to the canvas's format, so that pixels can be compared for equality.
    const QImage picture = CreateBitmapFromDib(LoadJpegResource(kMainPicture)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(262, 230));
    QImage canvas = Canvas();
    {
        // The inner scope ends the painter before the canvas is read, so all drawing is finished
        // by then.
        QPainter painter(&canvas);
        DrawResourceImage(painter, kMainPicture, QPoint(7, 5));
    }
    int mismatches = 0, outside = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const bool inPicture = x >= 7 && x < 7 + 262 && y >= 5 && y < 5 + 230;
            if (inPicture)
                mismatches += canvas.pixel(x, y) != picture.pixel(x - 7, y - 5);
            else
                outside += canvas.pixel(x, y) != qRgb(255, 0, 255);
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(outside, 0);
}

TEST(JpegDrawing, TransparentLeavesOutPureWhiteOnly) {
    // Palette: pure white, white but for one step of red, black, and a
    // second pure white entry.
    const std::vector<Rgb> palette = {{255, 255, 255}, {254, 255, 255}, {0, 0, 0}, {255, 255, 255}};
    // Both white entries, 0 and 3, are used, so leaving out a single index would not pass; the
    // colour itself has to decide. Entry 1 must stay, being one step short of white.
    const Bytes dib = MakeDib(4, palette, {{0, 1, 2, 3}, {2, 0, 3, 1}}, 4);
    for (const bool transparent : {false, true}) {
        QImage canvas = Canvas();
        {
            QPainter painter(&canvas);
            DrawDib(painter, dib, QPoint(10, 20), transparent);
        }
        const QRgb white = transparent ? qRgb(255, 0, 255) : qRgb(255, 255, 255);
        const QRgb expected[2][4] = {{white, qRgb(254, 255, 255), qRgb(0, 0, 0), white},
                                     {qRgb(0, 0, 0), white, white, qRgb(254, 255, 255)}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(canvas.pixel(10 + x, 20 + y), expected[y][x]) << x << "," << y << " " << transparent;
        // The picture covers columns 10 to 13, so these are the pixels just left and just right of
        // it.
        EXPECT_EQ(canvas.pixel(9, 20), qRgb(255, 0, 255));
        EXPECT_EQ(canvas.pixel(14, 21), qRgb(255, 0, 255));
    }
}

TEST(JpegDrawing, TransparentPictureKeepsEveryOtherPixel) {
    const QImage picture = CreateBitmapFromDib(LoadJpegResource(kMainPicture)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        DrawResourceImage(painter, kMainPicture, QPoint(0, 0), true);
    }
    int mismatches = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // Pure white pixels of the picture must show the canvas colour and the others their
            // own. Drawing at the origin lets both images share the same coordinates.
            mismatches += canvas.pixel(x, y) != (p == qRgb(255, 255, 255) ? qRgb(255, 0, 255) : p);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(JpegDrawing, MissingPictureDecodesToNothingAndDrawsNothing) {
    constexpr int kNoSuchPicture = 152;
    EXPECT_TRUE(LoadPictureBytes(kNoSuchPicture).isEmpty());
    EXPECT_TRUE(LoadJpegResource(kNoSuchPicture).empty());
    const CJpegResource resource(kNoSuchPicture);
    EXPECT_FALSE(resource.IsValid());
    EXPECT_EQ(resource.Width(), 0);
    EXPECT_EQ(resource.Height(), 0);
    EXPECT_TRUE(resource.GetBitmap().isNull());
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        // Both ways of drawing are tried on one canvas, which must still equal a fresh one
        // afterwards.
        DrawResourceImage(painter, kNoSuchPicture, QPoint(0, 0));
        DrawResourceImage(painter, kNoSuchPicture, QPoint(0, 0), true);
    }
    EXPECT_EQ(canvas, Canvas());
}

}  // namespace
}  // namespace oxt::gui
