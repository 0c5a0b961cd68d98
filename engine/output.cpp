#include "engine/output.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/cpu_features.h"
#include "engine/identify.h"
#include "engine/messages.h"
#include "engine/state.h"

namespace oxt {

namespace {

// Line ends made LF keep the text's length: a lone CR becomes LF and every
// other byte stays. These convert whole vectors of `src` into `dst` while
// a byte of the source follows the vector (the LF that may pair with a CR
// in its last place) and two bytes of `room` stay free after it; the count
// done, the same in and out.
using LfBlocks = std::size_t (*)(const std::uint8_t* src, std::size_t n, std::uint8_t* dst,
                                 std::size_t room);

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw"))) std::size_t LfBlocksAvx512(const std::uint8_t* src,
                                                                         std::size_t n, std::uint8_t* dst,
                                                                         std::size_t room) {
    const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
    std::size_t i = 0;
    while (i + 65 <= n && i + 66 <= room) {
        const __m512i here = _mm512_loadu_si512(src + i);
        const __m512i next = _mm512_loadu_si512(src + i + 1);
        const __mmask64 lone = _mm512_cmpeq_epi8_mask(here, cr) & ~_mm512_cmpeq_epi8_mask(next, lf);
        _mm512_storeu_si512(dst + i, _mm512_mask_mov_epi8(here, lone, lf));
        i += 64;
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t LfBlocksAvx2(const std::uint8_t* src, std::size_t n,
                                                         std::uint8_t* dst, std::size_t room) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    std::size_t i = 0;
    while (i + 33 <= n && i + 34 <= room) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 1));
        const __m256i lone = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(here, cr));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(here, lf, lone));
        i += 32;
    }
    return i;
}
#endif

// The vector path of this processor, or none (the span loop alone).
LfBlocks ChooseLfBlocks() {
#if defined(__x86_64__)
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx512bw) return LfBlocksAvx512;
    if (cpu.avx2) return LfBlocksAvx2;
#endif
    return nullptr;
}

}  // namespace

int ConvertLineEndsStep(ConversionRecord& rec) {
    if (rec.srcPos >= rec.srcEnd) return 0;
    if (rec.dstFill >= rec.dstCapacity) return 1;
    const std::uint8_t* src = rec.src;
    std::uint8_t* dst = rec.dst;
    std::size_t in = rec.srcPos, out = rec.dstFill;
    const std::size_t inEnd = rec.srcEnd;
    const bool crlf = rec.lineEnd == LineEnd::CRLF;
    bool lastWasCR = rec.lastWasCR;
    const std::size_t capacity = rec.dstCapacity;
    const LfBlocks blocks = crlf ? nullptr : ChooseLfBlocks();
    // Two bytes of room for every step keeps a CR's CR LF whole.
    while (in < inEnd && capacity - out >= 2) {
        if (blocks && !lastWasCR) {
            const std::size_t done = blocks(src + in, inEnd - in, dst + out, capacity - out);
            in += done;
            out += done;
            if (in >= inEnd || capacity - out < 2) break;
        }
        if (lastWasCR) {
            lastWasCR = false;
            if (src[in] == '\n') {
                // The LF of a CR LF pair whose CR was written as a line end.
                ++in;
                if (crlf) continue;  // the CR gave CR LF already
                // The CR ended the previous source and was written as LF:
                // the pair stays as it is, the caller turning that LF back.
                rec.rewriteLastAsCR = true;
                dst[out++] = '\n';
                continue;
            }
        }
        // The bytes up to the next CR are copied as they are, leaving the
        // last byte of room free as a step of one byte at a time would.
        const std::size_t avail = std::min(inEnd - in, capacity - out - 1);
        const auto* cr = static_cast<const std::uint8_t*>(std::memchr(src + in, '\r', avail));
        const std::size_t span = cr ? std::size_t(cr - (src + in)) : avail;
        std::memcpy(dst + out, src + in, span);
        in += span;
        out += span;
        if (!cr) continue;
        // The CR, with at least two bytes of room left.
        ++in;
        if (crlf) {
            dst[out++] = '\r';
            dst[out++] = '\n';
            lastWasCR = true;
        } else if (in < inEnd) {
            // A lone CR becomes LF; the CR of a CR LF pair stays.
            dst[out++] = src[in] == '\n' ? '\r' : '\n';
        } else {
            // The source ends on the CR: a lone CR unless the next source
            // begins with LF.
            dst[out++] = '\n';
            lastWasCR = true;
        }
    }
    rec.srcConsumed += std::int64_t(in - rec.srcPos);
    rec.dstProduced += std::int64_t(out - rec.dstFill);
    rec.srcPos = in;
    rec.dstFill = out;
    rec.lastWasCR = lastWasCR;
    return in < inEnd ? 1 : 0;
}

