// What the three single-stream decoders share for the one file each writes:
// its name, its creation at the first flush, its writes and its closing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/context.h"
#include "engine/types.h"

namespace oxt::macenc {

// Fork states of the item being written.
constexpr std::int16_t kDataForkPending = 1;
constexpr std::int16_t kDataForkDone = 2;

// The file name for an item named in Mac Roman: UTF-8, without the characters
// a file name cannot hold, with an extension from type and creator when the
// user wants one and the name has none.
std::string ItemFileName(std::string_view macRomanName, OSType type, OSType creator);

// Creates the output file on the first flush (when `createPending` is set);
// until it is closed it is the engine's open output, so that a failure
// removes it. Throws 61216 when the create fails.
void OpenItemOutput(ExpansionContext& ctx, bool& createPending);

// Writes the first `count` bytes of the output buffer through the fork
// writer. A full disk says so; any other failed write is 61216.
void WriteItemBytes(ExpansionContext& ctx, std::size_t count);
// Reports a failed write of the item as WriteItemBytes does: a full disk
// with its own message, anything else as an error expanding.
[[noreturn]] void FailItemWrite(int rc);

// Closes the output file, which stays, with the item's modification time.
void CloseItemOutput(ExpansionContext& ctx);
// Closes the output file and removes it, as a failed item is.
void DiscardItemOutput(ExpansionContext& ctx);

// Drops the first `count` bytes of the output buffer.
void DropOutput(ExpansionContext& ctx, std::size_t count);

// Installs a handler's steps and state for one item and takes them down again
// however the handler leaves, text conversion included.
class ItemSteps {
public:
    ItemSteps(ExpansionContext& ctx, void* state, DecodeStep decode, FlushStep flush);
    ~ItemSteps();
    ItemSteps(const ItemSteps&) = delete;
    ItemSteps& operator=(const ItemSteps&) = delete;

private:
    ExpansionContext& ctx_;
};

}  // namespace oxt::macenc
