#include "macenc/mime.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/driver.h"
#include "engine/files.h"
#include "macenc/item_output.h"
#include "macenc/mime_message.h"
#include "macenc/sixbit.h"

namespace oxt {

namespace {
constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x41;

constexpr std::array<std::uint8_t, 256> MakeValueTable() {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kSkip;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[std::uint8_t(kAlphabet[i])] = std::uint8_t(i);
    t['='] = kEnd;
    return t;
}
constexpr auto kValue = MakeValueTable();

// The item that a MIME file describes: its length never limits the writing.
constexpr std::string_view kOutputName = "mime.out";
constexpr OSType kMimeCreator = MakeOSType('R', '*', 'c', 'h');
constexpr std::int64_t kUnlimited = 2147483647;
}  // namespace

namespace {
// The decoding a character at a time, which sets the rule for where a call
// stops: before a character, once the output is full. The block decoder
// below takes a block only when its bytes leave room free, and leaves the
// last few characters of a call to this loop.
Base64Step DecodeOneByOne(Base64Decoder& d, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out) {
    std::size_t i = 0, o = 0;
    unsigned pos = d.groupPos;
    unsigned prev = d.value;
    while (i < in.size() && o < out.size()) {
        const unsigned v = kValue[in[i++]];
        if (v == kEnd) {
            d.endSeen = true;
            break;
        }
        if (v == kSkip) continue;
        switch (pos) {
        case 0: break;
        case 1: out[o++] = std::uint8_t((prev << 2) | (v >> 4)); break;
        case 2: out[o++] = std::uint8_t(((prev & 0x0F) << 4) | (v >> 2)); break;
        default: out[o++] = std::uint8_t(((prev & 0x03) << 6) | v); break;
        }
        prev = v;
        pos = (pos + 1) & 3;
    }
    d.groupPos = std::uint8_t(pos);
    d.value = std::uint8_t(prev);
    return {i, o};
}

// The block decoder reads this many characters at a time.
constexpr std::size_t kBlockChars = 4096;
constexpr std::size_t kLastBlockChars = 64;
constexpr sixbit::CharTable kBlockTable =
    sixbit::MakeCharTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", '=');

// One value joined to the group, as DecodeOneByOne does; a byte completed
// goes to *dst. Returns the bytes stored (0 or 1).
inline std::size_t PutValue(unsigned& prev, unsigned& pos, unsigned v, std::uint8_t* dst) {
    std::size_t n = 1;
    switch (pos) {
    case 0: n = 0; break;
    case 1: *dst = std::uint8_t((prev << 2) | (v >> 4)); break;
    case 2: *dst = std::uint8_t(((prev & 0x0F) << 4) | (v >> 2)); break;
    default: *dst = std::uint8_t(((prev & 0x03) << 6) | v); break;
    }
    prev = v;
    pos = (pos + 1) & 3;
    return n;
}
}  // namespace

Base64Step DecodeBase64Chars(Base64Decoder& d, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out) {
    std::size_t i = 0, o = 0;
    alignas(64) std::uint8_t values[kBlockChars + sixbit::kValueSlack];
    // Near the output's end a block that does not fit is tried again an
    // eighth the size, and the last few characters go one by one.
    std::size_t block = kBlockChars;
    while (i < in.size() && o < out.size()) {
        const sixbit::Scan scan = sixbit::ScanValues(d.path, kBlockTable, in.data() + i,
                                                     std::min(in.size() - i, block), values);
        // Each value makes a byte except the first of a group.
        unsigned pos = d.groupPos, prev = d.value;
        const std::size_t firsts = (pos + scan.count + 3) / 4 - (pos != 0 ? 1 : 0);
        const std::size_t bytes = scan.count - firsts;
        // A block is taken when room is left after its bytes: the one-by-one
        // loop would then have taken all its characters and the "=" too.
        if (bytes >= out.size() - o) {
            if (block > kLastBlockChars) {
                block /= 8;
                continue;
            }
            const Base64Step rest = DecodeOneByOne(d, in.subspan(i), out.subspan(o));
            return {i + rest.consumed, o + rest.produced};
        }
        std::uint8_t* dst = out.data();
        std::size_t k = 0;
        // A group begun before the block, whole groups, a group left open.
        while (pos != 0 && k < scan.count) o += PutValue(prev, pos, values[k++], dst + o);
        const std::size_t whole = (scan.count - k) & ~std::size_t(3);
        if (whole > 0) {
            sixbit::PackGroups(d.path, values + k, whole, dst + o);
            o += whole / 4 * 3;
            k += whole;
            prev = values[k - 1];
        }
        while (k < scan.count) o += PutValue(prev, pos, values[k++], dst + o);
        d.groupPos = std::uint8_t(pos);
        d.value = std::uint8_t(prev);
        i += scan.scanned;
        if (scan.closed) {
            ++i;  // the "=" is taken
            d.endSeen = true;
            break;
        }
    }
    return {i, o};
}

namespace {
Base64Decoder& State(ExpansionContext& ctx) { return *static_cast<Base64Decoder*>(ctx.decoderState); }
}  // namespace

int DecodeMime(ExpansionContext& ctx, bool& header) {
    header = false;
    Base64Decoder& d = State(ctx);
    if (d.endSeen) return step::kEndOfItem;
    if (ctx.inPos >= ctx.inEnd)
        return ctx.inConsumed < ctx.inLength ? step::kNeedInput : step::kEndOfItem;
    if (ctx.outFill >= ctx.outCapacity) return step::kOutputFull;
    const Base64Step r = DecodeBase64Chars(d, {ctx.inBuffer + ctx.inPos, ctx.inEnd - ctx.inPos},
                                           {ctx.outBuffer + ctx.outFill, ctx.outCapacity - ctx.outFill});
    ctx.inPos += r.consumed;
    ctx.inConsumed += std::int64_t(r.consumed);
    ctx.outFill += r.produced;
    ctx.outProduced += std::int64_t(r.produced);
    if (d.endSeen) return step::kEndOfItem;
    return ctx.inPos < ctx.inEnd ? step::kOutputFull : step::kNeedInput;
}

void FlushMime(ExpansionContext& ctx, bool& createPending) {
    const Base64Decoder& d = State(ctx);
    if (ctx.outFill > 0 && ctx.forkState == macenc::kDataForkPending) {
        macenc::OpenItemOutput(ctx, createPending);
        macenc::WriteItemBytes(ctx, ctx.outFill);
        ctx.forkWritten += std::int64_t(ctx.outFill);
    }
    ctx.outFill = 0;
    if (d.endSeen || ctx.inConsumed >= ctx.inLength) {
        macenc::CloseItemOutput(ctx);
        ctx.forkState = macenc::kDataForkDone;
    }
}

int ExpandMime(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
               FormatCode) {
    // A saved mail message is read as the message it is.
    if (mail::LooksLikeMessage({ctx.inBuffer + ctx.inPos, ctx.inEnd - ctx.inPos}))
        return ExpandMimeMessage(input, destination, ctx);
    ctx.outSpec = destination;
    ctx.outSpec.path = JoinPath(destination.path, kOutputName);
    MakeUniqueName(ctx.outSpec);
    ctx.forkState = macenc::kDataForkPending;
    ctx.forkWritten = 0;

    ctx.itemName = kOutputName;
    ctx.itemType = "TEXT"_os;
    ctx.itemCreator = kMimeCreator;
    ctx.itemFinderFlags = 0;
    ctx.itemDataLength = kUnlimited;
    ctx.itemResourceLength = 0;
    ctx.itemCreated = ctx.itemModified = 0;

    Base64Decoder state;
    macenc::ItemSteps steps(ctx, &state, DecodeMime, FlushMime);
    const int nested = RunDecodeLoop(1, ctx);
    macenc::CloseItemOutput(ctx);
    return nested;
}

}  // namespace oxt