void SetTextConversion(ExpansionContext& ctx, bool on) {
    ctx.convLastWasCR = false;
    ctx.convCheck = TextCheck::kUndecided;
    ctx.convFirstByte = -1;
    if (!on) {
        ctx.itemFlags &= ~item::kConvertText;
        ctx.outCapacity = ctx.outAllocated;
        ctx.convBuffer = nullptr;
        ctx.convCapacity = 0;
        return;
    }
    ctx.itemFlags |= item::kConvertText;
    ctx.outCapacity = ctx.outAllocated / 2;
    ctx.convBuffer = ctx.outBuffer + ctx.outCapacity;
    ctx.convCapacity = ctx.outAllocated - ctx.outCapacity;
}

namespace {
bool IsByteOrderMark(int first, int second) {
    return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF);
}

// Decides on the first bytes that reach the fork writer whether an item
// whose conversion is on is 8-bit text: a NUL among the first
// kTextCheckBytes of them, or a UTF-16 byte-order mark (FF FE or FE FF) at
// its start, leaves the item as it is. True while its bytes are converted;
// false also while a lone first byte of FF or FE waits for the next (it is
// no CR, so written as it is either way).
bool ConvertsAsText(ExpansionContext& ctx, std::span<const std::uint8_t> data) {
    if (ctx.convCheck != TextCheck::kUndecided || data.empty())
        return ctx.convCheck == TextCheck::kText;
    const bool haveFirst = ctx.convFirstByte >= 0;
    const int first = haveFirst ? ctx.convFirstByte : data[0];
    const std::size_t second = haveFirst ? 0 : 1;  // where the second byte is in `data`
    if (std::memchr(data.data(), 0, std::min(data.size(), kTextCheckBytes))) {
        ctx.convCheck = TextCheck::kNotText;
    } else if (second < data.size()) {
        ctx.convCheck = IsByteOrderMark(first, data[second]) ? TextCheck::kNotText : TextCheck::kText;
    } else if (first == 0xFF || first == 0xFE) {
        ctx.convFirstByte = std::int16_t(first);
    } else {
        ctx.convCheck = TextCheck::kText;
    }
    return ctx.convCheck == TextCheck::kText;
}

// Writes `byte` over the last byte written.
int RewriteLastByte(FileHandle handle, std::uint8_t byte) {
    if (SeekFile(handle, 1, -1) != 0) return err::kFailed;
    std::int64_t n = 1;
    return WriteBytes(handle, n, &byte);
}

