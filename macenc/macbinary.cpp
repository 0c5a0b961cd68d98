#include "macenc/macbinary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/driver.h"
#include "engine/files.h"
#include "engine/host.h"
#include "engine/messages.h"
#include "engine/output.h"
#include "engine/state.h"
#include "macenc/item_output.h"

namespace oxt {

std::array<std::uint8_t, macbin::kHeaderSize> MakeMacBinaryHeader(
    std::string_view macRomanName, OSType type, OSType creator, std::uint16_t finderFlags,
    std::uint16_t iconV, std::uint16_t iconH, std::uint32_t dataLength, std::uint32_t rsrcLength,
    MacTime created, MacTime modified) {
    using namespace macbin;
    std::array<std::uint8_t, kHeaderSize> h{};
    const std::size_t n = std::min(macRomanName.size(), kMaxName);
    h[kNameLength] = std::uint8_t(n);
    std::memcpy(&h[kName], macRomanName.data(), n);
    WriteBE32(&h[kType], type);
    WriteBE32(&h[kCreator], creator);
    h[kFlagsHigh] = std::uint8_t(finderFlags >> 8);
    h[kFlagsLow] = std::uint8_t(finderFlags);
    WriteBE16(&h[kIconV], iconV);
    WriteBE16(&h[kIconH], iconH);
    WriteBE32(&h[kDataLength], dataLength);
    WriteBE32(&h[kRsrcLength], rsrcLength);
    WriteBE32(&h[kCreated], created);
    WriteBE32(&h[kModified], modified);
    h[kWriterVersion] = kVersion2;
    h[kReaderVersion] = kVersion2;
    // A MacBinary II reader checks this CRC; it also lets a reader tell the
    // header from MacBinary I, so names of 32 bytes and more are recognised.
    WriteBE16(&h[kCrc], UpdateCrc16Xmodem(std::span(h).first(kCrc), 0));
    return h;
}

int WriteMacBinaryHeader(FileHandle handle, std::string_view macRomanName, OSType type,
                         OSType creator, std::uint16_t finderFlags, std::uint16_t iconV,
                         std::uint16_t iconH, std::uint32_t dataLength, std::uint32_t rsrcLength,
                         MacTime created, MacTime modified) {
    const auto header = MakeMacBinaryHeader(macRomanName, type, creator, finderFlags, iconV, iconH,
                                            dataLength, rsrcLength, created, modified);
    if (int rc = SeekFile(handle, 0, 0); rc != 0) return rc;
    std::int64_t count = std::int64_t(header.size());
    return WriteBytes(handle, count, header.data());
}

namespace {
struct MacBinaryState {
    bool itemComplete = false;  // every data fork byte has been copied
    bool copyDirect = false;    // the rest of the fork may be copied file to file
};

MacBinaryState& State(ExpansionContext& ctx) {
    return *static_cast<MacBinaryState*>(ctx.decoderState);
}

// The data fork is a byte range of the input, written unchanged: once the
// buffered bytes are written, the rest goes from file to file, copied by the
// system where that pays (SystemCopyPays), else written straight from the
// mapped input or, for a file that is read, through one large buffer; a
// chunk at a time, with the progress (and the user's Stop) between chunks, as
// the reads of the ordinary path would give them.
constexpr std::int64_t kCopyChunk = std::int64_t(8) << 20;
constexpr std::size_t kCopyBuffer = std::size_t(4) << 20;

[[noreturn]] void FailRead(std::string reason = LastSystemReason()) {
    SetMessageParams(Engine().messageParams[0], std::move(reason));
    throw ExpandFailure{msg::kReadError, err::kIoError};
}

// Copies `count` bytes (at most kCopyBuffer) from the input's position to
// the output's through `buffer`; fewer only when the input ended early.
// Failures are reported as the ordinary path reports them.
std::int64_t CopyThroughBuffer(ExpansionContext& ctx, std::uint8_t* buffer, std::int64_t count) {
    const int rc = ReadBytes(ctx.inHandle, count, buffer);
    if (rc == -1) FailRead();
    std::int64_t written = count;
    if (const int wrc = WriteBytes(ctx.outHandle, written, buffer); wrc != 0) macenc::FailItemWrite(wrc);
    return count;
}

// The same from the mapped input: the bytes are written from the file's own
// pages, a window's part at a time, with no copy into a buffer first.
std::int64_t CopyFromMap(ExpansionContext& ctx, std::int64_t position, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const std::uint8_t* data = nullptr;
        std::size_t got = 0;
        if (!ctx.inMap.ViewSome(position + done, std::size_t(count - done), data, got))
            FailRead(std::strerror(errno));
        if (got == 0) break;  // the file ends here
        ctx.inMap.Populate(data, got);
        std::int64_t written = std::int64_t(got);
        if (const int wrc = WriteBytes(ctx.outHandle, written, data); wrc != 0) {
            // The system cannot write from pages past the end of a file
            // that was shortened meanwhile: that is the input's failure.
            CheckInputWhole(ctx);
            macenc::FailItemWrite(wrc);
        }
        done += std::int64_t(got);
    }
    return done;
}

// Copies what is left of the data fork and closes the item; true when it is
// whole. False when the copy stopped short (the system would not copy, or
// the input ended early): what was copied counts as read and written, and
// the ordinary path takes the rest (and reports any failure).
bool CopyRestDirect(ExpansionContext& ctx, MacBinaryState& s) {
    s.copyDirect = false;  // tried once, whatever comes of it
    if (!ctx.output.IsOpen() || !IsRegularFile(ctx.outHandle)) return false;
    // The rest starts where the bytes read so far end; a file that is read
    // (not mapped) must stand there.
    std::int64_t position = ctx.inFileOffset + std::int64_t(ctx.inEnd);
    const bool mapped = ctx.inMap.IsOpen();
    std::int64_t at = 0;
    if (!mapped && (GetFilePosition(ctx.inHandle, at) != 0 || at != position)) return false;
    bool inSystem = SystemCopyPays(position, ctx.outHandle);
    std::unique_ptr<std::uint8_t[]> buffer;
    const bool reportsProgress = CurrentContext() && ctx.inHandle == CurrentContext()->inHandle;
    bool whole = true;
    while (whole && ctx.outProduced < ctx.itemDataLength) {
        if (!inSystem && !mapped && !buffer) {
            buffer.reset(new (std::nothrow) std::uint8_t[kCopyBuffer]);
            if (!buffer) return false;
        }
        const std::int64_t want = std::min(inSystem ? kCopyChunk : std::int64_t(kCopyBuffer),
                                           ctx.itemDataLength - ctx.outProduced);
        std::int64_t count = want;
        const bool bySystem = inSystem;
        if (bySystem) {
            const int rc = CopyFileBytes(ctx.inHandle, position, ctx.outHandle, count);
            // A system that will not copy leaves the rest to the buffer.
            if (rc == -1) inSystem = false;
            whole = rc != err::kEndOfFile;
        } else {
            count = mapped ? CopyFromMap(ctx, position, want) : CopyThroughBuffer(ctx, buffer.get(), want);
            whole = count == want;
        }
        position += count;
        ctx.inConsumed += count;
        ctx.outProduced += count;
        ctx.forkWritten += count;
        // The input goes on after the copied bytes, as if they had been read.
        ctx.inFileOffset = position;
        ctx.inPos = ctx.inEnd = 0;
        if (bySystem && SeekFile(ctx.inHandle, 0, position) != 0) FailRead();
        if (reportsProgress && count > 0) ProgressAdvance(count);
    }
    if (!whole) return false;
    macenc::CloseItemOutput(ctx);
    ctx.forkState = macenc::kDataForkDone;
    s.itemComplete = true;
    return true;
}
}  // namespace

