// The inflater: decodes one deflate stream (RFC 1951) from an open input file
// into an open output file, through the engine's fork writer, keeping the
// CRC-32 of what it writes. There is one decoder in the program; one stream
// is decoded at a time.
#pragma once

#include <cstdint>
#include <span>

#include "engine/files.h"

namespace oxt {

namespace inflate_op {
constexpr std::int32_t kOpen = 1;    // allocate the decoding tables
constexpr std::int32_t kStream = 3;  // inflate one stream
constexpr std::int32_t kClose = 4;   // free the decoding tables
}  // namespace inflate_op

namespace inflate_result {
constexpr int kOk = 0;
constexpr int kUnknownOperation = -1;  // also: a stream asked for before the open
constexpr int kReadError = -3;         // a read of the input failed: InflateReadError tells why
constexpr int kIncompleteCode = -4;    // a dynamic block's code set leaves codes unused
constexpr int kOversubscribedCode = -5;
constexpr int kNoMemory = -6;
constexpr int kBadDynamicHeader = -7;  // too many codes, or a repeat past the lengths' end
// An invalid code in the data, a distance reaching before the stream's
// start, or decoding on past the end of the input once more zero bytes were
// supplied than one look-up can need.
constexpr int kBadCode = -8;
constexpr int kReservedBlockType = -9;
constexpr int kBadStoredLength = -10;  // a stored block's length and complement disagree
}  // namespace inflate_result

struct InflateRequest {
    std::int32_t operation = 0;
    // In: the most bytes the stream may read from `input`. Out, after a
    // stream: the bytes the deflate data really occupied.
    std::int64_t inputLimit = 0;
    std::int64_t bytesWritten = 0;  // out, after a stream
    FileHandle input = 0;           // positioned at the stream's first byte
    FileHandle output = 0;          // 0 decodes and checks without writing
    // Borrowed for the stream: input is read into `inputBuffer` in reads of
    // its size (more than kInflateKeptBytes bytes), and `window` (at least
    // kInflateMinWindow bytes) holds the 32 KiB history and the output not
    // yet written.
    std::span<std::uint8_t> inputBuffer;
    std::span<std::uint8_t> window;
};

// Bytes of input that a refill keeps before the unread part, so that whole
// bytes still in the bit buffer can always be handed back.
constexpr std::size_t kInflateKeptBytes = 8;
constexpr std::size_t kInflateMinWindow = 65536;

// Performs the request's operation; returns an inflate_result value. A stop
// asked for by the user (thrown from the progress advance) and a failed
// write (thrown through FailWrite) unwind through it.
int Inflate(InflateRequest& request);

// The next input byte after the last stream (the gzip trailer); 0 once the
// input is exhausted.
std::uint8_t InflateNextByte();

// The CRC-32 of the bytes the last stream wrote.
std::uint32_t InflateCrc32();

// The system's error number of a read that failed during the last stream or
// since, for the bytes after it; 0 while every read succeeded.
int InflateReadError();

}  // namespace oxt
