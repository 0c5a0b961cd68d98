#include "macenc/mime.h"

#include <array>
#include <string_view>

#include "engine/driver.h"
#include "engine/files.h"
#include "macenc/item_output.h"
#include "macenc/mime_message.h"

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

Base64Step DecodeBase64Chars(Base64Decoder& d, std::span<const std::uint8_t> in,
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
