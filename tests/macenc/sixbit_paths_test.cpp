// The block decoders of BinHex and base64 on every path this CPU runs
// (portable, AVX2, AVX-512 VBMI), each against a character-at-a-time model
// of the decoding: every call must take and give the same counts, the same
// bytes and leave the same state, whatever the line ends, stray bytes, run
// markers, input pieces and output room.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "macenc/binhex.h"
#include "macenc/mime.h"
#include "macenc/sixbit.h"
#include "tests/macenc/encoders.h"

namespace oxt {
namespace {

using sixbit::Path;

const char* PathName(Path p) {
    switch (p) {
    case Path::kAvx512Vbmi2: return "avx512vbmi2";
    case Path::kAvx512: return "avx512";
    case Path::kAvx2: return "avx2";
    default: return "portable";
    }
}

// A path the CPU lacks is left out rather than failed, so the tests pass on an older machine while
// covering less.
std::vector<Path> RunnablePaths() {
    std::vector<Path> paths;
    for (Path p : {Path::kPortable, Path::kAvx2, Path::kAvx512, Path::kAvx512Vbmi2})
        if (sixbit::PathRuns(p)) paths.push_back(p);
    return paths;
}

// A character's place in the string is its six-bit value: here '!' is 0 and 'r' is 63, in the
// base64 string 'A' is 0 and '/' is 63.
constexpr std::string_view kBinHexAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for a byte outside the alphabet.
std::array<int, 256> Values(std::string_view alphabet) {
    std::array<int, 256> v;
    v.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) v[std::uint8_t(alphabet[i])] = int(i);
    return v;
}

// One call of a decoder as the test sees it.
struct Call {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // The state carried to the next call, written as text so that both formats can be compared
    // with one test for equality and shown in the failure message.
    std::string state;
    // Lets Feed stop; the comparison itself finds the end flag inside the state text.
    bool ended = false;
};

// A decoder fed one window of input and one output room per call.
using Stepper = std::function<Call(std::span<const std::uint8_t>, std::span<std::uint8_t>)>;

// --- the models: bits gathered six at a time, a byte out at every eight ----

struct BinHexModel {
    std::array<int, 256> value = Values(kBinHexAlphabet);
    // Bits not yet given out. Between characters nbits is 0, 2, 4 or 6, and acc is masked to just
    // those bits.
    std::uint32_t acc = 0;
    int nbits = 0;
    // Set between a 0x90 marker and its count byte. It outlives the call, since the two may come
    // from different windows.
    bool run = false, ended = false;
    // The byte a run repeats; it starts at 0, so a run at the very start of a stream gives zeros.
    std::uint8_t last = 0;

    Call Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        std::size_t i = 0, o = 0;
        auto put = [&](std::uint8_t b) { out[o++] = b; };
        // Room is checked before a character is taken, because that character may complete a count
        // of 255 and put 254 bytes at once. With less than the margin left, even a line end stays
        // untaken.
        while (i < in.size() && out.size() - o >= kBinHexOutputMargin) {
            // The colon is not counted as taken, unlike the "=" in the base64 model.
            if (in[i] == ':') {
                ended = true;
                break;
            }
            const int v = value[in[i++]];
            // A byte outside the alphabet counts as taken but leaves the bits alone, so it may
            // fall anywhere, even inside a group.
            if (v < 0) continue;
            acc = (acc << 6) | std::uint32_t(v);
            nbits += 6;
            if (nbits < 8) continue;
            nbits -= 8;
            // Values 36 and 3 make acc 2307 with 12 bits; shifting out the 4 spare bits gives 144,
            // the marker 0x90, and the mask keeps 3.
            const auto b = std::uint8_t(acc >> nbits);
            acc &= (1u << nbits) - 1;
            if (run) {
                run = false;
                // A count of 0 stands for the byte 0x90 itself, which also becomes the byte that a
                // following run repeats.
                if (b == 0) put(last = 0x90);
                // The count includes the copy already given: 5 adds four more, 1 adds nothing.
                for (int n = 1; n < b; ++n) put(last);
            } else if (b == 0x90) {
                run = true;
            } else {
                put(last = b);
            }
        }
        // The place in the group of four follows from the bits left over: 0, 6, 4 and 2 bits mean
        // 0, 1, 2 and 3 characters taken.
        return {i, o, State(acc, unsigned((4 - nbits / 2) % 4), run, ended, last), ended};
    }
    // Used for the model and the real decoder alike, so the two texts can differ only in their
    // values.
    static std::string State(std::uint32_t bits, unsigned pos, bool run, bool end, std::uint8_t last) {
        return "bits " + std::to_string(bits) + " pos " + std::to_string(pos) + " run " +
               std::to_string(run) + " end " + std::to_string(end) + " last " + std::to_string(last);
    }
};