int WriteThrough(FileHandle handle, const std::uint8_t* data, std::size_t count) {
    ExpansionContext* ctx = CurrentContext();
    if (!ctx || !(ctx->itemFlags & item::kConvertText) || !ctx->convBuffer ||
        !ConvertsAsText(*ctx, {data, count})) {
        std::int64_t n = std::int64_t(count);
        return WriteBytes(handle, n, data);
    }
    ConversionRecord rec;
    rec.src = data;
    rec.srcEnd = count;
    rec.dst = ctx->convBuffer;
    rec.dstCapacity = ctx->convCapacity;
    rec.lineEnd = CurrentHost().options().textLineEnd;
    rec.lastWasCR = ctx->convLastWasCR;
    int more;
    do {
        more = ConvertLineEndsStep(rec);
        // Stop at the first failed write: what follows could only be written
        // into a file that is already incomplete.
        if (rec.rewriteLastAsCR) {
            // The LF written for the previous write's last CR: the CR of a pair.
            rec.rewriteLastAsCR = false;
            if (int rc = RewriteLastByte(handle, '\r'); rc != 0) return rc;
        }
        std::int64_t n = std::int64_t(rec.dstFill);
        if (int rc = WriteBytes(handle, n, rec.dst); rc != 0) return rc;
        rec.dstFill = 0;
        rec.dstProduced = 0;
    } while (more);
    ctx->convLastWasCR = rec.lastWasCR;
    return 0;
}
}  // namespace

int WriteForkData(FileHandle handle, std::size_t count, const std::uint8_t* buffer) {
    return WriteThrough(handle, buffer, count);
}

int WriteDecoderOutput(FileHandle handle, std::int64_t& count, const std::uint8_t* buffer) {
    return WriteThrough(handle, buffer, std::size_t(count));
}

int WriteContextOutput(ExpansionContext& ctx, std::size_t count, const std::uint8_t* data) {
    return WriteThrough(ctx.outHandle, data, count);
}

void FailWrite(int result) {
    throw ExpandFailure{result == err::kDiskFull ? msg::kDiskFull : msg::kDiskError, result};
}

int IsTextItem(std::string_view name, OSType type, std::span<const std::uint8_t> data,
               int undecided) {
    const std::string ext = UpperExtension(name);
    if (type != "TEXT"_os) return ExtensionOf(name).size() == 4 && ext == "TXT" ? 1 : 0;
    if (ext == "TXT" || ext == "C" || ext == "H" || ext == "CPP") return 1;
    if (ext == "PDF" || ext == "BIN" || ext == "HQX" || ext == "SIT" || ext == "ZIP") return 0;
    if (data.empty()) return undecided;
    if (data.size() >= 4 && std::memcmp(data.data(), "%PDF", 4) == 0) return 0;
    FileSpec spec;
    spec.path = std::string(name);
    if (IdentifyFormat(spec, "TEXT"_os, "    "_os, data) != 0) return 0;
    std::size_t outside = 0;
    for (std::uint8_t b : data)
        if (b < 0x20 || b > 0x7F) ++outside;
    return outside < data.size() / 30 ? 1 : 0;
}

