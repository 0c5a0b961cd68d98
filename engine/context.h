// The per-call record through which the driver and the handlers share the job
// buffers, the current item and the output state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/files.h"
#include "engine/input_map.h"
#include "engine/output_file.h"
#include "engine/types.h"

namespace oxt {

struct ExpansionContext;

// Decode step results.
namespace step {
constexpr int kNeedInput = 0;
constexpr int kOutputFull = 1;
constexpr int kEndOfItem = 2;
}  // namespace step

using DecodeStep = int (*)(ExpansionContext& ctx, bool& header);
using RefillStep = int (*)(ExpansionContext& ctx);
using FlushStep = void (*)(ExpansionContext& ctx, bool& createPending);

namespace item {
constexpr std::uint32_t kConvertText = 0x1;
}

// What the first bytes of an item whose text conversion is on said: the
// conversion applies to 8-bit text only, never to UTF-16 or to data with a
// NUL among its first bytes.
enum class TextCheck : std::uint8_t { kUndecided, kText, kNotText };

constexpr std::size_t kInBufferSize = 131072;
constexpr std::size_t kOutBufferSize = 163840;

struct ExpansionContext {
    // Input: the bytes the decoder reads, their count and the next
    // unconsumed byte. They are a view of the mapped file (inMap) when the
    // system maps it, else inStorage, which RefillInput reads into.
    const std::uint8_t* inBuffer = nullptr;
    std::size_t inEnd = 0;
    std::size_t inPos = 0;
    std::int64_t inConsumed = 0;     // input bytes the decoder consumed since the open
    FileHandle inHandle = 0;         // 0 when the handler opens the input itself
    std::int64_t inFileOffset = 0;   // file offset of inBuffer[0]
    std::int64_t inLength = 0;       // length of the input file
    std::string inName;              // input leaf name without folder and extension
    OSType inType = 0;
    OSType inCreator = 0;
    std::uint16_t inFinderFlags = 0;
    std::int64_t inDataLength = 0;
    std::int64_t inResourceLength = 0;
    std::size_t inAllocated = 0;     // size of inStorage, and the most a refill presents
    std::uint8_t* inStorage = nullptr;  // the job's input buffer; the archive readers read into it themselves
    InputMap inMap;
    bool inMapTried = false;         // whether the first refill tried to map the input

    // Output: the buffer, the part handlers may fill, and what waits in it.
    std::uint8_t* outBuffer = nullptr;
    std::size_t outCapacity = 0;     // halved while text conversion is on
    std::size_t outFill = 0;
    std::int64_t outProduced = 0;
    std::size_t outAllocated = 0;    // size of the output buffer
    FileSpec outSpec;                // the current output file
    OutputFile output;               // the single-stream decoders' item, while open
    FileHandle outHandle = 0;        // its descriptor
    std::int16_t forkState = 0;      // 1 data fork pending, 2 done
    std::int64_t forkWritten = 0;

    // The current item, as the format describes it.
    std::string itemName;
    OSType itemType = 0;
    OSType itemCreator = 0;
    std::uint16_t itemFinderFlags = 0;
    std::int64_t itemDataLength = 0;
    std::int64_t itemResourceLength = 0;
    MacTime itemCreated = 0;
    MacTime itemModified = 0;
    std::uint8_t itemScriptCode = 0;
    std::uint8_t itemMoreFlags = 0;
    std::uint32_t crc = 0;           // running CRC of the current fork

    FileSpec destSpec;               // destination folder of the job

    // Text conversion: the second half of the output buffer, and whether the
    // last byte converted was a CR (so a CR LF split across writes stays one
    // line end).
    std::uint8_t* convBuffer = nullptr;
    std::size_t convCapacity = 0;
    bool convLastWasCR = false;
    // Whether the item's bytes are 8-bit text, decided on its first bytes
    // (see TextCheck); `convFirstByte` keeps a first byte that could begin a
    // UTF-16 byte-order mark when it came alone.
    TextCheck convCheck = TextCheck::kUndecided;
    std::int16_t convFirstByte = -1;

    // The running handler's private state and its steps.
    void* decoderState = nullptr;
    DecodeStep decodeStep = nullptr;
    RefillStep refillStep = nullptr;
    FlushStep flushStep = nullptr;
    std::uint32_t itemFlags = 0;
};

// The context of the running driver call; null outside one.
ExpansionContext* CurrentContext();

}  // namespace oxt