// The decoder is held by a shared pointer because std::function copies what it holds, and every
// copy must go on with the same stream. The path is set after construction to replace the one the
// decoder picked for itself.
Stepper BinHexStepper(Path path) {
    auto d = std::make_shared<BinHexDecoder>();
    d->path = path;
    return [d](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        const BinHexStep r = DecodeBinHexChars(*d, in, out);
        return Call{r.consumed, r.produced,
                    BinHexModel::State(d->bits, d->groupPos, d->runPending, d->endSeen, d->lastByte),
                    d->endSeen};
    };
}

// The same gathering of bits without runs. Each character gives at most one byte, so one free byte
// of room is enough to take the next.
struct Base64Model {
    std::array<int, 256> value = Values(kBase64Alphabet);
    std::uint32_t acc = 0;
    int nbits = 0;
    unsigned count = 0;
    // The real decoder keeps the value of the last character rather than the leftover bits, so the
    // model records that too, and holds it after a group is complete.
    int lastValue = 0;
    bool ended = false;

    Call Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        std::size_t i = 0, o = 0;
        // A full buffer ends the call at once, even if the next character would complete no byte:
        // with room for one, the second character gives the byte and the third waits.
        while (i < in.size() && o < out.size()) {
            const std::uint8_t c = in[i++];
            // The sign was passed by the increment above, so it is included in the count taken.
            if (c == '=') {
                ended = true;
                break;
            }
            const int v = value[c];
            if (v < 0) continue;
            lastValue = v;
            ++count;
            acc = (acc << 6) | std::uint32_t(v);
            nbits += 6;
            if (nbits >= 8) {
                nbits -= 8;
                out[o++] = std::uint8_t(acc >> nbits);
                acc &= (1u << nbits) - 1;
            }
        }
        return {i, o, State(lastValue, count % 4, ended), ended};
    }
    static std::string State(unsigned value, unsigned pos, bool end) {
        return "value " + std::to_string(value) + " pos " + std::to_string(pos) + " end " +
               std::to_string(end);
    }
};

Stepper Base64Stepper(Path path) {
    auto d = std::make_shared<Base64Decoder>();
    d->path = path;
    return [d](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        const Base64Step r = DecodeBase64Chars(*d, in, out);
        return Call{r.consumed, r.produced, Base64Model::State(d->value, d->groupPos, d->endSeen),
                    d->endSeen};
    };
}

// --- feeding ----------------------------------------------------------------

// How the input is cut into windows and how much output room each call has.
struct Schedule {
    const char* label;
    std::size_t maxPiece;  // window sizes 1..maxPiece (0: the whole rest)
    // Both limits can occur. The smaller must not be below the format's margin, or a call could
    // take and give nothing and Feed would break off early.
    std::size_t minRoom, maxRoom;
};

struct Transcript {
    std::vector<Call> calls;
    std::string output;
};

