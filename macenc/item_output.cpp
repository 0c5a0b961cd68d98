#include "macenc/item_output.h"

#include <cstring>

#include "engine/driver.h"
#include "engine/files.h"
#include "engine/host.h"
#include "engine/messages.h"
#include "engine/names.h"
#include "engine/output.h"
#include "engine/state.h"

namespace oxt::macenc {

std::string ItemFileName(std::string_view macRomanName, OSType type, OSType creator) {
    std::string name = SanitizeName(MacRomanToUtf8(macRomanName), false);
    if (CurrentHost().options().addExtension) AddExtension(name, type, creator);
    return name;
}

void OpenItemOutput(ExpansionContext& ctx, bool& createPending) {
    if (createPending) {
        createPending = false;
        if (int rc = ctx.output.Create(ctx.outSpec); rc != 0)
            throw ExpandFailure{msg::kExpandError, rc};
        ctx.outHandle = ctx.output.Handle();
        // A MIME stream says nothing of its item; the Macintosh encodings
        // give both forks' lengths, the type, the creator and the dates.
        if (ctx.itemType != 0 || ctx.itemCreator != 0 || ctx.itemModified != 0)
            ctx.output.Describe({ctx.itemDataLength, ctx.itemResourceLength, -1, -1, nullptr,
                                 ctx.itemModified, ctx.itemType, ctx.itemCreator});
    }
    // Written only through the descriptor of its creation: once closed, the
    // item is never opened by its name again.
    if (!ctx.output.IsOpen()) throw ExpandFailure{msg::kExpandError, err::kFailed};
}

void FailItemWrite(int rc) {
    if (rc == err::kDiskFull) FailWrite(rc);
    throw ExpandFailure{msg::kExpandError, rc};
}

void WriteItemBytes(ExpansionContext& ctx, std::size_t count) {
    if (count == 0) return;
    const int rc = WriteForkData(ctx.outHandle, count, ctx.outBuffer);
    if (rc != 0) FailItemWrite(rc);
}

void CloseItemOutput(ExpansionContext& ctx) {
    if (!ctx.output.IsOpen()) return;
    // Nothing decoded from bytes that left the input is kept: the failure
    // discards the open item.
    CheckInputWhole(ctx);
    // The last bytes written may still be on their way: a failure of theirs
    // is told as the failed write it is.
    if (int rc = FinishWrites(ctx.outHandle); rc != 0) FailItemWrite(rc);
    if (ctx.itemModified != 0) ctx.output.SetInfo(ctx.itemModified, 0);
    ctx.outHandle = 0;
    ctx.forkWritten = 0;
    if (int rc = ctx.output.Keep(); rc != 0) FailWrite(rc);
}

void DiscardItemOutput(ExpansionContext& ctx) {
    ctx.output.Discard();
    ctx.outHandle = 0;
    ctx.forkWritten = 0;
}

void DropOutput(ExpansionContext& ctx, std::size_t count) {
    if (count >= ctx.outFill) {
        ctx.outFill = 0;
        return;
    }
    std::memmove(ctx.outBuffer, ctx.outBuffer + count, ctx.outFill - count);
    ctx.outFill -= count;
}

ItemSteps::ItemSteps(ExpansionContext& ctx, void* state, DecodeStep decode, FlushStep flush)
    : ctx_(ctx) {
    ctx.decoderState = state;
    ctx.decodeStep = decode;
    ctx.refillStep = RefillInput;
    ctx.flushStep = flush;
}

ItemSteps::~ItemSteps() {
    if (ctx_.itemFlags & item::kConvertText) SetTextConversion(ctx_, false);
    ctx_.decoderState = nullptr;
    ctx_.decodeStep = nullptr;
    ctx_.refillStep = nullptr;
    ctx_.flushStep = nullptr;
}

}  // namespace oxt::macenc
