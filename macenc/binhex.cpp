#include "macenc/binhex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/driver.h"
#include "engine/files.h"
#include "engine/host.h"
#include "engine/identify.h"
#include "engine/messages.h"
#include "engine/output.h"
#include "engine/state.h"
#include "macenc/item_output.h"

namespace oxt {

namespace {
// The value of each character: 0 to 63 for the alphabet, kColon for the
// stream's end, kSkip for everything else (line ends, spaces, bytes above 127).
constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kColon = 0x41;
constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(kAlphabet.size() == 64);

constexpr std::array<std::uint8_t, 256> MakeCharTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kSkip;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[std::uint8_t(kAlphabet[i])] = std::uint8_t(i);
    t[':'] = kColon;
    return t;
}
constexpr auto kCharValue = MakeCharTable();

constexpr std::uint8_t kRunMarker = 0x90;
}  // namespace

BinHexStep DecodeBinHexChars(BinHexDecoder& d, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out) {
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.data();
    const std::size_t inEnd = in.size(), outEnd = out.size();
    std::size_t i = 0, o = 0;
    std::uint32_t bits = d.bits;
    unsigned pos = d.groupPos;
    bool run = d.runPending;
    std::uint8_t last = d.lastByte;

    // The run-length expansion of one decoded byte.
    auto expand = [&](std::uint8_t b) {
        if (run) {
            run = false;
            if (b == 0) {
                dst[o++] = kRunMarker;
                last = kRunMarker;
            } else if (b > 1) {
                std::memset(dst + o, last, std::size_t(b) - 1);
                o += std::size_t(b) - 1;
            }
        } else if (b == kRunMarker) {
            run = true;
        } else {
            dst[o++] = b;
            last = b;
        }
    };

    while (i < inEnd && outEnd - o >= kBinHexOutputMargin) {
        // Whole groups of four alphabet characters whose three bytes hold no
        // run marker go straight to the output.
        while (pos == 0 && !run && inEnd - i >= 4 && outEnd - o >= kBinHexOutputMargin) {
            const std::uint8_t a = kCharValue[src[i]], b = kCharValue[src[i + 1]],
                               c = kCharValue[src[i + 2]], e = kCharValue[src[i + 3]];
            if ((a | b | c | e) & 0xC0) break;
            const std::uint32_t w = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                    (std::uint32_t(c) << 6) | e;
            const std::uint8_t x = std::uint8_t(w >> 16), y = std::uint8_t(w >> 8),
                               z = std::uint8_t(w);
            if (x == kRunMarker || y == kRunMarker || z == kRunMarker) break;
            dst[o] = x;
            dst[o + 1] = y;
            dst[o + 2] = z;
            o += 3;
            i += 4;
            last = z;
        }
        if (i >= inEnd || outEnd - o < kBinHexOutputMargin) break;

        // One character at a time: a byte is passed on as soon as its bits
        // are complete, so a stream ending inside a group keeps what it has.
        const std::uint8_t v = kCharValue[src[i]];
        if (v == kColon) {
            d.endSeen = true;
            break;
        }
        ++i;
        if (v == kSkip) continue;
        switch (pos) {
        case 0:
            bits = v;
            pos = 1;
            break;
        case 1:
            expand(std::uint8_t((bits << 2) | (v >> 4)));
            bits = v & 0x0F;
            pos = 2;
            break;
        case 2:
            expand(std::uint8_t((bits << 4) | (v >> 2)));
            bits = v & 0x03;
            pos = 3;
            break;
        default:
            expand(std::uint8_t((bits << 6) | v));
            bits = 0;
            pos = 0;
            break;
        }
    }
    d.bits = bits;
    d.groupPos = std::uint8_t(pos);
    d.runPending = run;
    d.lastByte = last;
    return {i, o};
}

namespace {
struct BinHexState {
    BinHexDecoder core;
    std::int64_t itemEnd = 0;   // decoded bytes up to the end of the data fork's CRC
    bool finished = false;      // the item ended: its CRC decoded, a colon, or no input left
    bool damaged = false;       // the data fork's CRC did not match
};

BinHexState& State(ExpansionContext& ctx) { return *static_cast<BinHexState*>(ctx.decoderState); }

// Decodes the unread input into the free part of the output buffer.
void DecodeInto(ExpansionContext& ctx, BinHexDecoder& core) {
    if (ctx.outFill >= ctx.outCapacity) return;
    const BinHexStep r =
        DecodeBinHexChars(core, {ctx.inBuffer + ctx.inPos, ctx.inEnd - ctx.inPos},
                          {ctx.outBuffer + ctx.outFill, ctx.outCapacity - ctx.outFill});
    ctx.inPos += r.consumed;
    ctx.inConsumed += std::int64_t(r.consumed);
    ctx.outFill += r.produced;
    ctx.outProduced += std::int64_t(r.produced);
}

// The header: name length n (1 to 63), name, version, type, creator, Finder
// flags, data and resource fork lengths, then the CRC of those n + 20 bytes.
constexpr std::size_t kHeaderFixed = 22;
}  // namespace

int DecodeBinHex(ExpansionContext& ctx, bool& header) {
    // The handler decoded the header before the loop started.
    header = false;
    BinHexState& s = State(ctx);
    if (!s.finished) {
        if (ctx.outProduced >= s.itemEnd || s.core.endSeen) {
            s.finished = true;
        } else if (ctx.inPos >= ctx.inEnd) {
            if (ctx.inConsumed < ctx.inLength) return step::kNeedInput;
            s.finished = true;
        }
    }
    if (s.finished) return step::kEndOfItem;
    if (ctx.outFill >= ctx.outCapacity || ctx.outCapacity - ctx.outFill < kBinHexOutputMargin)
        return step::kOutputFull;

    DecodeInto(ctx, s.core);
    if (ctx.outProduced >= s.itemEnd || s.core.endSeen) {
        s.finished = true;
        return step::kEndOfItem;
    }
    return ctx.inPos < ctx.inEnd ? step::kOutputFull : step::kNeedInput;
}

