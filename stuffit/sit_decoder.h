// Decoding of one fork of a StuffIt file entry: stored forks, which are
// copied, and forks compressed by method 13 (LZ77 whose literals, lengths and
// distances are Huffman coded with transmitted or predefined trees). The
// decoder produces the fork's bytes into a circular window, writes each full
// window through its write operation and computes their CRC-16/ARC.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/files.h"
#include "engine/tracked_alloc.h"
#include "stuffit/sit_trees.h"

namespace oxt::sit {

// Fork method values.
constexpr std::uint8_t kMethodStored = 0;
constexpr std::uint8_t kMethod13 = 13;

// A match reaches at most 65536 bytes back, so the window must hold that much.
constexpr std::size_t kMinWindowSize = 65536;

// Writes produced bytes; failures are thrown by the operation itself.
using WriteOp = void (*)(void* context, const std::uint8_t* data, std::size_t count);

// The lookup tables of the trees a fork sends; one block per decoder.
struct TransmittedTrees {
    LiteralTable first;
    LiteralTable second;
    DistanceTable distance;
    // The fast loop's variants of the first and second tables, with pairs
    // of literals (see BuildLiteralPairTable).
    LiteralTable firstPairs;
    LiteralTable secondPairs;
};

struct StuffItDecoder {
    // Input: the context's input buffer lent by the archive reader, holding
    // the archive bytes from `bufferOffset` on.
    std::uint8_t* input = nullptr;
    std::size_t inputCapacity = 0;
    std::size_t inputLimit = 0;       // valid bytes in the buffer
    std::size_t inputPos = 0;         // next byte to take
    std::size_t forkLimit = 0;        // buffer index where the current fork's bytes end
    std::int64_t bufferOffset = 0;    // archive offset of input[0]
    std::int64_t spanEnd = 0;         // archive offset where the entry's bytes to read end
    std::int64_t forkEnd = 0;         // archive offset just past the fork's compressed bytes
    std::int64_t reportedOffset = 0;  // archive offset up to which progress was advanced
    std::int64_t filePosition = -1;   // where the archive file is positioned, -1 unknown
    FileHandle archive = 0;           // 0: the buffer holds all there is
    // A decoder working ahead of the reader, on a thread of its own, reads
    // the archive's descriptor at offsets (leaving its position alone) and
    // neither reports progress nor asks about Stop; it ends with
    // DecodeCancelled once `cancel` is set. -1 for the job's own decoder.
    int archiveFd = -1;
    const std::atomic<bool>* cancel = nullptr;
    int readErrno = 0;                // the system's error of a failed read there

    // Bits not used yet, lowest first; `padBytes` zero bytes were appended
    // after the fork's bytes ran out, so fewer than 8 * padBytes bits left
    // means the decoder took bits the fork does not have.
    std::uint64_t bitBuffer = 0;
    unsigned bitCount = 0;
    unsigned padBytes = 0;

    // Output: the context's output buffer lent by the archive reader.
    std::uint8_t* window = nullptr;
    std::size_t windowSize = 0;
    std::size_t windowPos = 0;  // next byte to produce; bytes waiting to be written
    std::uint16_t crc = 0;      // CRC-16/ARC of the fork's bytes written so far
    WriteOp write = nullptr;
    void* writeContext = nullptr;

    TrackedBuffer transmittedBlock;
    TransmittedTrees* transmitted = nullptr;
    const std::uint32_t* codeLength = nullptr;
};

// Thrown on a decoder working ahead whose work is no longer wanted.
struct DecodeCancelled {};

// How a fork's decoding ended.
struct ForkResult {
    std::uint16_t crc = 0;
    std::uint64_t produced = 0;
    // The fork could not be decoded to its end: its bytes ran out, its block
    // header names no tree set, its code lengths are not a usable code, or
    // its bits lead to no symbol.
    bool damaged = false;
};

// Lends the decoder its buffers and loads the predefined trees. 0, or -1
// when the window is too small or the memory for the trees is missing.
int CreateStuffItDecoder(StuffItDecoder& d, std::span<std::uint8_t> input,
                         std::span<std::uint8_t> window, WriteOp write, void* writeContext);
void FreeStuffItDecoder(StuffItDecoder& d);

// Reads the archive bytes [start, end) through the input buffer from now on;
// nothing is read before the first fork needs it.
void StartEntryInput(StuffItDecoder& d, FileHandle archive, std::int64_t start, std::int64_t end);
// Decodes from bytes already in memory (no file behind them).
void StartMemoryInput(StuffItDecoder& d, std::span<std::uint8_t> bytes);

// Starts a fork of `compressedLength` bytes at the current input position:
// empty bit buffer, window position 0, CRC 0.
void BeginFork(StuffItDecoder& d, std::int64_t compressedLength);
// Copies a stored fork of `length` bytes; the fork's result.
ForkResult CopyStoredFork(StuffItDecoder& d, std::uint64_t length);
// Decodes a method 13 fork that produces at most `length` bytes; a match
// reaching back before the fork's first byte is damage.
ForkResult DecodeMethod13Fork(StuffItDecoder& d, std::uint64_t length);
// Decodes one fork whose method the reader accepted (stored, or method 13)
// from the current input position: BeginFork, the copy or decoding, then
// AlignAfterFork. A fork of no bytes is produced empty and unchecked; one
// with bytes to give but none stored is damaged.
ForkResult DecodeFork(StuffItDecoder& d, std::uint8_t method, std::uint64_t length,
                      std::uint32_t compressed);
// Positions the input at the first byte after the current fork's compressed
// bytes, however many the decoding took, and empties the bit buffer.
void AlignAfterFork(StuffItDecoder& d);
// Advances the progress to the current input position, or to the archive
// offset `at`; throws the user's stop.
void ReportInputProgress(StuffItDecoder& d);
void ReportInputProgressTo(StuffItDecoder& d, std::int64_t at);

// Reads `lengths.size()` code lengths with the code-length tree (exposed
// for tests). False when the fork's bits run out or lead to no symbol.
bool ReadCodeLengths(StuffItDecoder& d, std::span<int> lengths);

}  // namespace oxt::sit
