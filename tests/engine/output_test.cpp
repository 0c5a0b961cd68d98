#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/cpu_features.h"
#include "engine/output.h"
#include "engine/state.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

// Converts `writes` one after the other, as the fork writer gets them,
// through a conversion buffer of `capacity` bytes.
std::string Convert(const std::vector<std::string>& writes, LineEnd lineEnd,
                    std::size_t capacity = 64, int* rounds = nullptr) {
    std::string out;
    std::vector<std::uint8_t> buf(capacity);
    bool lastWasCR = false;
    for (const std::string& w : writes) {
        ConversionRecord rec;
        rec.src = reinterpret_cast<const std::uint8_t*>(w.data());
        rec.srcEnd = w.size();
        rec.dst = buf.data();
        rec.dstCapacity = capacity;
        rec.lineEnd = lineEnd;
        rec.lastWasCR = lastWasCR;
        int more;
        do {
            more = ConvertLineEndsStep(rec);
            if (rec.rewriteLastAsCR) {
                rec.rewriteLastAsCR = false;
                EXPECT_EQ(out.back(), '\n');
                out.back() = '\r';
            }
            out.append(reinterpret_cast<char*>(buf.data()), rec.dstFill);
            rec.dstFill = 0;
            if (rounds) ++*rounds;
        } while (more);
        lastWasCR = rec.lastWasCR;
    }
    return out;
}

struct LineEndCase {
    std::vector<std::string> writes;
    std::string lf;
    std::string crlf;
};

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, ConvertToTheChosenLineEnd) {
    EXPECT_EQ(Convert(GetParam().writes, LineEnd::LF), GetParam().lf);
    EXPECT_EQ(Convert(GetParam().writes, LineEnd::CRLF), GetParam().crlf);
    // The result does not depend on how small the conversion buffer is.
    EXPECT_EQ(Convert(GetParam().writes, LineEnd::CRLF, 2), GetParam().crlf);
    EXPECT_EQ(Convert(GetParam().writes, LineEnd::LF, 3), GetParam().lf);
}