namespace {
constexpr OSType kAny = 0;
constexpr OSType kOdaCreator = MakeOSType(0, 'O', 'D', 'A');
constexpr OSType kArcCreator = MakeOSType('a', 'r', 'c', 0x40);

// Searched in order; the first row whose type matches and whose creator
// matches (or is any) gives the extension.
constexpr ExtensionRow kExtensions[] = {
    {"TEXT"_os, "ttxt"_os, "txt"}, {"TEXT"_os, "ttro"_os, "txt"}, {0, "BNHQ"_os, "hqx"},
    {"8BPS"_os, "8BIM"_os, "psd"}, {"8SVX"_os, "BSnd"_os, "8sux"}, {"8SVX"_os, "SCPL"_os, "svx"},
    {".WP5"_os, "WPC2"_os, "wp5"}, {"AIFF"_os, kAny, "aif"}, {"ALAW"_os, kAny, "al"},
    {"ALB3"_os, "ALD3"_os, "pm3"},
    {"ALB4"_os, "ALD4"_os, "pm4"}, {"ALB5"_os, "ALD5"_os, "pm5"}, {"ALT4"_os, "ALD4"_os, "pt4"},
    {"ALT5"_os, "ALD5"_os, "pt5"}, {"APPL"_os, "????"_os, "sea"}, {"AURL"_os, "Arch"_os, "url"},
    {"BARF"_os, "S691"_os, "bar"}, {"BINA"_os, "AVIC"_os, "avi"}, {"BINA"_os, "AnVw"_os, "gl"},
    {"BINA"_os, kArcCreator, "arc"},
    {"BMPp"_os, kAny, "bmp"}, {"COMP"_os, "FOX+"_os, "dbf"}, {"DL  "_os, kAny, "dl"},
    {"DLdl"_os, kAny, "dl"}, {"DVI2"_os, kAny, "dvi"}, {"EPSF"_os, kAny, "eps"},
    {"ENYD"_os, "ENVY"_os, "evy"}, {"FLI "_os, kAny, "fli"}, {"FMP3"_os, "FMP3"_os, "fp3"},
    {"FMPR"_os, kAny, "fm"},
    {"FRL!"_os, "REP!"_os, "rpl"}, {"GEOL"_os, kAny, "pkg"}, {"GIFf"_os, kAny, "gif"},
    {"GL  "_os, kAny, "gl"}, {"Gzip"_os, "SITx"_os, "tgz"}, {"Gzip"_os, kAny, "gz"},
    {"HBSF"_os, "GEOL"_os, "pkg"}, {"ICO "_os, kAny, "ico"}, {"IEF "_os, "GKON"_os, "ief"},
    {"IMGg"_os, kAny, "img"},
    {"JPEG"_os, kAny, "jpg"}, {"JFIF"_os, "JVWR"_os, "jfif"}, {"JFIF"_os, kAny, "jpg"},
    {"LHA "_os, kAny, "lha"}, {"mArc"_os, kAny, "arc"}, {"Midi"_os, "ttxt"_os, "mid"},
    {"MooV"_os, kAny, "mov"}, {"MPEG"_os, kAny, "mpg"}, {"MPG2"_os, kAny, "m2v"},
    {"ODIF"_os, kOdaCreator, "oda"},
    {"ODVI"_os, kAny, "dvi"}, {"ovc "_os, "Bsnd"_os, "voc"}, {"PACT"_os, kAny, "cpt"},
    {"PC p"_os, kAny, "pic"}, {"PCFA"_os, kAny, "exe"}, {"PCFL"_os, kAny, "obj"},
    {"PICT"_os, kAny, "pct"}, {"PIT "_os, kAny, "pit"}, {"PPGM"_os, kAny, "ppm"},
    {"pZIP"_os, kAny, "zip"},
    {"RLE "_os, "GKON"_os, "rle"}, {"rsrc"_os, kAny, "rsc"}, {"SGI "_os, kAny, "sgi"},
    {"SIT!"_os, kAny, "sit"}, {"SITD"_os, kAny, "sit"}, {"STrk"_os, "STrk"_os, "8med"},
    {"STrk"_os, kAny, "mod"}, {"TARF"_os, kAny, "tar"}, {"TEXT"_os, "*MF*"_os, "mf"},
    {"TEXT"_os, "*TEX"_os, "tex"},
    {"TEXT"_os, "CWIE"_os, "r"}, {"TEXT"_os, "Fram"_os, "mif"}, {"TEXT"_os, "KAIU"_os, "uue"},
    {"TEXT"_os, "MBin"_os, "mcb"}, {"TEXT"_os, "McPL"_os, "pl"}, {"TEXT"_os, "MMCC"_os, "c"},
    {"TEXT"_os, "MOS!"_os, "htm"}, {"TEXT"_os, "MWEB"_os, "htm"}, {"TEXT"_os, "MWPS"_os, "pas"},
    {"TEXT"_os, "OMEG"_os, "m"},
    {"TEXT"_os, "OTEX"_os, "tex"}, {"TEXT"_os, "R*ch"_os, "hqx"}, {"TEXT"_os, "UnSh"_os, "sha"},
    {"XLS "_os, "XCEL"_os, "xls"}, {"XLS4"_os, "XCEL"_os, "xls"}, {"XLS5"_os, "XCEL"_os, "xls"},
    {"XLS8"_os, "XCEL"_os, "xls"}, {"XLM "_os, "XCEL"_os, "xlm"}, {"XLM4"_os, "XCEL"_os, "xlm"},
    {"XLC "_os, "XCEL"_os, "xlc"},
    {"XLC4"_os, "XCEL"_os, "xlc"}, {"XLC5"_os, "XCEL"_os, "xlc"}, {"sLS3"_os, "XCEL"_os, "xlt"},
    {"sLS4"_os, "XCEL"_os, "xlt"}, {"sLS5"_os, "XCEL"_os, "xlt"}, {"sLS8"_os, "XCEL"_os, "xlt"},
    {"XLA "_os, "XCEL"_os, "xla"}, {"XLA4"_os, "XCEL"_os, "xla"}, {"XLA5"_os, "XCEL"_os, "xla"},
    {"BINA"_os, "XCEL"_os, "xlw"},
    {"XLW "_os, "XCEL"_os, "xlw"}, {"XLL "_os, "XCEL"_os, "xll"}, {"TEXT"_os, "XCEL"_os, "csv"},
    {"XLBN"_os, "XCEL"_os, "wk3"}, {0, "XCEL"_os, "xls"}, {"TEXT"_os, "caro"_os, "pdf"},
    {"TEXT"_os, "uuUN"_os, "uue"}, {"TEXT"_os, "vgrd"_os, "ps"}, {"TEXT"_os, kAny, "txt"},
    {"TIFF"_os, kAny, "tif"},
    {"ULAW"_os, kAny, "au"}, {"VOC "_os, kAny, "voc"}, {"WAVE"_os, kAny, "wav"},
    {"TEXT"_os, "MSIE"_os, "htm"}, {"TEXT"_os, "MSWD"_os, "rtf"}, {"WDBN"_os, "MSWD"_os, "mcw"},
    {"W6BN"_os, "MSWD"_os, "doc"}, {"W8BN"_os, "MSWD"_os, "doc"}, {"W6TN"_os, "MSWD"_os, "dot"},
    {"W8TN"_os, "MSWD"_os, "dot"},
    {"MSWD"_os, kAny, "doc"}, {"PPSS"_os, "PPT3"_os, "pps"}, {"SLD3"_os, "PPT3"_os, "ppt"},
    {"SLD8"_os, "PPT3"_os, "ppt"}, {"PPOT"_os, "PPT3"_os, "pot"}, {0, "PPT3"_os, "pps"},
    {"WORD"_os, "MWII"_os, "mw"}, {"WORD"_os, kAny, "mw"}, {"WPD1"_os, kAny, "wpm"},
    {"WPGf"_os, kAny, "wpg"},
    {"WPPC"_os, "WPC3"_os, "wp5"}, {"WPPC"_os, kAny, "wp"}, {"XBM "_os, kAny, "xbm"},
    {"XDOC"_os, kAny, "qxd"}, {"XLW "_os, kAny, "xlw"}, {"XTMP"_os, kAny, "qxt"},
    {"XWDd"_os, kAny, "xwd"}, {"ZIP "_os, kAny, "zip"}, {"ZIVU"_os, "LZIV"_os, "z"},
    {"ZIVU"_os, "SITx"_os, "taz"},
    {"ZIVU"_os, kAny, "z"}, {"Zoo "_os, kAny, "zoo"},
};
static_assert(std::size(kExtensions) == 142);
}  // namespace

std::span<const ExtensionRow> ExtensionTable() { return kExtensions; }

int LookupExtension(OSType type, OSType creator, std::string* extension) {
    if (!extension) return 0;
    for (const ExtensionRow& row : kExtensions) {
        if (row.type == type && (row.creator == kAny || row.creator == creator)) {
            *extension = row.extension;
            return 1;
        }
    }
    return 0;
}

void AddExtension(std::string& name, OSType type, OSType creator) {
    if (!ExtensionOf(name).empty()) return;
    std::string ext;
    if (LookupExtension(type, creator, &ext) && !ext.empty()) name += "." + ext;
}

}  // namespace oxt
