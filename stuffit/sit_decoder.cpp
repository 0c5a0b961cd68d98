#include "stuffit/sit_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/messages.h"
#include "engine/types.h"

namespace oxt::sit {
namespace {

// The main loop refills the bit buffer to at least this many bits, enough
// for a literal or length code (24) with its extra bits (15), or a distance
// code (24) with its extra bits (15).
constexpr unsigned kRefillBits = 56;
constexpr unsigned kLengthAndExtraBits = kMaxCodeBits + 15;

void UpdateForkLimit(StuffItDecoder& d) {
    const std::int64_t inFork = d.forkEnd - d.bufferOffset;
    d.forkLimit = inFork <= 0 ? 0 : std::min(d.inputLimit, std::size_t(inFork));
    if (d.inputPos > d.forkLimit) d.forkLimit = d.inputPos;
}

// Reads `count` bytes at archive offset `at` into `to` on a decoder working
// ahead: fewer only where the file ends. A read error is the job's disk
// error, with the system's reason kept for the reader.
std::int64_t ReadAhead(StuffItDecoder& d, std::int64_t at, std::uint8_t* to, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(d.archiveFd, to + done, std::size_t(count - done), off_t(at + done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            d.readErrno = errno;
            throw ExpandFailure{msg::kDiskError, err::kFailed};
        }
    }
    return done;
}

// Brings more of the fork's bytes into the buffer once the buffer's are
// used up; false when the fork has no more (its end, the end of the file,
// or no file behind the buffer).
bool RefillBuffer(StuffItDecoder& d) {
    const std::int64_t next = d.bufferOffset + std::int64_t(d.inputLimit);
    const bool ahead = d.archiveFd >= 0;
    if ((d.archive == 0 && !ahead) || next >= d.forkEnd || next >= d.spanEnd) return false;
    if (ahead) {
        if (d.cancel && d.cancel->load(std::memory_order_relaxed)) throw DecodeCancelled{};
    } else {
        ReportInputProgress(d);
    }
    // Keep the bytes not taken yet at the start of the buffer.
    const std::size_t kept = d.inputLimit - d.inputPos;
    if (kept && d.inputPos) std::memmove(d.input, d.input + d.inputPos, kept);
    d.bufferOffset += std::int64_t(d.inputPos);
    d.inputPos = 0;
    d.inputLimit = kept;
    std::int64_t count =
        std::min<std::int64_t>(std::int64_t(d.inputCapacity - kept), d.spanEnd - next);
    if (ahead) {
        count = ReadAhead(d, next, d.input + kept, count);
    } else {
        if (d.filePosition != next) {
            if (SeekFile(d.archive, 0, next) != 0) throw ExpandFailure{msg::kDiskError, err::kFailed};
            d.filePosition = next;
        }
        const int rc = ReadBytes(d.archive, count, d.input + kept);
        if (rc == -1) throw ExpandFailure{msg::kDiskError, err::kFailed};
        d.filePosition = next + count;
    }
    d.inputLimit = kept + std::size_t(count);
    // A file that became shorter than its entry says: what it holds is all
    // the fork gets.
    if (count == 0) d.spanEnd = next;
    UpdateForkLimit(d);
    return count > 0;
}

// Fills the bit buffer to kRefillBits bits a byte at a time, through buffer
// refills, and with zero bytes once the fork's bytes run out.
void SlowRefill(StuffItDecoder& d, std::uint64_t& bits, unsigned& count) {
    // Bits above the count may hold bytes loaded ahead by the fast path;
    // clear them so the bytes ORed in below are the only ones there.
    bits &= count ? (~std::uint64_t(0) >> (64 - count)) : 0;
    while (count < kRefillBits) {
        if (d.inputPos < d.forkLimit) {
            bits |= std::uint64_t(d.input[d.inputPos++]) << count;
        } else if (!RefillBuffer(d)) {
            ++d.padBytes;
        } else {
            continue;
        }
        count += 8;
    }
}

inline void Refill(StuffItDecoder& d, std::uint64_t& bits, unsigned& count) {
    if (d.forkLimit - d.inputPos >= 8) {
        // Whole bytes that fit above the valid bits; the bits of a byte
        // that does not fit whole are loaded again by the next refill.
        bits |= ReadLE64(d.input + d.inputPos) << count;
        const unsigned take = 7 - (count >> 3);
        d.inputPos += take;
        count += take * 8;
        return;
    }
    SlowRefill(d, bits, count);
}

// Stores the low byte of `v` and the one above it after it, in one store
// where the host is little-endian.
inline void StoreLiterals(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint16_t two = std::uint16_t(v);
        std::memcpy(p, &two, 2);
    } else {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
}

inline std::uint32_t TakeBits(std::uint64_t& bits, unsigned& count, unsigned n) {
    const std::uint32_t v = std::uint32_t(bits & ((std::uint64_t(1) << n) - 1));
    bits >>= n;
    count -= n;
    return v;
}

// The next symbol through `lookup` (LookupLiteral, LookupDistance or
// LookupCodeLength), its bits taken; -1 when the bits begin no code. Needs
// kMaxCodeBits valid bits.
template <int (*Lookup)(const std::uint32_t*, std::uint64_t, unsigned&)>
inline int DecodeSymbol(const std::uint32_t* table, std::uint64_t& bits, unsigned& count) {
    unsigned length = 0;
    const int symbol = Lookup(table, bits, length);
    if (symbol < 0) return -1;
    bits >>= length;
    count -= length;
    return symbol;
}

// True while the decoder has taken no bit beyond the fork's bytes.
inline bool WithinFork(const StuffItDecoder& d, unsigned count) {
    return d.padBytes == 0 || count >= 8 * d.padBytes;
}

void FlushWindow(StuffItDecoder& d) {
    if (d.windowPos == 0) return;
    d.crc = UpdateCrc16Arc(d.crc, {d.window, d.windowPos});
    d.write(d.writeContext, d.window, d.windowPos);
    d.windowPos = 0;
    // A fork that expands a lot reads little; checking for Stop on every
    // window written keeps the job responsive to it. (A decoder working
    // ahead is stopped through its write operation.)
    if (d.archiveFd < 0) ReportInputProgress(d);
}

bool ReadTrees(StuffItDecoder& d, unsigned header) {
    TransmittedTrees& t = *d.transmitted;
    int lengths[kLiteralSymbols];
    std::size_t firstUsed = 0;
    std::size_t secondUsed = 0;
    if (!ReadCodeLengths(d, {lengths, std::size_t(kLiteralSymbols)}) ||
        !BuildLiteralTable({lengths, std::size_t(kLiteralSymbols)}, t.first.data(), t.first.size(),
                           &firstUsed))
        return false;
    // Bit 3 set: the second tree is the first.
    if (!(header & 0x08)) {
        if (!ReadCodeLengths(d, {lengths, std::size_t(kLiteralSymbols)}) ||
            !BuildLiteralTable({lengths, std::size_t(kLiteralSymbols)}, t.second.data(),
                               t.second.size(), &secondUsed))
            return false;
    }
    const std::size_t distanceSymbols = (header & 0x07) + 10;
    if (!ReadCodeLengths(d, {lengths, distanceSymbols}) ||
        !BuildDistanceTable({lengths, distanceSymbols}, t.distance.data(), t.distance.size()))
        return false;
    BuildLiteralPairTable(t.first.data(), firstUsed, t.first.data(), t.firstPairs.data());
    if (!(header & 0x08))
        BuildLiteralPairTable(t.second.data(), secondUsed, t.first.data(), t.secondPairs.data());
    return true;
}

// Copies `length` bytes from `distance` back, wrapping around the window
// and writing it out each time it fills.
inline void CopyMatch(StuffItDecoder& d, std::size_t distance, std::size_t length) {
    std::uint8_t* const win = d.window;
    const std::size_t size = d.windowSize;
    while (length) {
        std::size_t pos = d.windowPos;
        const std::size_t src = pos >= distance ? pos - distance : pos + size - distance;
        const std::size_t n = std::min({length, size - pos, size - src});
        if (src < pos && distance < n) {
            // The match repeats bytes it produces itself: the bytes from src
            // repeat with period `distance`, so copy runs that double.
            if (distance == 1) {
                std::memset(win + pos, win[src], n);
            } else {
                for (std::size_t done = 0; done < n;) {
                    const std::size_t k = std::min(n - done, pos + done - src);
                    std::memcpy(win + pos + done, win + src, k);
                    done += k;
                }
            }
        } else if (src < pos) {
            std::memcpy(win + pos, win + src, n);
        } else {
            // The source lies ahead of the destination (older bytes of the
            // previous turn of the window); a forward copy is a memmove.
            std::memmove(win + pos, win + src, n);
        }
        d.windowPos = pos + n;
        length -= n;
        if (d.windowPos == size) FlushWindow(d);
    }
}

// The fast loop runs while one step can neither run out of the fork's
// bytes in the buffer (three loads of 8 bytes, each advancing at most 7) nor
// fill the window: a step stores up to six literals (three entries of one or
// two, each storing a byte past its last) or a match of at most 64 bytes,
// whose block copies may store up to 61 bytes past its end (a match of 3
// copied as four blocks); longer matches check their own room. The bytes
// stored past a match lie ahead of the window position, where the oldest
// bytes are; with more room than that beyond the farthest distance no match
// can still need them.
constexpr std::size_t kFastInput = 32;
constexpr std::size_t kFastRoom = 128;
constexpr std::size_t kCopySlop = 16;
constexpr std::uint64_t kFastRemaining = 8;

struct Tables {
    const std::uint32_t* first;
    const std::uint32_t* second;
    const std::uint32_t* distance;
};

enum class FastExit { kLeave, kEnded, kDamaged };

// Decodes from the decoder's state while the margins above hold; on a
// damaged step nothing of the step is stored. `current` is the table of the
// next symbol, `remaining` the bytes the fork may still produce, of its
// `length`. The window must exceed the farthest distance by kFastRoom.
//
// The loop counts what the fork may still produce as the window position
// where it would end (`posEnd`, beyond the window when the fork goes on past
// this turn of it); it is set again when a careful copy has turned the
// window. A match reaching back before the fork's first byte can only come
// while the window is in its first turn (later every distance has bytes of
// the fork behind it). The entry of the next symbol is looked up before a
// match is copied, so that the look-up and the copy overlap.
[[gnu::noinline]] FastExit FastLoop(StuffItDecoder& d, const Tables& t,
                                    const std::uint32_t*& currentTable,
                                    std::uint64_t& remainingBytes, std::uint64_t length) {
    using namespace huffman;
    if (d.forkLimit - d.inputPos < kFastInput || remainingBytes < kFastRemaining) return FastExit::kLeave;
    const std::uint8_t* const inLast = d.input + (d.forkLimit - kFastInput);
    const std::uint8_t* inp = d.input + d.inputPos;
    std::uint64_t bits = d.bitBuffer;
    unsigned count = d.bitCount;
    std::uint8_t* const win = d.window;
    const std::size_t size = d.windowSize;
    std::uint8_t* out = win + d.windowPos;
    const std::uint32_t* current = currentTable;
    const std::uint32_t* const first = t.first;
    const std::uint32_t* const distance = t.distance;
    constexpr std::uint32_t kLitMask = (1u << kLiteralRootBits) - 1;
    constexpr std::uint32_t kDistMask = (1u << kDistanceRootBits) - 1;
    FastExit exit = FastExit::kLeave;

    std::uint64_t posEnd = 0;      // the position plus the bytes still to produce
    bool firstTurn = false;        // the window holds nothing of the fork before its start
    std::uint8_t* stop = nullptr;  // the loop runs while out < stop
    const auto setLimits = [&](std::uint64_t remaining) {
        const std::size_t pos = std::size_t(out - win);
        posEnd = pos + remaining;
        firstTurn = length - remaining == pos;
        // Past the stop, fewer than kFastRemaining bytes are left to produce
        // or the window has less room than kFastRoom.
        const std::uint64_t forkStop = posEnd >= kFastRemaining ? posEnd - kFastRemaining : 0;
        stop = win + std::size_t(std::min<std::uint64_t>(size - kFastRoom, forkStop));
    };
    setLimits(remainingBytes);

    // Whole bytes that fit above the valid bits: at least 56 valid bits
    // after it. The bits above the count are those of the bytes that
    // follow, so loading them again changes nothing.
#define OXT_LOAD()                               \
    do {                                         \
        bits |= ReadLE64(inp) << count;          \
        inp += (63 - count) >> 3;                \
        count |= 56;                             \
    } while (0)
// Drops the bits an entry takes. Bits 5-7 of an entry are 0, so its low six
// bits are the count, which a 64-bit shift of this machine's own masks
// out without being told.
#define OXT_DROP(e)                 \
    do {                            \
        bits >>= ((e) & 63);        \
        count -= (e) & 31;          \
    } while (0)

// Stores the literal or the two of a root entry: the second literal's
// byte (0 for an entry of one) goes one past the first either way.
#define OXT_LITERALS(e)                             \
    do {                                            \
        OXT_DROP(e);                                \
        StoreLiterals(out, (e) >> 16);              \
        out += 1 + (((e) & kLiteralPair) >> 7);     \
    } while (0)

    OXT_LOAD();
    std::uint32_t e = current[bits & kLitMask];
    while (out < stop && inp <= inLast) {
        OXT_LOAD();  // the low bits, and so e, stay as they were
        if (e & kLiteral) {
            // A root entry of a literal holds one literal or two, in at
            // most 11 bits: three such entries and the look-up after them
            // fit one load. The limits leave room for all six literals.
            current = first;
            OXT_LITERALS(e);
            e = first[bits & kLitMask];
            if (e & kLiteral) {
                OXT_LITERALS(e);
                e = first[bits & kLitMask];
                if (e & kLiteral) {
                    OXT_LITERALS(e);
                    e = first[bits & kLitMask];
                    continue;
                }
            }
            if (out >= stop) break;
            OXT_LOAD();
        }
        if (e & kExceptional) {
            while (e & kSubTable) {
                OXT_DROP(e);
                e = current[Value(e) + (bits & ((1u << LevelLength(e)) - 1))];
            }
            if (e & kLiteral) {
                OXT_DROP(e);
                *out++ = std::uint8_t(Value(e));
                current = first;
                e = first[bits & kLitMask];
                continue;
            }
            if (e & kEndOfBlock) {
                OXT_DROP(e);
                exit = FastExit::kEnded;
                break;
            }
            if (e & kInvalid) {
                exit = FastExit::kDamaged;
                break;
            }
        }
        // A length: at most 24 bits of code and 15 extra bits.
        // Bits 8-13 of the entry are the code's length (its kind bits are 0),
        // which a 64-bit shift masks out by itself.
        std::size_t matchLength =
            Value(e) + std::size_t((bits & ((std::uint64_t(1) << DropBits(e)) - 1)) >> ((e >> 8) & 63));
        OXT_DROP(e);
        // A distance: at most 16 bits of code (17 symbols) and 15 extra.
        // At least 17 bits are left after the length, enough for the
        // look-up, which the load then does not wait for.
        e = distance[bits & kDistMask];
        OXT_LOAD();
        while (e & kSubTable) {
            OXT_DROP(e);
            e = distance[Value(e) + (bits & ((1u << LevelLength(e)) - 1))];
        }
        if (e & kInvalid) {
            exit = FastExit::kDamaged;
            break;
        }
        const std::size_t dist =
            Value(e) + std::size_t((bits & ((std::uint64_t(1) << DropBits(e)) - 1)) >> ((e >> 8) & 63));
        OXT_DROP(e);
        const std::size_t pos = std::size_t(out - win);
        // A match reaches back no further than the fork's first byte.
        if (dist > pos && firstTurn) {
            exit = FastExit::kDamaged;
            break;
        }
        const std::uint64_t left = posEnd - pos;
        if (matchLength > left) matchLength = std::size_t(left);
        // At least 25 bits are left after the distance, enough for the
        // root look-up of the next symbol; the loop's load comes after it.
        current = t.second;
        e = current[bits & kLitMask];
        std::uint8_t* const end = out + matchLength;
        if (matchLength <= 64 || size - pos >= matchLength + kCopySlop) {
            std::uint8_t* to = out;
            if (dist <= pos) {
                const std::uint8_t* from = to - dist;
                if (dist >= 16) {
                    // Each block's source ends before its destination
                    // begins, so blocks copied in order repeat the bytes.
                    // Four blocks whatever the length (most matches are
                    // shorter), then blocks while the match goes on.
                    std::memcpy(to, from, 16);
                    std::memcpy(to + 16, from + 16, 16);
                    std::memcpy(to + 32, from + 32, 16);
                    std::memcpy(to + 48, from + 48, 16);
                    to += 64;
                    from += 64;
                    while (to < end) {
                        std::memcpy(to, from, 16);
                        to += 16;
                        from += 16;
                    }
                } else if (dist >= 8) {
                    do {
                        std::memcpy(to, from, 8);
                        to += 8;
                        from += 8;
                    } while (to < end);
                } else if (dist == 1) {
                    std::memset(to, *from, matchLength + kCopySlop - 1);
                } else {
                    // The first bytes one by one, until a whole number of
                    // periods reaches 8 bytes back; blocks from there.
                    constexpr std::uint8_t kPeriodOf[8] = {0, 8, 8, 9, 8, 10, 12, 14};
                    const std::size_t period = kPeriodOf[dist];
                    const std::size_t head = std::min(period, matchLength);
                    for (std::size_t i = 0; i < head; ++i) to[i] = from[i];
                    for (to += head; to < end; to += 8) std::memcpy(to, to - period, 8);
                }
                out = end;
                continue;
            }
            // The source lies ahead, in the previous turn of the window, at
            // least kFastRoom bytes on (the window exceeds the farthest
            // distance by that much): blocks copied in order read each byte
            // before a block stores over it.
            const std::size_t src = pos + size - dist;
            if (size - src >= matchLength + kCopySlop) {
                const std::uint8_t* from = win + src;
                do {
                    std::memcpy(to, from, 16);
                    to += 16;
                    from += 16;
                } while (to < end);
                out = end;
                continue;
            }
        }
        // A source across the window's end, or a long match near it.
        d.inputPos = std::size_t(inp - d.input);
        d.bitBuffer = bits;
        d.bitCount = count;
        d.windowPos = pos;
        const std::uint64_t remaining = left - matchLength;
        CopyMatch(d, dist, matchLength);
        out = win + d.windowPos;
        setLimits(remaining);
    }
#undef OXT_LITERALS
#undef OXT_LOAD
#undef OXT_DROP
    d.inputPos = std::size_t(inp - d.input);
    d.bitBuffer = bits;
    d.bitCount = count;
    d.windowPos = std::size_t(out - win);
    remainingBytes = posEnd - d.windowPos;
    currentTable = current;
    return exit;
}

}  // namespace

int CreateStuffItDecoder(StuffItDecoder& d, std::span<std::uint8_t> input,
                         std::span<std::uint8_t> window, WriteOp write, void* writeContext) {
    if (window.size() < kMinWindowSize || !write) return -1;
    d = StuffItDecoder{};
    d.input = input.data();
    d.inputCapacity = input.size();
    d.window = window.data();
    d.windowSize = window.size();
    d.write = write;
    d.writeContext = writeContext;
    // No fork reads the window before its own first byte (a match that
    // would is damage); cleared all the same, so the buffer never holds
    // bytes of an earlier job.
    std::memset(d.window, 0, d.windowSize);
    d.codeLength = Predefined().codeLength;
    d.transmittedBlock = TrackedBuffer(sizeof(TransmittedTrees));
    if (!d.transmittedBlock) return -1;
    d.transmitted = new (d.transmittedBlock.data()) TransmittedTrees;
    return 0;
}

void FreeStuffItDecoder(StuffItDecoder& d) {
    d.transmitted = nullptr;
    d.transmittedBlock.reset();
}

void StartEntryInput(StuffItDecoder& d, FileHandle archive, std::int64_t start, std::int64_t end) {
    d.archive = archive;
    d.bufferOffset = start;
    d.inputLimit = d.inputPos = 0;
    d.spanEnd = end;
    d.forkEnd = start;
    d.reportedOffset = start;
    UpdateForkLimit(d);
}

void StartMemoryInput(StuffItDecoder& d, std::span<std::uint8_t> bytes) {
    d.archive = 0;
    d.input = bytes.data();
    d.inputCapacity = d.inputLimit = bytes.size();
    d.inputPos = 0;
    d.bufferOffset = 0;
    d.spanEnd = d.forkEnd = std::int64_t(bytes.size());
    d.reportedOffset = 0;
    UpdateForkLimit(d);
}

void BeginFork(StuffItDecoder& d, std::int64_t compressedLength) {
    const std::int64_t start = d.bufferOffset + std::int64_t(d.inputPos);
    d.forkEnd = std::min(start + std::max<std::int64_t>(compressedLength, 0), d.spanEnd);
    d.bitBuffer = 0;
    d.bitCount = 0;
    d.padBytes = 0;
    d.windowPos = 0;
    d.crc = 0;
    UpdateForkLimit(d);
}

void AlignAfterFork(StuffItDecoder& d) {
    // The bit buffer never holds bytes past the fork's end (the fork's
    // input stops there), so aligning drops it whole and moves to the end.
    d.bitBuffer = 0;
    d.bitCount = 0;
    d.padBytes = 0;
    const std::int64_t inBuffer = d.forkEnd - d.bufferOffset;
    if (inBuffer >= 0 && inBuffer <= std::int64_t(d.inputLimit)) {
        d.inputPos = std::size_t(inBuffer);
    } else {
        d.bufferOffset = d.forkEnd;
        d.inputLimit = d.inputPos = 0;
    }
    UpdateForkLimit(d);
}

void ReportInputProgress(StuffItDecoder& d) {
    ReportInputProgressTo(d, d.bufferOffset + std::int64_t(d.inputPos));
}

void ReportInputProgressTo(StuffItDecoder& d, std::int64_t at) {
    const std::int64_t count = at > d.reportedOffset ? at - d.reportedOffset : 0;
    d.reportedOffset = std::max(d.reportedOffset, at);
    ProgressAdvance(count);
}

ForkResult DecodeFork(StuffItDecoder& d, std::uint8_t method, std::uint64_t length,
                      std::uint32_t compressed) {
    BeginFork(d, compressed);
    ForkResult r;
    if (length == 0) {
        // Nothing to produce, and no check to make.
    } else if (method == kMethodStored) {
        r = CopyStoredFork(d, length);
    } else if (compressed == 0) {
        r.damaged = true;  // a fork with bytes to give but none stored
    } else {
        r = DecodeMethod13Fork(d, length);
    }
    AlignAfterFork(d);
    return r;
}

ForkResult CopyStoredFork(StuffItDecoder& d, std::uint64_t length) {
    ForkResult r;
    while (r.produced < length) {
        if (d.inputPos == d.forkLimit && !RefillBuffer(d)) {
            r.damaged = true;
            break;
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(
            {length - r.produced, d.forkLimit - d.inputPos, d.windowSize - d.windowPos}));
        std::memcpy(d.window + d.windowPos, d.input + d.inputPos, n);
        d.inputPos += n;
        d.windowPos += n;
        r.produced += n;
        if (d.windowPos == d.windowSize) FlushWindow(d);
    }
    FlushWindow(d);
    r.crc = d.crc;
    return r;
}

bool ReadCodeLengths(StuffItDecoder& d, std::span<int> lengths) {
    std::uint64_t bits = d.bitBuffer;
    unsigned count = d.bitCount;
    int current = 0;
    std::size_t i = 0;
    bool ok = true;
    while (i < lengths.size()) {
        Refill(d, bits, count);
        const int m = DecodeSymbol<LookupCodeLength>(d.codeLength, bits, count);
        std::size_t repeat = 1;
        if (m < 0) {
            ok = false;
            break;
        }
        if (m <= 30) {
            current = m + 1;
        } else if (m == 31) {
            current = -1;  // no code
        } else if (m == 32) {
            ++current;
        } else if (m == 33) {
            --current;
        } else if (m == 34) {
            repeat = TakeBits(bits, count, 1) ? 2 : 1;
        } else if (m == 35) {
            repeat = TakeBits(bits, count, 3) + 3;
        } else {
            repeat = TakeBits(bits, count, 6) + 11;
        }
        if (!WithinFork(d, count)) {
            ok = false;
            break;
        }
        // A run past the last symbol fills only up to it.
        for (repeat = std::min(repeat, lengths.size() - i); repeat; --repeat) lengths[i++] = current;
    }
    d.bitBuffer = bits;
    d.bitCount = count;
    return ok;
}

ForkResult DecodeMethod13Fork(StuffItDecoder& d, std::uint64_t length) {
    ForkResult r;
    Refill(d, d.bitBuffer, d.bitCount);
    const unsigned header = TakeBits(d.bitBuffer, d.bitCount, 8);
    const unsigned selector = header >> 4;
    const std::uint32_t* first = nullptr;
    const std::uint32_t* second = nullptr;
    const std::uint32_t* distance = nullptr;
    const std::uint32_t* firstPairs = nullptr;
    const std::uint32_t* secondPairs = nullptr;
    if (!WithinFork(d, d.bitCount)) {
        r.damaged = true;
    } else if (selector >= 1 && selector <= 5) {
        const PredefinedTrees& p = Predefined();
        first = p.first[selector - 1];
        second = p.second[selector - 1];
        distance = p.distance[selector - 1];
        firstPairs = p.firstPairs[selector - 1];
        secondPairs = p.secondPairs[selector - 1];
    } else if (selector == 0) {
        r.damaged = !ReadTrees(d, header);
        TransmittedTrees& t = *d.transmitted;
        first = t.first.data();
        second = (header & 0x08) ? first : t.second.data();
        distance = t.distance.data();
        firstPairs = t.firstPairs.data();
        secondPairs = (header & 0x08) ? firstPairs : t.secondPairs.data();
    } else {
        // Selectors 6 to 15 name no set of trees.
        r.damaged = true;
    }

    // The loops keep the decoder's state in locals: every byte they store
    // goes through a byte pointer, which could alias the record's fields,
    // so working on the record would reload them after each byte. The
    // record is brought up to date around every call that uses it.
    const std::uint8_t* const in = d.input;
    std::size_t inPos = d.inputPos;
    std::size_t inLimit = d.forkLimit;
    std::uint64_t bits = d.bitBuffer;
    unsigned count = d.bitCount;
    unsigned pad = d.padBytes;
    std::uint8_t* const win = d.window;
    const std::size_t size = d.windowSize;
    std::size_t pos = d.windowPos;
    const auto store = [&] {
        d.inputPos = inPos;
        d.bitBuffer = bits;
        d.bitCount = count;
        d.windowPos = pos;
    };
    const auto reload = [&] {
        inPos = d.inputPos;
        inLimit = d.forkLimit;
        bits = d.bitBuffer;
        count = d.bitCount;
        pad = d.padBytes;
        pos = d.windowPos;
    };
    const auto refill = [&] {
        if (inLimit - inPos >= 8) {
            bits |= ReadLE64(in + inPos) << count;
            const unsigned take = 7 - (count >> 3);
            inPos += take;
            count += take * 8;
        } else {
            store();
            SlowRefill(d, d.bitBuffer, d.bitCount);
            reload();
        }
    };
    const auto flush = [&] {
        store();
        FlushWindow(d);
        reload();
    };

    std::uint64_t remaining = length;
    const std::uint32_t* current = first;
    const Tables tables{firstPairs, secondPairs, distance};
    const bool fastWindow = size >= kMinWindowSize + kFastRoom;
    bool damaged = r.damaged;
    while (!damaged && remaining) {
        if (fastWindow && pos < size - kFastRoom) {
            store();
            // The fast loop decodes through the tables' pair variants.
            const std::uint32_t* fastCurrent = current == first ? firstPairs : secondPairs;
            const FastExit exit = FastLoop(d, tables, fastCurrent, remaining, length);
            current = fastCurrent == firstPairs ? first : second;
            reload();
            if (exit == FastExit::kEnded) break;
            damaged = exit == FastExit::kDamaged;
        }
        if (damaged || !remaining) break;

        // --- One symbol at a time, near the ends of the input and window -----
        if (count < kLengthAndExtraBits) refill();
        const int x = DecodeSymbol<LookupLiteral>(current, bits, count);
        if (x < 0 || (pad && count < 8 * pad)) {
            damaged = true;
            break;
        }
        if (x < 256) {
            win[pos++] = std::uint8_t(x);
            --remaining;
            current = first;
            if (pos == size) flush();
            continue;
        }
        if (x == kEndOfFork) break;
        std::size_t matchLength;
        if (x <= 317) {
            matchLength = std::size_t(x) - 253;
        } else {
            matchLength = TakeBits(bits, count, x == 318 ? 10 : 15) + 65;
        }
        refill();
        const int ds = DecodeSymbol<LookupDistance>(distance, bits, count);
        if (ds < 0 || ds >= kMaxDistanceSymbols) {
            damaged = true;
            break;
        }
        std::size_t dist = 1;
        if (ds == 1) {
            dist = 2;
        } else if (ds > 1) {
            dist = (std::size_t(1) << (ds - 1)) + TakeBits(bits, count, unsigned(ds - 1)) + 1;
        }
        // A match reaches back no further than the fork's first byte: the
        // window before it holds what an earlier fork or entry left there.
        // (A distance beyond the window can only come with a window below
        // the smallest size, which the reader never lends.)
        if ((pad && count < 8 * pad) || dist > length - remaining || dist > size) {
            damaged = true;
            break;
        }
        // A fork never produces more than its length.
        if (matchLength > remaining) matchLength = std::size_t(remaining);
        remaining -= matchLength;
        current = second;
        store();
        CopyMatch(d, dist, matchLength);
        reload();
    }
    r.damaged = damaged;
    store();
    r.produced = length - remaining;
    FlushWindow(d);
    r.crc = d.crc;
    return r;
}

}  // namespace oxt::sit
