// The 6-bit character layer that BinHex 4.0 and base64 share. Each format
// gives a table of its characters; a scan drops every byte outside the
// alphabet and stops before the format's closing character, and a pack turns
// each group of four 6-bit values into three bytes, most significant bits
// first. The vector paths (AVX2, AVX-512 VBMI, VBMI2) and the portable one give the
// same results; a stream picks its path once, when it starts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oxt::sixbit {

// kAvx512Vbmi2 is kAvx512 with the dropped bytes squeezed out by one
// compress instruction.
enum class Path : std::uint8_t { kPortable, kAvx2, kAvx512, kAvx512Vbmi2 };

// The fastest path this CPU runs; kPortable under OXTAVEL_SIMD=off or after
// ForceScalarForTests(true).
Path ChoosePath();
// Whether `path` can run on this CPU now (the portable one always can).
bool PathRuns(Path path);

// A byte's entry in a format's table: kAlphabetBit | value for the 64
// characters of the alphabet, kClosingBit alone for the character that ends
// the stream, 0 for every other byte.
constexpr std::uint8_t kAlphabetBit = 0x80;
constexpr std::uint8_t kClosingBit = 0x40;

struct CharTable {
    alignas(64) std::array<std::uint8_t, 256> entry{};
};

// The vector paths look characters up by their low seven bits among 0x20 to
// 0x7F, so the alphabet and the closing character must lie there (a table
// that breaks this does not compile as a constant).
constexpr CharTable MakeCharTable(std::string_view alphabet, char closing) {
    CharTable t;
    if (alphabet.size() != 64) throw "an alphabet has 64 characters";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const auto c = std::uint8_t(alphabet[i]);
        if (c < 0x20 || c >= 0x80) throw "characters lie between 0x20 and 0x7F";
        t.entry[c] = std::uint8_t(kAlphabetBit | i);
    }
    const auto c = std::uint8_t(closing);
    if (c < 0x20 || c >= 0x80) throw "characters lie between 0x20 and 0x7F";
    t.entry[c] = kClosingBit;
    return t;
}

struct Scan {
    std::size_t scanned = 0;  // characters looked at, the closing one not included
    std::size_t count = 0;    // values stored
    bool closed = false;      // the scan stopped before the closing character
};

// Room a scan needs in `values` beyond one byte per character.
constexpr std::size_t kValueSlack = 64;

// Stores the values of the alphabet characters among the first `n` of `in`,
// in order, until the closing character. `values` has room for n + kValueSlack.
Scan ScanValues(Path path, const CharTable& table, const std::uint8_t* in, std::size_t n,
                std::uint8_t* values);

// Packs `count` values (a multiple of four) into count / 4 * 3 bytes at
// `out`, writing nothing past them.
void PackGroups(Path path, const std::uint8_t* values, std::size_t count, std::uint8_t* out);

struct Copied {
    std::size_t taken = 0;  // bytes of src
    std::size_t given = 0;  // bytes stored at dst; room + 1 when they would not fit
};

// Copies the literal bytes at the start of src[0, n) to dst: bytes other
// than `marker`, and each marker followed by 0 as the marker alone (BinHex's
// run-length escape). Stops before a marker followed by any other byte or
// ending src. When more than `room` bytes would be given, stops early and
// tells given = room + 1. The vector paths store whole registers: dst must
// have room + 64 bytes.
Copied CopyLiteral(Path path, const std::uint8_t* src, std::size_t n, std::uint8_t marker,
                   std::uint8_t* dst, std::size_t room);

}  // namespace oxt::sixbit
