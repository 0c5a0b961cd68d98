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
#include "macenc/sixbit.h"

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

namespace {
// The decoding a character at a time, which sets the rule for where a call
// stops: before a character, once fewer than the margin's bytes are free.
// The block decoder below takes a block only when it ends with the margin
// still free, and leaves the last few characters of a call to this loop.
BinHexStep DecodeOneByOne(BinHexDecoder& d, std::span<const std::uint8_t> in,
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
        // A byte is passed on as soon as its bits are complete, so a stream
        // ending inside a group keeps what it has.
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

// The block decoder reads this many characters at a time: their values,
// then the bytes they carry, stay in the first-level cache.
constexpr std::size_t kBlockChars = 4096;
constexpr std::size_t kLastBlockChars = 64;
constexpr sixbit::CharTable kBlockTable = sixbit::MakeCharTable(kAlphabet, ':');

// One value joined to the group begun in bits and pos, as DecodeOneByOne
// does; a byte completed goes to *raw. Returns the bytes stored (0 or 1).
inline std::size_t PutValue(std::uint32_t& bits, unsigned& pos, std::uint8_t v, std::uint8_t* raw) {
    switch (pos) {
    case 0:
        bits = v;
        pos = 1;
        return 0;
    case 1:
        *raw = std::uint8_t((bits << 2) | (v >> 4));
        bits = v & 0x0F;
        pos = 2;
        return 1;
    case 2:
        *raw = std::uint8_t((bits << 4) | (v >> 2));
        bits = v & 0x03;
        pos = 3;
        return 1;
    default:
        *raw = std::uint8_t((bits << 6) | v);
        bits = 0;
        pos = 0;
        return 1;
    }
}

// The run-length expansion of a block's bytes into dst from o, the bytes
// between runs (escaped markers among them) copied in one go. Returns false
// as soon as a step would leave fewer than the margin's bytes of dst free,
// writing nothing of that step: the caller then decodes the block again.
bool ExpandRuns(BinHexDecoder& d, const std::uint8_t* raw, std::size_t n, std::uint8_t* dst,
                std::size_t& o, std::size_t outEnd) {
    std::size_t k = 0;
    while (k < n) {
        if (d.runPending) {
            // The count byte of a marker, perhaps from an earlier block.
            const std::uint8_t count = raw[k++];
            d.runPending = false;
            if (count == 0) {
                if (outEnd - o < kBinHexOutputMargin + 1) return false;
                dst[o++] = kRunMarker;
                d.lastByte = kRunMarker;
            } else if (count > 1) {
                if (outEnd - o < kBinHexOutputMargin + count - 1) return false;
                std::memset(dst + o, d.lastByte, std::size_t(count) - 1);
                o += std::size_t(count) - 1;
            }
            continue;
        }
        // The bytes up to the next run, with the margin left free.
        const std::size_t room = outEnd - o - kBinHexOutputMargin;
        const sixbit::Copied c = sixbit::CopyLiteral(d.path, raw + k, n - k, kRunMarker, dst + o, room);
        if (c.given > room) return false;
        if (c.given > 0) {
            o += c.given;
            d.lastByte = dst[o - 1];
        }
        k += c.taken;
        if (k < n) {
            d.runPending = true;
            ++k;
        }
    }
    return true;
}
}  // namespace

BinHexStep DecodeBinHexChars(BinHexDecoder& d, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out) {
    const std::size_t inEnd = in.size(), outEnd = out.size();
    std::size_t i = 0, o = 0;
    alignas(64) std::uint8_t values[kBlockChars + sixbit::kValueSlack];
    alignas(64) std::uint8_t raw[kBlockChars / 4 * 3 + 16];
    // A block is taken when the margin is still free after its bytes: the
    // one-by-one loop would then have taken all its characters too, since
    // the free room only shrinks. Near the output's end a block that does
    // not fit is tried again a quarter the size, and the last few
    // characters go one by one.
    std::size_t block = kBlockChars;
    while (i < inEnd && outEnd - o >= kBinHexOutputMargin) {
        const BinHexDecoder before = d;
        const std::size_t oBefore = o;
        const sixbit::Scan scan = sixbit::ScanValues(d.path, kBlockTable, in.data() + i,
                                                     std::min(inEnd - i, block), values);
        std::uint32_t bits = d.bits;
        unsigned pos = d.groupPos;
        std::size_t k = 0, r = 0;
        // A group begun before the block, whole groups, a group left open.
        while (pos != 0 && k < scan.count) r += PutValue(bits, pos, values[k++], raw + r);
        const std::size_t whole = (scan.count - k) & ~std::size_t(3);
        sixbit::PackGroups(d.path, values + k, whole, raw + r);
        r += whole / 4 * 3;
        k += whole;
        while (k < scan.count) r += PutValue(bits, pos, values[k++], raw + r);

        if (!ExpandRuns(d, raw, r, out.data(), o, outEnd)) {
            d = before;
            o = oBefore;
            if (block > kLastBlockChars) {
                block /= 4;
                continue;
            }
            const BinHexStep rest = DecodeOneByOne(d, in.subspan(i), out.subspan(oBefore));
            return {i + rest.consumed, oBefore + rest.produced};
        }
        d.bits = bits;
        d.groupPos = std::uint8_t(pos);
        i += scan.scanned;
        if (scan.closed) {
            d.endSeen = true;
            break;
        }
    }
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