INSTANTIATE_TEST_SUITE_P(
    Output, LineEnds,
    ::testing::Values(LineEndCase{{"a\rb\r"}, "a\nb\n", "a\r\nb\r\n"},
                      // CR LF pairs stay as they are.
                      LineEndCase{{"a\r\nb"}, "a\r\nb", "a\r\nb"},
                      LineEndCase{{"a\r\n\r\nb\r\n"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
                      LineEndCase{{"a\nb"}, "a\nb", "a\nb"},
                      LineEndCase{{"\r\r\n\r"}, "\n\r\n\n", "\r\n\r\n\r\n"},
                      LineEndCase{{"\n\r\r"}, "\n\n\n", "\n\r\n\r\n"},
                      // A pair split between two writes stays one line end.
                      LineEndCase{{"a\r", "\nb"}, "a\r\nb", "a\r\nb"},
                      LineEndCase{{"a\r", "b"}, "a\nb", "a\r\nb"},
                      LineEndCase{{"a\r", "\r\n", "b"}, "a\n\r\nb", "a\r\n\r\nb"},
                      LineEndCase{{"\r", "\n", "\r", "\n"}, "\r\n\r\n", "\r\n\r\n"},
                      LineEndCase{{"a\r", "", "\nb"}, "a\r\nb", "a\r\nb"},
                      LineEndCase{{"a\r", "\n\n"}, "a\r\n\n", "a\r\n\n"},
                      LineEndCase{{"", "x"}, "x", "x"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Output, AllCrBlockNeedsTwoRoundsAndLosesNothing) {
    int rounds = 0;
    std::string out = Convert({std::string(81920, '\r')}, LineEnd::CRLF, 81920, &rounds);
    EXPECT_EQ(out.size(), 163840u);
    EXPECT_EQ(rounds, 2);
    // One source byte left over after a full round is still written.
    EXPECT_EQ(Convert({std::string(5, '\r')}, LineEnd::CRLF, 8), "\r\n\r\n\r\n\r\n\r\n");
}

// The line ends of a whole stream, one byte at a time: a lone CR becomes
// the chosen line end, CR LF and a lone LF stay.
std::string ReferenceLineEnds(const std::string& text, LineEnd lineEnd) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else {
            out += lineEnd == LineEnd::CRLF ? "\r\n" : "\n";
        }
    }
    return out;
}

// Text of long lines and short ones, CRs and CR LF pairs and runs of them,
// cut into writes anywhere (a CR last in one write, its LF first in the
// next) and converted through buffers of many sizes, so that a CR meets the
// end of the conversion buffer at every place of a line.
TEST(Output, ConversionOfAnySplitAndBufferSizeMatchesTheWholeStream) {
    std::mt19937 rng(9);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t length = rng() % 3000;
        while (text.size() < length) {
            switch (rng() % 6) {
                case 0: text += '\r'; break;
                case 1: text += "\r\n"; break;
                case 2: text += '\n'; break;
                case 3: text += std::string(rng() % 200, char('a' + rng() % 26)); break;
                default: text += std::string(rng() % 8, 'x'); break;
            }
        }
        std::vector<std::string> writes;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 400, text.size() - at);
            writes.push_back(text.substr(at, n));
            at += n;
        }
        // Small buffers put a CR at every place of the buffer's end; large
        // ones let the vector path run over whole blocks. Both paths.
        const std::size_t capacity = round % 2 ? 2 + rng() % 300 : 2 + rng() % 5000;
        for (const bool scalar : {false, true}) {
            ForceScalarForTests(scalar);
            for (LineEnd lineEnd : {LineEnd::LF, LineEnd::CRLF})
                ASSERT_EQ(Convert(writes, lineEnd, capacity), ReferenceLineEnds(text, lineEnd))
                    << "round " << round << ", capacity " << capacity << (scalar ? ", portable" : "");
        }
        ForceScalarForTests(false);
    }
}

TEST(Output, ForkWriterConvertsOnlyTextItems) {
    test::ScriptedHost host;
    ResetEngineState(&host);
    test::TempDir dir;
    ExpansionContext ctx;
    std::vector<std::uint8_t> out(kOutBufferSize);
    ctx.outBuffer = out.data();
    ctx.outAllocated = out.size();
    Engine().context = &ctx;

    FileSpec spec;
    spec.path = (dir / "t").string();
    ASSERT_EQ(CreateNewFile(spec), 0);
    FileHandle h = 0;
    ASSERT_EQ(OpenDataFork(&spec, kOpenWrite, h), 0);
    const std::string text = "one\rtwo\r";
    SetTextConversion(ctx, true);
    EXPECT_EQ(ctx.outCapacity, kOutBufferSize / 2);
    std::copy(text.begin(), text.end(), ctx.outBuffer);
    EXPECT_EQ(WriteForkData(h, text.size(), ctx.outBuffer), 0);
    SetTextConversion(ctx, false);
    EXPECT_EQ(ctx.outCapacity, kOutBufferSize);
    EXPECT_EQ(WriteForkData(h, text.size(), ctx.outBuffer), 0);
    CloseFile(h);
    EXPECT_EQ(test::ReadFile(spec.path), "one\ntwo\none\rtwo\r");
    Engine().context = nullptr;
}

// The fork writer with conversion on decides on an item's first bytes that
// data which is not 8-bit text is written as it is, and keeps a CR LF pair
// split between two writes (the LF written for the CR is written over).
struct ForkWriterCase {
    const char* what;
    LineEnd lineEnd;
    std::vector<std::string> writes;
    std::string expected;
};

class ForkWriter : public ::testing::TestWithParam<ForkWriterCase> {};

