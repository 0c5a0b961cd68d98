/*
 * Checks base64 decoding at two levels: text handed straight to DecodeBase64Chars, and whole input
 * files run through Expand. On the direct level one decoder is kept across calls and fed by the
 * counts it reports, so the input pieces and the output room can be cut as small as a test likes.
 * The file tests write an input, expand it, then look at the message ids the host collected and at
 * what stands in the output folder. Expected bytes come from encoding known data first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/messages.h"
#include "macenc/mime.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"

namespace oxt {
namespace {

using test::Base64Encode;
using test::TestBytes;

std::string DecodeChars(std::string_view chars, std::size_t chunk, std::size_t room = 1 << 16) {
    Base64Decoder d;
    std::string out;
    std::vector<std::uint8_t> buffer(room);
    std::size_t at = 0;
    while (at < chars.size() && !d.endSeen) {
        const std::size_t n = std::min(chunk, chars.size() - at);
        const Base64Step r = DecodeBase64Chars(
            d, {reinterpret_cast<const std::uint8_t*>(chars.data()) + at, n}, buffer);
        out.append(reinterpret_cast<const char*>(buffer.data()), r.produced);
        // Moves on by what was taken, not by n: a call whose buffer fills up leaves the rest of
        // its piece for the next call.
        at += r.consumed;
    }
    return out;
}

struct Layout {
    const char* label;
    std::size_t lineLength;
    const char* lineEnd;
};
void PrintTo(const Layout& c, std::ostream* os) { *os << c.label; }

class Base64Lengths : public ::testing::TestWithParam<Layout> {};

// Every length, so that each final group (full, "=" and "==") and every line
// break position is met, in one call, a character a call and with a tiny
// output.
TEST_P(Base64Lengths, EveryLengthMatchesTheStandardEncoding) {
    for (std::size_t length = 0; length <= 400; ++length) {
        const std::string data = TestBytes(length, std::uint32_t(length));
        const std::string text = Base64Encode(data, GetParam().lineLength, GetParam().lineEnd);
        ASSERT_EQ(DecodeChars(text, text.size()), data) << length;
        ASSERT_EQ(DecodeChars(text, 1), data) << length;
        // Seven characters can carry five whole bytes, so with room for one the calls must stop
        // early and resume inside a group.
        ASSERT_EQ(DecodeChars(text, 7, 1), data) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Base64Lengths,
                         ::testing::Values(Layout{"crlf_76", 76, "\r\n"}, Layout{"lf_64", 64, "\n"},
                                           Layout{"cr_1", 1, "\r"}, Layout{"one_line", 0, ""},
                                           Layout{"spaced", 5, " \t "}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Base64Core, DataEndsAtTheFirstEqualsSign) {
    // The four characters after the sign would decode to "DEF" if decoding went on.
    EXPECT_EQ(DecodeChars("QUJD=REVG", 100), "ABC");
    // A group cut short keeps the bytes it completed: "QUI" holds "AB".
    EXPECT_EQ(DecodeChars("QUI", 100), "AB");
    // One character holds six bits, too few for a byte.
    EXPECT_EQ(DecodeChars("Q", 100), "");
}

class MimeFiles : public test::MacEncTest {};

TEST_F(MimeFiles, WritesTheDecodedBytesToMimeOut) {
    const std::string data = TestBytes(3 * kOutBufferSize + 11, 12);
    Expand(Input("mail.mim", "Subject: x\r\n\r\n" + Base64Encode(data)));
    EXPECT_TRUE(host.ids().empty());
    ASSERT_EQ(Outputs(), std::vector<std::string>{"mime.out"});
    // The header's letters decode too: nothing is skipped for being a header.
    const std::string headerBytes = DecodeChars("Subjectx", 100);
    const std::string got = Output("mime.out");
    ASSERT_GT(got.size(), headerBytes.size());
    // The header has eight letters of the alphabet, two whole groups or six bytes, so the encoded
    // data after it starts on a group boundary.
    EXPECT_EQ(got.substr(0, headerBytes.size()), headerBytes);
}

TEST_F(MimeFiles, SecondMimeOutGetsTheNumberedName) {
    Expand(Input("one.mim", Base64Encode("first file")));
    Expand(Input("TWO.MIM", Base64Encode("second file")));
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"mime.1.out", "mime.out"}));
    EXPECT_EQ(Output("mime.out"), "first file");
    EXPECT_EQ(Output("mime.1.out"), "second file");
}

TEST_F(MimeFiles, LengthsThroughTheDriver) {
    // Lengths 1, 2 and 3 end in "==", "=" and no padding; 57 bytes make exactly 76 characters.
    for (std::size_t length : {1u, 2u, 3u, 57u, 58u, 59u, 4096u}) {
        const std::string data = TestBytes(length, std::uint32_t(length) + 100);
        const std::string name = "f" + std::to_string(length) + ".mim";
        // Without this, each later length would go to a numbered name and the check would read the
        // first file again.
        std::filesystem::remove(Out() / "mime.out");
        // Text after an "=" is not decoded.
        Expand(Input(name, Base64Encode(data) + "=trailing text"));
        ASSERT_EQ(Output("mime.out"), data) << length;
    }
    EXPECT_TRUE(host.ids().empty());
}

TEST_F(MimeFiles, NoBase64CharactersWriteNothing) {
    Expand(Input("empty.mim", "\r\n-- -- ==\r\n"));
    EXPECT_TRUE(host.ids().empty());
    EXPECT_TRUE(Outputs().empty());
}

}  // namespace
}  // namespace oxt