// Runs one stepper over the whole input. Sizes come from the seed alone, so the model and a
// decoder fed with the same seed get identical windows and rooms for as long as their counts
// agree; after a wrong count the windows shift.
Transcript Feed(const std::string& input, const Schedule& s, std::uint32_t seed, const Stepper& step) {
    std::mt19937 rng(seed);
    Transcript t;
    std::size_t at = 0;
    // The limit on calls stops a decoder that keeps giving output without taking any input.
    while (at < input.size() && t.calls.size() < 100000) {
        const std::size_t piece = s.maxPiece ? 1 + rng() % s.maxPiece : input.size();
        const std::size_t room = s.minRoom + rng() % (s.maxRoom - s.minRoom + 1);
        const std::size_t n = std::min(piece, input.size() - at);
        // The room beyond what a call may write is kept at a known value, so
        // a write past the room shows as a difference.
        std::vector<std::uint8_t> out(room + 64, 0xA5);
        // Only the first part of the buffer is offered; the 64 bytes behind it are the guard.
        const Call c = step({reinterpret_cast<const std::uint8_t*>(input.data()) + at, n},
                            {out.data(), room});
        t.output.append(reinterpret_cast<const char*>(out.data()), c.produced);
        for (std::size_t k = room; k < out.size(); ++k)
            if (out[k] != 0xA5) t.output += "<written past the room>";
        t.calls.push_back(c);
        at += c.consumed;
        // The call is recorded before this check, so a decoder that stalls has to do so at the
        // same call as the model.
        if (c.ended || (c.consumed == 0 && c.produced == 0)) break;
    }
    return t;
}

// The first difference between two transcripts, or "".
std::string Difference(const Transcript& want, const Transcript& got) {
    // Calls are compared before the output, so the message names the call where a path first left
    // the model and not a later effect of it.
    const std::size_t n = std::min(want.calls.size(), got.calls.size());
    for (std::size_t k = 0; k < n; ++k) {
        const Call &a = want.calls[k], &b = got.calls[k];
        if (a.consumed != b.consumed || a.produced != b.produced || a.state != b.state)
            return "call " + std::to_string(k) + ": took " + std::to_string(b.consumed) + " gave " +
                   std::to_string(b.produced) + " (" + b.state + "), the model took " +
                   std::to_string(a.consumed) + " gave " + std::to_string(a.produced) + " (" +
                   a.state + ")";
    }
    if (want.calls.size() != got.calls.size())
        return std::to_string(got.calls.size()) + " calls, the model made " +
               std::to_string(want.calls.size());
    // Reached when all counts and states agree, so what remains is a wrong byte value or a write
    // into the guard.
    if (want.output != got.output) {
        std::size_t k = 0;
        while (k < want.output.size() && k < got.output.size() && want.output[k] == got.output[k]) ++k;
        return "output differs at byte " + std::to_string(k);
    }
    return "";
}

// --- inputs -------------------------------------------------------------------

struct Format {
    const char* name;
    std::string_view alphabet;
    char closing;
    // This and the model below are factories: every feed needs a decoder in its starting state,
    // with nothing left from the input before.
    std::function<Stepper(Path)> decoder;
    std::function<Stepper()> model;
    std::size_t margin;  // the least output room a call can use
};

Format BinHexFormat() {
    return {"binhex", kBinHexAlphabet, ':', BinHexStepper,
            [] {
                auto m = std::make_shared<BinHexModel>();
                return Stepper([m](auto in, auto out) { return m->Step(in, out); });
            },
            kBinHexOutputMargin};
}

Format Base64Format() {
    return {"base64", kBase64Alphabet, '=', Base64Stepper,
            [] {
                auto m = std::make_shared<Base64Model>();
                return Stepper([m](auto in, auto out) { return m->Step(in, out); });
            },
            1};
}

// Relies on both alphabets having 64 characters. For BinHex about one decoded byte in 256 is a
// marker by chance, so these streams hold runs as well.
std::string RandomChars(const Format& f, std::size_t n, std::mt19937& rng) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += f.alphabet[rng() % 64];
    return s;
}

// The last line gets its line end too, even when it is short. The length must be at least 1, since
// 0 would never advance the loop.
std::string Wrap(std::string_view chars, std::size_t lineLength, std::string_view lineEnd) {
    std::string out;
    for (std::size_t i = 0; i < chars.size(); i += lineLength) {
        out += chars.substr(i, lineLength);
        out += lineEnd;
    }
    return out;
}

// Bytes that are no character of either alphabet, or of one only.
const std::string kOddBytes("\x00\x1f \t\r\n\x7f\x80\xc3\xff.7O-_~", 16);

// The inputs of one kind, for a format.
using Inputs = std::function<std::vector<std::string>(const Format&, std::mt19937&)>;