TEST_P(ForkWriter, ConvertsOnlyEightBitText) {
    const ForkWriterCase& c = GetParam();
    test::ScriptedHost host;
    host.opts.textLineEnd = c.lineEnd;
    ResetEngineState(&host);
    test::TempDir dir;
    ExpansionContext ctx;
    std::vector<std::uint8_t> out(kOutBufferSize);
    ctx.outBuffer = out.data();
    ctx.outAllocated = out.size();
    Engine().context = &ctx;

    // Two items one after the other: each decides on its own first bytes.
    for (int item = 0; item < 2; ++item) {
        SCOPED_TRACE(item);
        FileSpec spec;
        spec.path = (dir / ("item" + std::to_string(item))).string();
        ASSERT_EQ(CreateNewFile(spec), 0);
        FileHandle h = 0;
        ASSERT_EQ(OpenDataFork(&spec, kOpenReadWrite, h), 0);
        SetTextConversion(ctx, true);
        for (const std::string& w : c.writes) {
            std::copy(w.begin(), w.end(), ctx.outBuffer);
            EXPECT_EQ(WriteForkData(h, w.size(), ctx.outBuffer), 0);
        }
        SetTextConversion(ctx, false);
        CloseFile(h);
        EXPECT_EQ(test::ReadFile(spec.path), c.expected);
    }
    Engine().context = nullptr;
    ResetEngineState(nullptr);
}

const std::string kUtf16Le("\xFF\xFEo\0n\0e\0\r\0\n\0t\0w\0o\0\r\0", 20);
const std::string kUtf16Be("\xFE\xFF\0o\0n\0e\0\r\0\n\0t\0w\0o\0\r", 20);

INSTANTIATE_TEST_SUITE_P(
    Output, ForkWriter,
    ::testing::Values(
        ForkWriterCase{"mac text", LineEnd::LF, {"one\rtwo\r"}, "one\ntwo\n"},
        ForkWriterCase{"windows text", LineEnd::LF, {"one\r\ntwo\r\n"}, "one\r\ntwo\r\n"},
        ForkWriterCase{"a pair across writes", LineEnd::LF, {"one\r", "\ntwo\r", "three\r"},
                       "one\r\ntwo\nthree\n"},
        ForkWriterCase{"pairs across many writes", LineEnd::LF, {"a\r", "\n", "b\r", "\n\r", "\n"},
                       "a\r\nb\r\n\r\n"},
        ForkWriterCase{"a pair across writes, CRLF", LineEnd::CRLF, {"one\r", "\ntwo\r"}, "one\r\ntwo\r\n"},
        ForkWriterCase{"UTF-16 little-endian", LineEnd::LF, {kUtf16Le}, kUtf16Le},
        ForkWriterCase{"UTF-16 big-endian", LineEnd::CRLF, {kUtf16Be}, kUtf16Be},
        ForkWriterCase{"UTF-16 in writes of one byte", LineEnd::LF,
                       {"\xFF", "\xFE", "a", std::string(1, '\0'), "\r", std::string(1, '\0')},
                       std::string("\xFF\xFE" "a\0\r\0", 6)},
        ForkWriterCase{"a first FF that begins no mark", LineEnd::LF, {"\xFF", "a\rb\r"}, "\xFF" "a\nb\n"},
        ForkWriterCase{"a NUL among the first bytes", LineEnd::LF, {std::string("a\rb\0c\r", 6)},
                       std::string("a\rb\0c\r", 6)},
        ForkWriterCase{"a NUL past the first bytes", LineEnd::LF,
                       {std::string(kTextCheckBytes, 'a') + std::string("\r\0\r", 3)},
                       std::string(kTextCheckBytes, 'a') + std::string("\n\0\n", 3)},
        ForkWriterCase{"a NUL in a later write", LineEnd::LF, {"a\rb\r", std::string("c\0\r", 3)},
                       std::string("a\nb\nc\0\n", 7)},
        ForkWriterCase{"an empty first write", LineEnd::LF, {"", kUtf16Le}, kUtf16Le}),
    [](const auto& info) { return std::to_string(info.index); });