int DecodeMacBinary(ExpansionContext& ctx, bool&) {
    MacBinaryState& s = State(ctx);
    if (s.itemComplete) return step::kEndOfItem;
    if (ctx.inPos >= ctx.inEnd && s.copyDirect) {
        // The buffered bytes are written first (the first flush also makes
        // the file and tells what the item is); then the rest is copied.
        if (ctx.outFill > 0) return step::kOutputFull;
        if (ctx.forkState == macenc::kDataForkPending && CopyRestDirect(ctx, s))
            return step::kEndOfItem;
    }
    if (ctx.inPos >= ctx.inEnd) {
        // The header promised more data fork than the file holds.
        if (ctx.inConsumed >= ctx.inLength) throw ExpandFailure{msg::kExpandError, err::kEndOfFile};
        return step::kNeedInput;
    }
    if (ctx.outFill >= ctx.outCapacity) return step::kOutputFull;

    // Only data fork bytes are copied: the padding and the resource fork that
    // follow it in the same block never reach the output.
    const std::int64_t missing = ctx.itemDataLength - ctx.outProduced;
    const std::size_t n = std::size_t(std::min<std::int64_t>(
        missing, std::int64_t(std::min(ctx.inEnd - ctx.inPos, ctx.outCapacity - ctx.outFill))));
    std::memcpy(ctx.outBuffer + ctx.outFill, ctx.inBuffer + ctx.inPos, n);
    ctx.inPos += n;
    ctx.inConsumed += std::int64_t(n);
    ctx.outFill += n;
    ctx.outProduced += std::int64_t(n);

    if (ctx.outProduced >= ctx.itemDataLength) {
        s.itemComplete = true;
        return step::kEndOfItem;
    }
    // With the buffer used up, a fork that may be copied file to file is
    // flushed first, in place of reading on.
    return ctx.inPos < ctx.inEnd || s.copyDirect ? step::kOutputFull : step::kNeedInput;
}

