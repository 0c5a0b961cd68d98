// BinHex 4.0: the decoder that writes a BinHex file's data fork as a plain
// file, and its character and run-length core. Its CRC-16/XMODEM, which
// MacBinary II shares, is in crc/crc.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/context.h"
#include "engine/types.h"
#include "macenc/sixbit.h"

namespace oxt {

// The character and run-length decoding of a BinHex stream, resumable at any
// byte: a group of four characters and a run marker may each be split
// between two calls.
struct BinHexDecoder {
    std::uint32_t bits = 0;       // the bits of the current group received so far
    std::uint8_t groupPos = 0;    // 0 to 3: place of the next character in its group
    bool runPending = false;      // a 0x90 was decoded and its count byte is awaited
    bool endSeen = false;         // the closing colon was met
    std::uint8_t lastByte = 0;    // the last byte the run-length expansion produced
    sixbit::Path path = sixbit::ChoosePath();  // chosen when the stream starts
};

// One character's decoded byte can expand to at most 254 output bytes (a run
// count of 255 after a byte already produced once), so the decoder stops
// before a character whenever fewer than this many output bytes are free.
constexpr std::size_t kBinHexOutputMargin = 256;

struct BinHexStep {
    std::size_t consumed = 0;  // input characters taken
    std::size_t produced = 0;  // output bytes appended
};

// Decodes characters from `in` into `out` (the free part of the output).
// Stops at the closing colon (which is not taken), at the end of `in`, or
// before a character when fewer than kBinHexOutputMargin bytes of `out`
// remain. Characters outside the alphabet are taken and skipped.
BinHexStep DecodeBinHexChars(BinHexDecoder& d, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out);

// The BinHex handler and its decode and flush steps.
int ExpandBinHex(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                 FormatCode code);
int DecodeBinHex(ExpansionContext& ctx, bool& header);
void FlushBinHex(ExpansionContext& ctx, bool& createPending);

}  // namespace oxt