struct TextCase {
    std::string name;
    OSType type;
    std::string data;
    int expected;
};

class TextItems : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextItems, Decide) {
    const TextCase& c = GetParam();
    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(c.data.data()),
                                       c.data.size());
    EXPECT_EQ(IsTextItem(c.name, c.type, data, 7), c.expected) << c.name;
}

std::string WithOutside(int outside) {
    std::string s(100, 'a');
    for (int i = 0; i < outside; ++i) s[std::size_t(i) * 10] = '\r';
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Output, TextItems,
    ::testing::Values(
        TextCase{"notes.txt", "TEXT"_os, std::string(100, '\0'), 1},
        TextCase{"data.bin", "TEXT"_os, "plain words", 0},
        TextCase{"x.SIT", "TEXT"_os, "plain words", 0},
        TextCase{"main.CPP", "TEXT"_os, std::string(50, '\x90'), 1},
        TextCase{"readme", "TEXT"_os, "", 7},  // no data: the caller's answer
        TextCase{"paper", "TEXT"_os, "%PDF-1.4 words", 0},
        TextCase{"archive", "TEXT"_os, std::string("PK\x03\x04 words", 10), 0},
        TextCase{"hundred", "TEXT"_os, WithOutside(3), 0},
        TextCase{"hundred", "TEXT"_os, WithOutside(2), 1},
        TextCase{"README.TxT", 0, "", 1},
        TextCase{"readme.md", 0, "plain words", 0},
        TextCase{"txt", 0, "plain words", 0},
        TextCase{"notes.txt", "ttro"_os, "", 1}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Output, ExtensionTableFirstMatchWins) {
    ASSERT_EQ(ExtensionTable().size(), 142u);
    EXPECT_EQ(ExtensionTable()[108].type, "TEXT"_os);
    EXPECT_EQ(ExtensionTable()[108].creator, 0u);
    std::string ext;
    ASSERT_EQ(LookupExtension("TEXT"_os, "MSWD"_os, &ext), 1);
    EXPECT_EQ(ext, "txt");  // the any-creator TEXT row comes before the MSWD row
    ASSERT_EQ(LookupExtension("TEXT"_os, "MMCC"_os, &ext), 1);
    EXPECT_EQ(ext, "c");
    ASSERT_EQ(LookupExtension("BINA"_os, MakeOSType('a', 'r', 'c', 0x40), &ext), 1);
    EXPECT_EQ(ext, "arc");
    ASSERT_EQ(LookupExtension("ODIF"_os, MakeOSType(0, 'O', 'D', 'A'), &ext), 1);
    EXPECT_EQ(ext, "oda");
    ASSERT_EQ(LookupExtension(0, "XCEL"_os, &ext), 1);
    EXPECT_EQ(ext, "xls");
    EXPECT_EQ(LookupExtension("BINA"_os, "????"_os, &ext), 0);
    EXPECT_EQ(LookupExtension("TEXT"_os, "ttxt"_os, nullptr), 0);
}

TEST(Output, AddExtension) {
    struct Case {
        std::string name;
        OSType type, creator;
        std::string expected;
    } cases[] = {{"readme", "TEXT"_os, "ttxt"_os, "readme.txt"},
                 {"notes", "TEXT"_os, "R*ch"_os, "notes.hqx"},
                 {"readme.doc", "TEXT"_os, "ttxt"_os, "readme.doc"},
                 {"archive", "SIT!"_os, "SIT!"_os, "archive.sit"},
                 {"thing", "????"_os, "????"_os, "thing"}};
    for (const Case& c : cases) {
        std::string name = c.name;
        AddExtension(name, c.type, c.creator);
        EXPECT_EQ(name, c.expected);
    }
}

}  // namespace
}  // namespace oxt
