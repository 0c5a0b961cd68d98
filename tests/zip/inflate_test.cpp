// The inflater on its own: small streams with known results fed a few bytes
// per read, the streams of tools/make_zip_fixtures.py, the bytes after a
// stream, the input limit and the user's stop.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "crc/crc.h"
#include "engine/files.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "tests/support/scripted_host.h"
#include "tests/zip/zip_fixtures.h"
#include "engine/cpu_features.h"
#include "zip/inflate.h"

namespace oxt {
namespace {

using test::ReadFile;
using test::ScriptedHost;
using test::TempDir;
using test::WriteFile;

// Turns each pair of digits into one byte, so "0300" gives the bytes 03 and 00; an odd digit at
// the end is ignored.
std::string FromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The CRC of the whole text in one call from 0, to compare with the value InflateCrc32 gives after
// a stream.
std::uint32_t Crc(const std::string& s) {
    return UpdateCrc32(0, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

struct Outcome {
    int result = 0;
    std::string output;
    // Read back from the request's inputLimit, which goes in as the number of bytes allowed and
    // comes out as the number the stream took.
    std::int64_t used = 0;
    std::int64_t written = 0;
    std::uint32_t crc = 0;
    std::string after;  // what InflateNextByte delivered after the stream
};

// Opens the inflater around each test and runs streams from files.
class InflateHarness {
protected:
    // The harness is no gtest fixture itself, so that parameterized and plain tests can share it
    // beside their own gtest base.
    ScriptedHost host;
    TempDir dir;
    // Numbers the files in dir, so that a test decoding several times gets a new output name each
    // time.
    int runs = 0;

    // The engine gets the host before the first request. The assertion needs a function without a
    // result; when it fails in SetUp, gtest skips the test's body.
    void Start() {
        ResetEngineState(&host);
        InflateRequest open;
        open.operation = inflate_op::kOpen;
        ASSERT_EQ(Inflate(open), 0);
    }
    // The result of the close is not looked at, since a test may have closed the inflater already.
    // The reset to nullptr lets go of host, which goes away with the test.
    void Stop() {
        InflateRequest close;
        close.operation = inflate_op::kClose;
        Inflate(close);
        ResetEngineState(nullptr);
    }

    // Inflates `file` read through a buffer of `bufferSize` bytes (reads of
    // bufferSize - 8 bytes after the first), then takes `afterCount` bytes.
    Outcome DecodeFile(const std::string& file, std::size_t bufferSize, std::int64_t limit,
                    std::size_t afterCount = 0) {
        Outcome o;
        FileSpec in, out;
        in.path = file;
        out.path = (dir / ("out" + std::to_string(runs++))).string();
        FileHandle inHandle = 0, outHandle = 0;
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns an
        // Outcome.
        EXPECT_EQ(OpenDataFork(&in, kOpenRead, inHandle), 0);
        EXPECT_EQ(CreateNewFile(out), 0);
        EXPECT_EQ(OpenDataFork(&out, kOpenReadWrite, outHandle), 0);
        // Both must stay alive until the last InflateNextByte below, which may still draw on what
        // the inflater has read.
        std::vector<std::uint8_t> buffer(bufferSize), window(kInflateMinWindow);
        InflateRequest req;
        req.operation = inflate_op::kStream;
        req.inputLimit = limit;
        req.input = inHandle;
        req.output = outHandle;
        req.inputBuffer = buffer;
        req.window = window;
        o.result = Inflate(req);
        o.used = req.inputLimit;
        o.written = req.bytesWritten;
        o.crc = InflateCrc32();
        // Taken before the input is closed: a small buffer may not hold these bytes yet, and they
        // then have to come from the file.
        for (std::size_t i = 0; i < afterCount; ++i) o.after += char(InflateNextByte());
        CloseFile(inHandle);
        CloseFile(outHandle);
        o.output = ReadFile(out.path);
        return o;
    }

    Outcome Decode(const std::string& stream, std::size_t bufferSize, std::size_t afterCount = 0,
                const std::string& following = {}) {
        // runs is not raised until DecodeFile, so the first call pairs in0 with out0.
        const auto path = dir / ("in" + std::to_string(runs));
        WriteFile(path, stream + following);
        // The limit covers the following bytes too: the inflater may read them ahead and has to
        // hand them out through InflateNextByte.
        return DecodeFile(path.string(), bufferSize, std::int64_t(stream.size() + following.size()),
                       afterCount);
    }
};

// --- Small streams with known results ---------------------------------------

struct HexCase {
    const char* name;
    const char* hex;
    int result;
    // Compared only for good streams; for a bad one the result alone is checked.
    const char* output;
};

// In StoredHello 01 starts a last, stored block, 0500 is the length 5 and faff its complement,
// then come the letters; the wrong complement has fbff instead. FixedLiteralAndMatch is the
// literal a and a match of length 3 at distance 1, giving aaaa; DistanceBeforeTheFirstByte asks
// for distance 2 when one byte is out. In StoredThenFixed the second block's match copies the A of
// the first. Too287LiteralLengthCodes has 30 in its count field, and 30 + 257 = 287 is one above
// the 286 allowed.
const HexCase kHexCases[] = {
    {"EmptyFixedBlock", "0300", 0, ""},
    {"EmptyStoredBlock", "010000ffff", 0, ""},
    {"StoredHello", "010500faff68656c6c6f", 0, "hello"},
    {"StoredThenFixed", "000100feff41030200", 0, "AAAA"},
    {"FixedThenStored", "4a02040200fdff6364", 0, "bcd"},
    {"FixedLiteralAndMatch", "4b040200", 0, "aaaa"},
    {"DynamicWithOneOneBitDistanceCode", "0de037b56ddbb66ddb628dfc49a4142d", 0, "aaaa"},
    {"StoredComplementWrong", "010500fbff68656c6c6f", inflate_result::kBadStoredLength, ""},
    {"LastBlockOfType3", "07", inflate_result::kReservedBlockType, ""},
    {"BlockOfType3", "06", inflate_result::kReservedBlockType, ""},
    {"DistanceBeforeTheFirstByte", "4b044200", inflate_result::kBadCode, ""},
    {"LiteralLengthCode286", "4b1c03", inflate_result::kBadCode, ""},
    {"DistanceCode30", "4b043e", inflate_result::kBadCode, ""},
    {"IncompleteDistanceCode", "0de037b56ddbb66ddb628dfc49a49404", inflate_result::kIncompleteCode, ""},
    {"OversubscribedDistanceCode", "0de237b56ddbb66ddb628dfc49a4146304",
     inflate_result::kOversubscribedCode, ""},
    {"IncompleteLiteralLengthCode", "05e037b56ddbb66ddb628dfc49a408", inflate_result::kIncompleteCode, ""},
    {"IncompleteCodeLengthCode", "0de001080000008020000000", inflate_result::kIncompleteCode, ""},
    {"OversubscribedCodeLengthCode", "0de001040000004010000000", inflate_result::kOversubscribedCode, ""},
    {"RepeatPastTheCodeLengths", "05e037b56ddbb66ddbf2e70f0000", inflate_result::kBadDynamicHeader, ""},
    {"Too287LiteralLengthCodes", "f500000000", inflate_result::kBadDynamicHeader, ""},
    {"Too31DistanceCodes", "051e000000", inflate_result::kBadDynamicHeader, ""},
    // The all-zero code is a literal: the zero bytes after the end would
    // decode for ever.
    {"LiteralsFromZerosPastTheEnd", "0de037b56ddbb66ddb628bfc49a51401", inflate_result::kBadCode, ""},
    {"StoredBlockCutShort", "010a00f5ff6865", inflate_result::kBadCode, ""},
    {"NoInputAtAll", "", inflate_result::kBadCode, ""},
};

// gtest prints a parameter with this; without it a failing case would show as raw bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

// Each stream runs at each buffer size, so the reads cut the same stream at different places.
class HexStreams : public ::testing::TestWithParam<std::tuple<HexCase, std::size_t>>,
                   protected InflateHarness {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
};

TEST_P(HexStreams, GiveTheirResultAndOutput) {
    const auto& [c, bufferSize] = GetParam();
    const std::string stream = FromHex(c.hex);
    // Bytes follow a good stream in the file; a bad one ends the file.
    const bool good = c.result == 0;
    // The limit then holds two bytes more than a good stream needs; a bad one gets none, so that
    // nothing after it can be taken for its continuation.
    const Outcome o = Decode(stream, bufferSize, good ? 2 : 0, good ? "\xA5\x5A" : "");
    ASSERT_EQ(o.result, c.result);
    if (!good) return;
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.written, std::int64_t(o.output.size()));
    EXPECT_EQ(o.crc, Crc(c.output));
    // The bytes after the deflate data come next, and the stream says how
    // long it was.
    EXPECT_EQ(o.used, std::int64_t(stream.size()));
    EXPECT_EQ(o.after, "\xA5\x5A");
}

// Buffers of 9 to 13 bytes read 1 to 5 bytes at a time after the first fill.
INSTANTIATE_TEST_SUITE_P(Table, HexStreams,
                         ::testing::Combine(::testing::ValuesIn(kHexCases),
                                            ::testing::Values(9, 10, 11, 13, 64, 131072)),
                         [](const auto& info) {
                             // Gives names such as StoredHello_9.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// --- Streams made by tools ---------------------------------------------------

class ToolStreams : public ::testing::TestWithParam<const char*>, protected InflateHarness {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
};

TEST_P(ToolStreams, DecodeToTheToolsInputWhateverTheReadSize) {
    const auto base = test::ZipFixtureDir() / "inflate" / GetParam();
    const std::string stream = ReadFile(base.string() + ".deflate");
    const std::string expected = ReadFile(base.string() + ".out");
    // The fast loop this processor's features pick, and the portable one.
    for (bool portable : {false, true}) {
        ForceScalarForTests(portable);
        // After the first fill these read 131064, 4088 and 15 bytes at a time; with 23, a stream
        // of a few dozen bytes already needs refills.
        for (std::size_t bufferSize : {131072, 4096, 23}) {
            SCOPED_TRACE(std::to_string(bufferSize) + (portable ? " portable" : ""));
            const Outcome o = Decode(stream, bufferSize, 5, "TRAIL");
            ASSERT_EQ(o.result, 0);
            // The sizes are printed in place of the two texts, which may be long.
            EXPECT_TRUE(o.output == expected) << "output differs (" << o.output.size() << " of "
                                              << expected.size() << " bytes)";
            EXPECT_EQ(o.written, std::int64_t(expected.size()));
            EXPECT_EQ(o.crc, Crc(expected));
            EXPECT_EQ(o.used, std::int64_t(stream.size()));
            // A byte the inflater had read ahead and not given back would be missing at the front
            // here.
            EXPECT_EQ(o.after, "TRAIL");
        }
    }
    // The switch is not part of the test object, so it is set back by hand for the tests that
    // follow.
    ForceScalarForTests(false);
}

// Each name is both the stem of the .deflate and .out files and the test's name, so it may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, ToolStreams,
                         ::testing::Values("empty", "one_empty_fixed_block", "text_level0",
                                           "text_level1", "text_level6", "text_level9", "text_fixed",
                                           "text_huffman_only", "text_rle", "text_small_window",
                                           "binary_level6", "noise_level6", "far_matches",
                                           "max_distance", "stored_fill_then_match",
                                           "short_distances"),
                         [](const auto& info) { return std::string(info.param); });

// --- The request and the input --------------------------------------------------

class InflateRequests : public ::testing::Test, protected InflateHarness {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
};

TEST_F(InflateRequests, UnknownOperationsAndStreamsWithoutTheTablesAreRefused) {
    InflateRequest req;
    // The inflater is open at this point, so the refusal comes from the operation's number and not
    // from missing tables.
    req.operation = 2;
    EXPECT_EQ(Inflate(req), inflate_result::kUnknownOperation);
    InflateRequest close;
    close.operation = inflate_op::kClose;
    // Lets go of the tables that kOpen made. The stream decoded next is the valid EmptyFixedBlock,
    // so its refusal comes from the closed state and not from its data.
    Inflate(close);
    const Outcome o = Decode(FromHex("0300"), 4096);
    EXPECT_EQ(o.result, inflate_result::kUnknownOperation);
}

TEST_F(InflateRequests, NoByteBeyondTheLimitIsRead) {
    // The stream is followed in the file by bytes the limit excludes: after
    // the stream the input is exhausted and supplies zeros.
    const std::string stream = FromHex("010500faff68656c6c6f");
    const auto path = dir / "limited";
    WriteFile(path, stream + "XYZ");
    // The limit is 10 while the file has 13 bytes and the buffer has room for all of them; were
    // the limit ignored, the two bytes after the stream would be XY. DecodeFile is called directly
    // because Decode would count the following bytes into the limit.
    const Outcome o = DecodeFile(path.string(), 4096, std::int64_t(stream.size()), 2);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.output, "hello");
    EXPECT_EQ(o.after, std::string(2, '\0'));
}

TEST_F(InflateRequests, DecodesWithoutAnOutputFile) {
    const std::string stream = ReadFile(test::ZipFixtureDir() / "inflate" / "text_level6.deflate");
    const std::string expected = ReadFile(test::ZipFixtureDir() / "inflate" / "text_level6.out");
    const auto path = dir / "nowrite";
    WriteFile(path, stream);
    FileSpec in;
    in.path = path.string();
    FileHandle h = 0;
    ASSERT_EQ(OpenDataFork(&in, kOpenRead, h), 0);
    std::vector<std::uint8_t> buffer(131072), window(kInflateMinWindow);
    // The output handle is left at its default; the byte count and the CRC must still come out as
    // if a file were written.
    InflateRequest req;
    req.operation = inflate_op::kStream;
    req.inputLimit = std::int64_t(stream.size());
    req.input = h;
    req.inputBuffer = buffer;
    req.window = window;
    EXPECT_EQ(Inflate(req), 0);
    CloseFile(h);
    EXPECT_EQ(req.bytesWritten, std::int64_t(expected.size()));
    EXPECT_EQ(InflateCrc32(), Crc(expected));
}

TEST_F(InflateRequests, TheUsersStopUnwindsFromARefill) {
    const std::string stream = ReadFile(test::ZipFixtureDir() / "inflate" / "text_level6.deflate");
    ProgressBegin(std::int64_t(stream.size()));
    // The first three checks pass and the fourth stops. The buffer of 1024 bytes makes for enough
    // refills to get there.
    host.stopAfterChecks = 3;
    try {
        Decode(stream, 1024);
        FAIL() << "no stop arrived";
    } catch (const ExpandFailure& f) {
        EXPECT_EQ(f.errorCode, err::kStopped);
    }
    // Above 0 and below the size, the position shows that the stop came in the middle, not before
    // the first read or after the end.
    EXPECT_GT(host.lastPosition, 0);
    EXPECT_LT(host.lastPosition, std::int64_t(stream.size()));
}

TEST_F(InflateRequests, ProgressCountsTheBytesTheStreamUsed) {
    const std::string stream = ReadFile(test::ZipFixtureDir() / "inflate" / "binary_level6.deflate");
    // The total leaves room for the 100 bytes that follow the stream.
    ProgressBegin(std::int64_t(stream.size()) + 100);
    const Outcome o = Decode(stream, 4096, 0, std::string(100, 'x'));
    ASSERT_EQ(o.result, 0);
    // A read of up to 4096 bytes may reach into the x bytes; those must not be counted, so the
    // position ends at the stream's own size.
    EXPECT_EQ(host.lastPosition, std::int64_t(stream.size()));
}

}  // namespace
}  // namespace oxt