struct InputCase {
    const char* label;
    Inputs make;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::string> LineEnds(const Format& f, std::mt19937& rng) {
    std::vector<std::string> inputs;
    for (std::string_view end : {"\r", "\n", "\r\n"}) {
        for (std::size_t length = 1; length <= 200; ++length) {
            // Some inputs long enough to span several blocks of the decoders.
            const std::size_t chars = length % 17 == 0 ? 9000 : 700 + rng() % 300;
            // The text after the closing character must stay untaken, though its letters mostly
            // belong to the alphabets.
            inputs.push_back(Wrap(RandomChars(f, chars, rng), length, end) + f.closing + "tail");
        }
    }
    // These have no closing character, so the stream just runs out. A line of 31 with a one-byte
    // end repeats every 32 bytes, and 62 with a two-byte end every 64, the widths of AVX2 and
    // AVX-512 registers.
    for (std::string_view end : {" ", "\t", " \r\n", "\r\n\r\n", "\n\x80"})
        for (std::size_t length : {1u, 3u, 31u, 62u, 63u, 64u, 65u, 76u, 127u})
            inputs.push_back(Wrap(RandomChars(f, 3000, rng), length, end));
    return inputs;
}

std::vector<std::string> OddBytesAtEveryPlace(const Format& f, std::mt19937& rng) {
    std::vector<std::string> inputs;
    const std::string base = RandomChars(f, 400, rng);
    std::string odd = kOddBytes;
    // The closing character is tried at each place as well, where it must end the stream and not
    // be skipped.
    odd += f.closing;
    for (std::size_t at = 0; at < 64; ++at) {
        for (char c : odd) {
            // In the first block, and in a later one after a line end.
            for (std::size_t block : {0u, 128u}) {
                // Inserted, not overwritten: all 400 characters remain, and those behind the place
                // move on by one against the block edges.
                std::string s = base;
                s.insert(block + at, 1, c);
                inputs.push_back(s);
            }
        }
        // Several together, more than a shuffle closes up, and a whole run.
        for (std::size_t count : {2u, 5u, 9u, 40u}) {
            // Here characters are overwritten. Steps of 7 modulo 64 meet no place twice within 64
            // steps, so all 40 fall on different bytes of one 64-byte block.
            std::string s = base;
            for (std::size_t k = 0; k < count; ++k)
                s[64 + (at + k * 7) % 64] = kOddBytes[rng() % kOddBytes.size()];
            inputs.push_back(s);
        }
    }
    return inputs;
}

std::vector<std::string> RandomBytes(const Format& f, std::mt19937& rng) {
    std::vector<std::string> inputs;
    // The percentage of bytes drawn from the alphabet, from arbitrary bytes to unbroken text.
    for (int share : {0, 50, 90, 99, 100}) {
        for (int k = 0; k < 12; ++k) {
            std::string s;
            // May be 0: an empty input makes no calls, and both transcripts stay empty.
            const std::size_t n = rng() % 6000;
            for (std::size_t i = 0; i < n; ++i) {
                if (int(rng() % 100) < share) s += f.alphabet[rng() % 64];
                else if (rng() % 200 == 0) s += f.closing;
                else s += char(rng());
            }
            inputs.push_back(s);
        }
    }
    return inputs;
}

// Decoded streams full of run markers, BinHex's at block edges among them
// (4096 characters carry 3072 bytes).
std::vector<std::string> RunMarkers(const Format& f, std::mt19937& rng) {
    std::vector<std::string> inputs;
    auto encode = [&](const std::string& bytes) {
        return f.closing == '=' ? test::Base64Encode(bytes, 0, "") : test::BinHexCharacters(bytes);
    };
    for (std::size_t edge = 3066; edge <= 3076; ++edge) {
        // The marker follows this many bytes. At 3071 it is the last byte of the first 3072 and
        // its count the first of the next, so the pending run must carry over.
        std::string bytes = test::TestBytes(edge, std::uint32_t(edge));
        bytes += "\x90";
        bytes += char(rng() % 4 == 0 ? 0 : rng());
        bytes += test::TestBytes(4000, 1);
        inputs.push_back(encode(bytes));
        // The same bytes again with line ends, which move the marker to another place in the
        // input.
        inputs.push_back(Wrap(encode(bytes), 64, "\r\n"));
    }
    for (int k = 0; k < 20; ++k) {
        std::string bytes;
        while (bytes.size() < 8000) {
            const unsigned r = rng() % 8;
            // A bare marker takes whatever byte is appended next as its count, possibly another
            // 0x90.
            if (r < 3) bytes += "\x90";
            // The explicit length keeps the zero byte, which would otherwise end the literal. The
            // pair stands for a plain 0x90 when no count is pending.
            if (r == 3) bytes += std::string("\x90\x00", 2);
            if (r == 4) bytes += std::string("\x90\xff", 2);
            // With no count pending, the second 0x90 is a count of 144, giving 143 more bytes, and
            // the third opens a new run.
            if (r == 5) bytes += std::string("\x90\x90\x90", 3);
            bytes += char(rng() % 3 == 0 ? 0x90 : rng());
            // Longer stretches between the dense markers, so the decoders also switch back to
            // copying many bytes at a time.
            if (r == 7) bytes += test::TestBytes(rng() % 300, rng());
        }
        inputs.push_back(Wrap(encode(bytes), 1 + rng() % 100, k % 2 ? "\r" : "\n"));
    }
    return inputs;
}

class SixBitPaths : public ::testing::TestWithParam<std::tuple<InputCase, bool>> {};

TEST_P(SixBitPaths, EveryPathMatchesTheModelCallForCall) {
    const auto& [kind, binhex] = GetParam();
    const Format f = binhex ? BinHexFormat() : Base64Format();
    // The first schedule gives a call all the input and ample room, the second makes calls stop
    // inside groups and for want of room, and the third mixes long and short calls so that a block
    // may start from any carried state.
    const Schedule schedules[] = {
        {"whole", 0, 1 << 16, 1 << 16},
        {"small_pieces_tight_room", 97, f.margin, f.margin + 40},
        {"mixed", 9000, f.margin, 20000},
    };
    // A fixed seed per format, so an input number in a failure message names the same input on the
    // next run.
    std::mt19937 rng(binhex ? 11 : 12);
    const std::vector<std::string> inputs = kind.make(f, rng);
    ASSERT_FALSE(inputs.empty());
    const std::vector<Path> paths = RunnablePaths();
    if (paths.size() == 1) std::cout << "only the portable path runs here\n";
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        for (const Schedule& s : schedules) {
            // Differs by input and schedule, but is shared by the model and all paths; otherwise
            // their calls could not be compared one by one.
            const std::uint32_t seed = std::uint32_t(n * 31 + s.maxPiece);
            const Transcript want = Feed(inputs[n], s, seed, f.model());
            for (Path p : paths) {
                const std::string diff = Difference(want, Feed(inputs[n], s, seed, f.decoder(p)));
                ASSERT_EQ(diff, "") << f.name << " input " << n << " (" << inputs[n].size()
                                    << " bytes), " << s.label << ", path " << PathName(p);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SixBitPaths,
    ::testing::Combine(::testing::Values(InputCase{"line_ends", LineEnds},
                                         InputCase{"odd_bytes_at_every_place", OddBytesAtEveryPlace},
                                         InputCase{"random_bytes", RandomBytes},
                                         InputCase{"run_markers", RunMarkers}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) ? "_binhex" : "_base64");
    });

// The packing of whole groups on its own, for every count up to a few
// vector widths: exactly count / 4 * 3 bytes are written.
TEST(SixBitPack, EveryPathPacksExactlyTheGroupsBytes) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> values(400);
    for (auto& v : values) v = std::uint8_t(rng() % 64);
    for (Path p : RunnablePaths()) {
        // Only whole groups are asked for. Count 0 is included and must leave the buffer
        // untouched.
        for (std::size_t count = 0; count <= values.size(); count += 4) {
            // Both buffers end in 64 bytes of 0xA5, so comparing them whole also catches a write
            // behind the last group.
            std::vector<std::uint8_t> out(count / 4 * 3 + 64, 0xA5), want(out.size(), 0xA5);
            for (std::size_t g = 0; g < count / 4; ++g) {
                // Four six-bit values form 24 bits, the first one highest: 16, 20, 9 and 3 give
                // 0x414243, the bytes of "ABC".
                const std::uint32_t w = (std::uint32_t(values[4 * g]) << 18) |
                                        (std::uint32_t(values[4 * g + 1]) << 12) |
                                        (std::uint32_t(values[4 * g + 2]) << 6) | values[4 * g + 3];
                want[3 * g] = std::uint8_t(w >> 16);
                want[3 * g + 1] = std::uint8_t(w >> 8);
                want[3 * g + 2] = std::uint8_t(w);
            }
            sixbit::PackGroups(p, values.data(), count, out.data());
            ASSERT_EQ(out, want) << PathName(p) << " count " << count;
        }
    }
}

// BinHex's literal copy on its own: plain bytes and escaped markers are
// copied, a run or a marker at the end stops it, and every room from none
// to enough is met, so each window of the vector paths ends at the limit.
TEST(SixBitCopy, EveryPathCopiesLiteralsUpToARunOrTheRoom) {
    constexpr std::uint8_t kMarker = 0x90;
    std::mt19937 rng(9);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> src(rng() % 200);
        // One drawn byte in this many is made a marker: 1 makes nearly nothing but markers, 40
        // leaves long literal stretches.
        const unsigned density = 1 + rng() % 40;
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = rng() % density == 0 ? kMarker : std::uint8_t(rng());
            // Seven markers in eight get the 0 that makes them literal. The others stand before
            // whatever comes next, or at the end with nothing behind them.
            if (src[i] == kMarker && i + 1 < src.size() && rng() % 8) src[++i] = 0;
        }
        // What is given and where the copy stops.
        std::vector<std::uint8_t> want;
        std::size_t taken = 0;
        while (taken < src.size()) {
            if (src[taken] != kMarker) {
                want.push_back(src[taken++]);
            } else if (taken + 1 < src.size() && src[taken + 1] == 0) {
                want.push_back(kMarker);
                taken += 2;
            } else {
                // The marker itself is not counted as taken, so it is still there with its count
                // for whoever handles the run.
                break;
            }
        }
        for (Path p : RunnablePaths()) {
            // Includes the exact fit and one byte to spare, the two sides of the limit.
            for (std::size_t room = 0; room <= want.size() + 1; ++room) {
                // A copy may spill up to 64 bytes beyond the room, as whole vectors are stored;
                // the 16 bytes after that must stay untouched.
                std::vector<std::uint8_t> dst(room + 64 + 16, 0xA5);
                const sixbit::Copied c =
                    sixbit::CopyLiteral(p, src.data(), src.size(), kMarker, dst.data(), room);
                const std::string where = std::string(PathName(p)) + " round " +
                                          std::to_string(round) + " room " + std::to_string(room);
                for (std::size_t k = room + 64; k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xA5) << where;
                // When the literals do not fit, the result is room + 1, which no fitting copy can
                // give: 10 literals into room for 4 report 5. Neither the count taken nor the
                // bytes are checked then.
                if (want.size() > room) {
                    ASSERT_EQ(c.given, room + 1) << where;
                    continue;
                }
                ASSERT_EQ(c.taken, taken) << where;
                ASSERT_EQ(c.given, want.size()) << where;
                // Only the given bytes are compared, since what lies behind them may be spill.
                ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << where;
            }
        }
    }
}

// Streams started after the switch take the portable path; later ones the
// best path of the CPU again (none under OXTAVEL_SIMD=off).
TEST(SixBitPaths, NewStreamsFollowTheFallbackSwitch) {
    // The path is chosen when a decoder is constructed, so each check makes a new one. The checks
    // do not stop the test on failure, so the switch is always turned back for the tests that
    // follow.
    ForceScalarForTests(true);
    EXPECT_EQ(BinHexDecoder{}.path, Path::kPortable);
    EXPECT_EQ(Base64Decoder{}.path, Path::kPortable);
    ForceScalarForTests(false);
    // The first feature present wins, from the most capable path down to the portable one.
    const Path best = Cpu().avx512vbmi2  ? Path::kAvx512Vbmi2
                      : Cpu().avx512vbmi ? Path::kAvx512
                      : Cpu().avx2       ? Path::kAvx2
                                         : Path::kPortable;
    EXPECT_EQ(BinHexDecoder{}.path, best);
    EXPECT_EQ(Base64Decoder{}.path, best);
}

}  // namespace
}  // namespace oxt