void FlushBinHex(ExpansionContext& ctx, bool& createPending) {
    BinHexState& s = State(ctx);
    if (ctx.forkState == macenc::kDataForkPending && ctx.outFill > 0) {
        std::size_t taken = 0;
        const std::int64_t missing = ctx.itemDataLength - ctx.forkWritten;
        if (missing > 0) {
            macenc::OpenItemOutput(ctx, createPending);
            const std::size_t n =
                std::size_t(std::min<std::int64_t>(std::int64_t(ctx.outFill), missing));
            macenc::WriteItemBytes(ctx, n);
            ctx.crc = UpdateCrc16Xmodem({ctx.outBuffer, n}, std::uint16_t(ctx.crc));
            ctx.forkWritten += std::int64_t(n);
            taken = n;
        }
        // The CRC's two bytes may come with a later block than the fork's
        // last byte; the fork is closed once both are here.
        if (ctx.forkWritten >= ctx.itemDataLength && ctx.outFill - taken >= 2) {
            if (ReadBE16(ctx.outBuffer + taken) != std::uint16_t(ctx.crc)) {
                s.damaged = true;
                SetMessageParams(ctx.inName);
                ShowAlert(IconId::Caution, msg::kDataForkDamaged, 0);
            }
            macenc::CloseItemOutput(ctx);
            ctx.forkState = macenc::kDataForkDone;
            taken += 2;
        }
        macenc::DropOutput(ctx, taken);
    } else if (ctx.forkState == macenc::kDataForkDone) {
        // The resource fork is not written.
        ctx.outFill = 0;
    }
    // An item cut short stays open: the handler removes it as a failed item.
}

int ExpandBinHex(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                 FormatCode) {
    std::size_t start = 0;
    if (ctx.inPos != 0 || IsBinHex({ctx.inBuffer, ctx.inEnd}, &start) == 0)
        throw ExpandFailure{msg::kDamaged, 0};
    ctx.inPos = start;
    ctx.inConsumed = std::int64_t(start);
    ctx.crc = 0;
    ctx.outSpec = destination;
    ctx.forkState = macenc::kDataForkPending;
    ctx.forkWritten = 0;

    BinHexState state;
    macenc::ItemSteps steps(ctx, &state, DecodeBinHex, FlushBinHex);

    // Decode the header and a first part of the data fork, no more than the
    // half of the output buffer that text conversion would leave.
    ctx.outCapacity = ctx.outAllocated / 2;
    DecodeInto(ctx, state.core);
    ctx.outCapacity = ctx.outAllocated;

    const std::uint8_t* h = ctx.outBuffer;
    const std::size_t nameLength = ctx.outFill > 0 ? h[0] : 0;
    if (nameLength < 1 || nameLength > 63) throw ExpandFailure{msg::kDamaged, 0};
    const std::size_t headerLength = nameLength + kHeaderFixed;
    if (ctx.outFill < headerLength) throw ExpandFailure{msg::kDamaged, 0};
    const std::uint8_t* f = h + 1 + nameLength + 1;  // past the name and the version
    if (UpdateCrc16Xmodem({h, headerLength - 2}, 0) != ReadBE16(f + 18))
        throw ExpandFailure{msg::kDamaged, 0};

    ctx.itemName.assign(reinterpret_cast<const char*>(h + 1), nameLength);
    ctx.itemType = ReadBE32(f);
    ctx.itemCreator = ReadBE32(f + 4);
    ctx.itemFinderFlags = ReadBE16(f + 8);
    ctx.itemDataLength = ReadBE32(f + 10);
    ctx.itemResourceLength = ReadBE32(f + 14);
    ctx.itemCreated = ctx.itemModified = 0;
    if (ctx.itemDataLength == 0) {
        SetMessageParams(input.path);
        ShowAlert(IconId::Caution, msg::kEmptyDataFork, 0);
        return -1;
    }
    state.itemEnd = std::int64_t(headerLength) + ctx.itemDataLength + 2;

    const std::string fileName = macenc::ItemFileName(ctx.itemName, ctx.itemType, ctx.itemCreator);
    ctx.outSpec.path = JoinPath(destination.path, fileName);
    MakeUniqueName(ctx.outSpec);
    macenc::DropOutput(ctx, headerLength);

    // The text test looks at decoded data fork bytes, not at the characters
    // that encode them.
    if (CurrentHost().options().convertText) {
        const std::size_t sample =
            std::size_t(std::min<std::int64_t>(std::int64_t(ctx.outFill), ctx.itemDataLength));
        if (IsTextItem(fileName, ctx.itemType, {ctx.outBuffer, sample}, 1))
            SetTextConversion(ctx, true);
    }
    const int nested = RunDecodeLoop(1, ctx);
    if (ctx.forkState != macenc::kDataForkDone) {
        // The stream ended inside the data fork or before its CRC: what was
        // decoded is not the file, and goes as a failed item does.
        macenc::DiscardItemOutput(ctx);
        SetMessageParams(fileName);
        throw ExpandFailure{msg::kDamaged, 0};
    }
    // A damaged data fork was reported and is kept; the input is then not
    // counted as expanded, so it is never deleted as an original.
    if (state.damaged) return -1;
    return nested;
}

}  // namespace oxt
