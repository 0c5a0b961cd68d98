#include "engine/huffman.h"

#include <algorithm>
#include <bit>

namespace oxt::huffman {
namespace {

constexpr std::uint32_t ReverseBits(std::uint32_t code, unsigned len) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

struct Builder {
    std::uint32_t* table;
    std::size_t capacity;
    std::size_t nextFree;
    const Code* codes;  // in the order of their bits read first bit first
    unsigned maxSubBits;
    bool incomplete;
    bool byLength;  // the codes are canonical: sorted by length as well
};

// Fills the table of `width` bits at `start` with the codes [begin, end)
// of the list, which share their first `depth` bits. In the order of their
// bits, the codes that share the same next `width` bits, and go on in one
// sub-table, follow each other.
bool Fill(Builder& b, std::size_t start, unsigned width, unsigned depth, unsigned begin,
          unsigned end) {
    const std::size_t size = std::size_t(1) << width;
    unsigned i = begin;
    if (b.byLength) {
        // The codes that end in this table come first, shortest first. The
        // table grows from one entry (invalid, for the bit patterns that an
        // incomplete code leaves unused) by doubling: a code of n bits is
        // stored once when the table is n bits wide, and the doublings after
        // it repeat it wherever its bits begin the index.
        std::uint32_t* const t = b.table + start;
        t[0] = Entry(0, kInvalid, 0);
        std::size_t filled = 1;
        unsigned filledBits = 0;
        for (; i < end && b.codes[i].length - depth <= width; ++i) {
            const unsigned rel = b.codes[i].length - depth;
            for (; filledBits < rel; ++filledBits, filled <<= 1) std::copy_n(t, filled, t + filled);
            t[b.codes[i].bits >> depth] = b.codes[i].entry + rel + (rel << 8);
        }
        for (; filledBits < width; ++filledBits, filled <<= 1) std::copy_n(t, filled, t + filled);
    } else if (b.incomplete) {
        std::fill(b.table + start, b.table + start + size, Entry(0, kInvalid, 0));
    }
    while (i < end) {
        const unsigned len = b.codes[i].length;
        const unsigned rel = len - depth;
        const std::uint32_t index = b.codes[i].bits >> depth;
        if (rel <= width) {
            const std::uint32_t e = b.codes[i].entry + rel + (rel << 8);
            for (std::size_t at = index; at < size; at += std::size_t(1) << rel) b.table[start + at] = e;
            ++i;
            continue;
        }
        // A sub-table as wide as the longest code sharing these bits needs,
        // up to maxSubBits; codes longer still go on one level further.
        const std::uint32_t prefix = index & std::uint32_t(size - 1);
        unsigned j = i + 1;
        unsigned longest = len;
        for (; j < end && ((b.codes[j].bits >> depth) & std::uint32_t(size - 1)) == prefix; ++j)
            longest = std::max(longest, unsigned(b.codes[j].length));
        const unsigned subBits = std::min(longest - depth - width, b.maxSubBits);
        const std::size_t subStart = b.nextFree;
        if (subStart > 0xFFFF || (std::size_t(1) << subBits) > b.capacity - subStart) return false;
        b.nextFree += std::size_t(1) << subBits;
        b.table[start + prefix] = Entry(std::uint32_t(subStart), kSubTable, width) | (subBits << 8);
        if (!Fill(b, subStart, subBits, depth + width, i, j)) return false;
        i = j;
    }
    return true;
}

}  // namespace

int BuildTable(std::uint32_t* table, std::size_t capacity, const std::uint8_t* lengths,
               unsigned numSymbols, const std::uint32_t* symbols, const TableShape& shape,
               std::size_t* used) {
    if (numSymbols > kMaxSymbols || shape.maxLength > kMaxCodeLength) return kCodeTooLong;
    unsigned count[256] = {};  // every byte value, checked once after
    unsigned longest = 0;
    for (unsigned s = 0; s < numSymbols; ++s) {
        longest = std::max<unsigned>(longest, lengths[s]);
        ++count[lengths[s]];
    }
    if (longest > shape.maxLength) return kCodeTooLong;
    count[0] = 0;

    const std::size_t rootSize = std::size_t(1) << shape.rootBits;
    if (rootSize > capacity) return kNoRoom;
    if (used) *used = rootSize;
    unsigned maxLength = 0;
    for (unsigned len = 1; len <= shape.maxLength; ++len)
        if (count[len]) maxLength = len;
    if (maxLength == 0) {
        if (shape.completeness == Completeness::kComplete) return kIncompleteCode;
        std::fill(table, table + rootSize, Entry(0, kInvalid, 0));
        return kOk;
    }

    std::int64_t left = 1;
    for (unsigned len = 1; len <= shape.maxLength; ++len) {
        left = (left << 1) - std::int64_t(count[len]);
        if (left < 0) return kOversubscribedCode;
    }
    const bool incomplete = left > 0;
    if (incomplete) {
        const bool single = maxLength == 1 && count[1] == 1;
        if (shape.completeness == Completeness::kComplete ||
            (shape.completeness == Completeness::kDeflate && !single))
            return kIncompleteCode;
    }

    // Symbols sorted by code length, keeping symbol order within a length,
    // receive the canonical codes in that order.
    // (The symbols without a code go after them all.)
    unsigned offset[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count[len];
    const unsigned numCodes = offset[kMaxCodeLength + 1];
    offset[0] = numCodes;
    std::uint16_t sorted[kMaxSymbols];
    for (unsigned s = 0; s < numSymbols; ++s) sorted[offset[lengths[s]]++] = std::uint16_t(s);

    // Canonical codes in that order are in the order of their bits too.
    // Each code is the one before plus one, shifted left to its length:
    // with its bits reversed (first bit lowest), the one before with its
    // highest zero bit below its length set and the ones above cleared.
    Code codes[kMaxSymbols];
    std::uint32_t reversed = 0;
    unsigned prevLength = lengths[sorted[0]];
    for (unsigned i = 0; i < numCodes; ++i) {
        const unsigned len = lengths[sorted[i]];
        if (i > 0) {
            const unsigned ones = unsigned(std::countl_one(reversed << (32 - prevLength)));
            const std::uint32_t bit = std::uint32_t(1) << (prevLength - 1 - ones);
            reversed = (reversed & (bit - 1)) | bit;
        }
        prevLength = len;
        codes[i] = {reversed, std::uint8_t(len), symbols[sorted[i]]};
    }

    Builder b{table, capacity, rootSize, codes, shape.maxSubBits, incomplete, true};
    if (!Fill(b, 0, shape.rootBits, 0, 0, numCodes)) return kNoRoom;
    if (used) *used = b.nextFree;
    return kOk;
}

int BuildTableFromCodes(std::uint32_t* table, std::size_t capacity, std::span<const Code> codes,
                        const TableShape& shape, std::size_t* used) {
    if (codes.size() > kMaxSymbols || shape.maxLength > kMaxCodeLength) return kCodeTooLong;
    const std::size_t rootSize = std::size_t(1) << shape.rootBits;
    if (rootSize > capacity) return kNoRoom;
    // The code space the codes take, and whether each follows the one
    // before in the order of their bits without sharing its prefix.
    std::uint64_t space = 0;
    std::uint64_t previousEnd = 0;  // where the previous code's part of the space ends
    for (const Code& c : codes) {
        if (c.length == 0 || c.length > shape.maxLength) return kCodeTooLong;
        const std::uint64_t part = std::uint64_t(1) << (kMaxCodeLength - c.length);
        const std::uint64_t at = std::uint64_t(ReverseBits(c.bits, c.length)) * part;
        if (at < previousEnd) return kOversubscribedCode;
        previousEnd = at + part;
        space += part;
    }
    const bool incomplete = space != (std::uint64_t(1) << kMaxCodeLength);
    if (incomplete && shape.completeness != Completeness::kIncomplete) return kIncompleteCode;
    if (codes.empty()) {
        std::fill(table, table + rootSize, Entry(0, kInvalid, 0));
        if (used) *used = rootSize;
        return kOk;
    }
    Builder b{table, capacity, rootSize, codes.data(), shape.maxSubBits, incomplete, false};
    if (!Fill(b, 0, shape.rootBits, 0, 0, unsigned(codes.size()))) return kNoRoom;
    if (used) *used = b.nextFree;
    return kOk;
}

}  // namespace oxt::huffman