void FlushMacBinary(ExpansionContext& ctx, bool& createPending) {
    if (ctx.outFill == 0) return;
    if (ctx.forkState != macenc::kDataForkPending) {
        ctx.outFill = 0;
        return;
    }
    macenc::OpenItemOutput(ctx, createPending);
    const std::size_t n = std::size_t(
        std::min<std::int64_t>(std::int64_t(ctx.outFill), ctx.itemDataLength - ctx.forkWritten));
    macenc::WriteItemBytes(ctx, n);
    ctx.forkWritten += std::int64_t(n);
    if (ctx.forkWritten >= ctx.itemDataLength) {
        macenc::CloseItemOutput(ctx);
        ctx.forkState = macenc::kDataForkDone;
    }
    macenc::DropOutput(ctx, n);
}

int ExpandMacBinary(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                    FormatCode) {
    using namespace macbin;
    if (ctx.inEnd < ctx.inPos + kHeaderSize) throw ExpandFailure{msg::kDamaged, 0};
    const std::uint8_t* h = ctx.inBuffer + ctx.inPos;
    const std::size_t nameLength = h[kNameLength];
    if (nameLength < 1 || nameLength > kMaxName) throw ExpandFailure{msg::kDamaged, 0};

    ctx.itemName.assign(reinterpret_cast<const char*>(h + kName), nameLength);
    ctx.itemType = ReadBE32(h + kType);
    ctx.itemCreator = ReadBE32(h + kCreator);
    ctx.itemFinderFlags = std::uint16_t((h[kFlagsHigh] << 8) | h[kFlagsLow]);
    ctx.itemDataLength = ReadBE32(h + kDataLength);
    ctx.itemResourceLength = ReadBE32(h + kRsrcLength);
    ctx.itemCreated = ReadBE32(h + kCreated);
    ctx.itemModified = ReadBE32(h + kModified);
    ctx.itemScriptCode = h[kScript];
    ctx.itemMoreFlags = h[kMoreFlags];

    ctx.outSpec = destination;
    if (ctx.itemDataLength == 0) {
        SetMessageParams(input.path);
        ShowAlert(IconId::Caution, msg::kEmptyDataFork, 0);
        return -1;
    }
    const std::string fileName =
        macenc::ItemFileName(ctx.itemName, ctx.itemType, ctx.itemCreator);
    ctx.outSpec.path = JoinPath(destination.path, fileName);
    MakeUniqueName(ctx.outSpec);
    ctx.forkState = macenc::kDataForkPending;
    ctx.forkWritten = 0;

    ctx.inPos += kHeaderSize;
    ctx.inConsumed += std::int64_t(kHeaderSize);
    // A file cut short inside its data fork is refused before anything is
    // written.
    if (ctx.itemDataLength > ctx.inLength - ctx.inConsumed)
        throw ExpandFailure{msg::kExpandError, err::kEndOfFile};

    MacBinaryState state;
    macenc::ItemSteps steps(ctx, &state, DecodeMacBinary, FlushMacBinary);
    if (CurrentHost().options().convertText) {
        const std::size_t sample = std::size_t(std::min<std::int64_t>(
            std::int64_t(ctx.inEnd - ctx.inPos), ctx.itemDataLength));
        if (IsTextItem(fileName, ctx.itemType, {ctx.inBuffer + ctx.inPos, sample}, 1))
            SetTextConversion(ctx, true);
    }
    // Converted text passes through the fork writer; anything else read
    // from a regular file may be copied file to file.
    state.copyDirect = !(ctx.itemFlags & item::kConvertText) && ctx.inHandle != 0 &&
                         IsRegularFile(ctx.inHandle);
    return RunDecodeLoop(1, ctx);
}

}  // namespace oxt
