// ".mim" files that are saved mail messages: the header values and encoded
// words, the part walk whatever the pieces the input comes in, and whole
// messages made by Python's email package (tools/make_mail_fixtures.py)
// expanded through the driver and compared file by file with what the
// script says they hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "macenc/mime_message.h"
#include "tests/macenc/encoders.h"
#include "tests/macenc/harness.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::Base64Encode;
using test::TestBytes;

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---------------------------------------------------------------------------
// Header values.

struct FieldCase {
    const char* label;
    const char* text;
    const char* value;
    const char* param;
    std::string expected;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

class ContentFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ContentFields, ValueAndParameter) {
    const FieldCase& c = GetParam();
    const mail::ContentField f = mail::ParseContentField(c.text);
    EXPECT_EQ(f.value, c.value);
    EXPECT_EQ(f.Param(c.param), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentFields,
    ::testing::Values(
        FieldCase{"token", "text/plain; charset=us-ascii", "text/plain", "charset", "us-ascii"},
        FieldCase{"upper_case_names", "Multipart/Mixed; BOUNDARY=\"AbC\"", "multipart/mixed",
                  "boundary", "AbC"},
        FieldCase{"quoted_with_escapes", "attachment; filename=\"a \\\"b\\\" c;d.txt\"",
                  "attachment", "filename", "a \"b\" c;d.txt"},
        FieldCase{"comments", "text/plain (the body) ; (x) charset = \"utf-8\" (y)", "text/plain",
                  "charset", "utf-8"},
        FieldCase{"rfc2231_utf8", "attachment; filename*=UTF-8''%E2%82%AC%20rate.txt",
                  "attachment", "filename", "\xE2\x82\xAC rate.txt"},
        FieldCase{"rfc2231_sections_in_any_order",
                  "attachment; filename*1=\"two \"; filename*0=\"one \"; filename*2=three",
                  "attachment", "filename", "one two three"},
        FieldCase{"rfc2231_latin1_sections",
                  "attachment; filename*0*=iso-8859-1'fr'd%E9j%E0; filename*1=\" vu\"",
                  "attachment", "filename", "d\xC3\xA9j\xC3\xA0 vu"},
        FieldCase{"rfc2231_wins_over_plain",
                  "attachment; filename=plain.txt; filename*=utf-8''better.txt", "attachment",
                  "filename", "better.txt"},
        FieldCase{"encoded_word_in_quotes",
                  "attachment; filename=\"=?iso-8859-1?q?caf=E9.txt?=\"", "attachment",
                  "filename", "caf\xC3\xA9.txt"},
        FieldCase{"missing_value", "text/plain; charset", "text/plain", "charset", ""},
        FieldCase{"section_number_too_big", "x/y; name*99999999999=a", "x/y", "name*99999999999",
                  "a"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EncodedWords, DecodeToUtf8) {
    const std::pair<const char*, std::string> cases[] = {
        {"=?utf-8?b?R3LDvMOfZS50eHQ=?=", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
        {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_und_mehr?=", "Gr\xC3\xBC\xC3\x9F" "e und mehr"},
        {"=?iso-8859-1?q?caf=E9?=", "caf\xC3\xA9"},
        {"=?ISO-8859-1*fr?Q?cr=E8me?=", "cr\xC3\xA8me"},
        // The space between two encoded words goes; the space around plain text stays.
        {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
        {"x =?utf-8?q?a?= y", "x a y"},
        // Not encoded words: no closing "?=", an unknown encoding, a space inside.
        {"=?utf-8?q?open", "=?utf-8?q?open"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        // Raw 8-bit text that is not UTF-8 is read as ISO-8859-1.
        {"na\xEFve", "na\xC3\xAFve"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mail::DecodeEncodedWords(in), out) << in;
}

TEST(MessageSniff, HeaderBlocksWithMimeFieldsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"MIME-Version: 1.0\r\nSubject: x\r\n\r\nbody", true},
        {"Subject: x\nContent-Type: text/plain;\n charset=utf-8\n\nbody", true},
        {"From someone Mon Jan  1 00:00:00 2024\nContent-Type: text/plain\n\nx", true},
        // Header fields, but none saying MIME: the bare decoding stays.
        {"Subject: x\r\n\r\nQUJD", false},
        // Base64 text has no colon; a first line that is no field is no header.
        {"QUJDREVGR0hJ\r\nSktMTU5P\r\n", false},
        {"Content-Type text/plain\r\n\r\n", false},
        {" Content-Type: text/plain\r\n\r\n", false},
        {"MIME-Version: 1.0\r\nnot a field\r\n\r\n", false},
        {"", false},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(mail::LooksLikeMessage(Bytes(in)), expected) << in;
}

// ---------------------------------------------------------------------------
// The part walk.

// Records every event as text, the bytes of each part joined.
class RecordingSink final : public mail::PartSink {
public:
    std::string log;
    void BeginPart(const mail::PartInfo& p) override {
        log += "begin " + p.type + " [" + p.fileName + "] " + std::to_string(int(p.encoding)) +
               " #" + std::to_string(p.index) + " ad" + std::to_string(p.appleDouble) + "\n";
        bytes_.clear();
    }
    void PartBytes(std::span<const std::uint8_t> b) override {
        bytes_.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    void EndPart(bool damaged) override {
        log += "bytes " + bytes_ + "\nend" + (damaged ? " damaged" : "") + "\n";
    }
    void EndAppleDouble(int group) override { log += "end appledouble " + std::to_string(group) + "\n"; }
    void MessageDamaged() override { log += "message damaged\n"; }

private:
    std::string bytes_;
};

std::string Walk(std::string_view message, std::size_t piece) {
    RecordingSink sink;
    mail::MessageParser parser(sink);
    for (std::size_t at = 0; at < message.size(); at += piece)
        parser.Feed(Bytes(message.substr(at, piece)));
    parser.Finish();
    return sink.log;
}

// A message with every encoding, a nested multipart, long lines and the
// boundary rules: the events must not depend on where the input is cut.
std::string MixedMessage() {
    std::string longQp;
    for (int i = 0; i < 3000; ++i) longQp += "a=3D";  // 12000 characters, no soft break
    std::string longPlain(10000, 'x');
    return "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n"
           "\r\n"
           "This is the preamble.\r\n--outer-not-a-boundary\r\n"
           "--outer\r\n"
           "Content-Type: text/plain\r\n\r\n"
           "line one\r\nline two\r\n\r\n"
           "--outer\r\n"
           "Content-Type: text/plain; name=qp.txt\r\n"
           "Content-Transfer-Encoding: Quoted-Printable\r\n\r\n"
           "caf=C3=A9 soft=\r\nbreak   \r\n" + longQp + "\r\nend=\r\n"
           "--outer  \r\n"
           "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
           "--inner\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "QUJD\r\nREVG\r\nRw==\r\n"
           "--inner\r\n"
           "Content-Type: text/html\r\n\r\n" + longPlain + "\r\n"
           "--inner--\r\n"
           "inner epilogue\r\n"
           "--outer\r\n"
           "Content-Type: application/octet-stream; name=\"u.bin\"\r\n"
           "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
           "begin 644 u.bin\r\n#86)C\r\n`\r\nend\r\n"
           "--outer--\r\n"
           "epilogue\r\n";
}

TEST(MessageWalk, PartsAndBytesWhateverThePieces) {
    const std::string message = MixedMessage();
    const std::string whole = Walk(message, message.size());
    const std::string expected =
        "begin text/plain [] 0 #1 ad0\nbytes line one\r\nline two\r\n\nend\n"
        "begin text/plain [qp.txt] 2 #2 ad0\nbytes caf\xC3\xA9 soft" "break\r\n" +
        [] {
            std::string s;
            for (int i = 0; i < 3000; ++i) s += "a=";
            return s;
        }() +
        "\r\nend\nend\n"
        "begin application/octet-stream [] 1 #3 ad0\nbytes ABCDEFG\nend\n"
        "begin text/html [] 0 #4 ad0\nbytes " + std::string(10000, 'x') + "\nend\n"
        "begin application/octet-stream [u.bin] 3 #5 ad0\nbytes abc\nend\n";
    EXPECT_EQ(whole, expected);
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 4095u, 4096u, 4097u})
        EXPECT_EQ(Walk(message, piece), whole) << piece;
}

TEST(MessageWalk, DamageAndTheBoundaryRules) {
    const std::pair<std::string, std::string> cases[] = {
        // One part, no multipart: the file's end ends it, its last line end kept.
        {"Content-Type: text/plain\n\nonly text\n", "begin text/plain [] 0 #1 ad0\nbytes only text\n\nend\n"},
        // A missing closing boundary after the last part's boundary line is tolerated...
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n--b\n",
         "begin text/plain [] 0 #1 ad0\nbytes x\nend\n"},
        // ...but a part that the file ends is cut short.
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n",
         "begin text/plain [] 0 #1 ad0\nbytes x\nend damaged\n"},
        // base64 stopping inside a group.
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n"
         "Content-Type: image/png\n\nQUJDR\n--b--\n",
         "begin image/png [] 1 #1 ad0\nbytes ABC\nend damaged\n"},
        // An outer boundary closes the inner multipart that never closed.
        {"Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/mixed; "
         "boundary=i\n\n--i\n\ninner\n--o\n\nouter\n--o--\n",
         "begin text/plain [] 0 #1 ad0\nbytes inner\nend\nbegin text/plain [] 0 #2 ad0\nbytes "
         "outer\nend\n"},
        // The header block ends with the file.
        {"MIME-Version: 1.0\nContent-Type: text/plain\n", "message damaged\n"},
        // No boundary parameter, and a boundary never met.
        {"Content-Type: multipart/mixed\n\n--\n\nx\n", "message damaged\n"},
        {"Content-Type: multipart/mixed; boundary=b\n\n--c\n\nx\n", "message damaged\n"},
        // A uuencoded part without its "end".
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: x-uuencode\n\n"
         "begin 600 a\n#86)C\n--b--\n",
         "begin text/plain [] 3 #1 ad0\nbytes abc\nend damaged\n"},
        // multipart/appledouble halves are numbered, and its end told.
        {"Content-Type: multipart/appledouble; boundary=b\n\n--b\nContent-Type: application/applefile\n\n"
         "h\n--b\nContent-Type: application/octet-stream\n\nd\n--b--\n",
         "begin application/applefile [] 0 #1 ad1\nbytes h\nend\nbegin application/octet-stream "
         "[] 0 #2 ad1\nbytes d\nend\nend appledouble 1\n"},
        // A digest's parts are messages by default; their own headers follow.
        {"Content-Type: multipart/digest; boundary=b\n\n--b\n\nContent-Type: text/plain; name=m.txt\n\n"
         "in a message\n--b--\n",
         "begin text/plain [m.txt] 0 #1 ad0\nbytes in a message\nend\n"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(Walk(message, message.size()), expected) << message;
        EXPECT_EQ(Walk(message, 1), expected) << message;
    }
}

TEST(MessageWalk, NestingStopsAtItsBound) {
    std::string message = "Content-Type: multipart/mixed; boundary=L0\n\n";
    for (int level = 1; level <= mail::kMaxDepth + 2; ++level)
        message += "--L" + std::to_string(level - 1) + "\nContent-Type: multipart/mixed; boundary=L" +
                   std::to_string(level) + "\n\n";
    message += "--L" + std::to_string(mail::kMaxDepth + 2) + "\n\ndeep\n";
    // The ninth multipart cannot be followed; what it holds is not read.
    EXPECT_EQ(Walk(message, message.size()), "message damaged\n");
}

// ---------------------------------------------------------------------------
// Whole messages through the driver.

struct MessageCase {
    const char* name;            // NAME.mim and the folder NAME/ of the script
    int createMacBinary;
    int convertText;
    std::vector<int> messages;   // the ids shown
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MailFiles : public test::MacEncTest, public ::testing::WithParamInterface<MessageCase> {
protected:
    static fs::path Fixtures() {
        static test::TempDir folder;
        static const bool made = [] {
            const std::string command = std::string("\"") + OXTAVEL_PYTHON + "\" \"" +
                                        OXTAVEL_SOURCE_DIR + "/tools/make_mail_fixtures.py\" \"" +
                                        folder.str() + "\"";
            return std::system(command.c_str()) == 0;
        }();
        EXPECT_TRUE(made) << "the fixture script failed";
        return folder.path();
    }
    // The expected files of a case: relative path to bytes.
    static std::map<std::string, std::string> Expected(const std::string& name) {
        std::map<std::string, std::string> files;
        const fs::path root = Fixtures() / name;
        for (const std::string& file : test::ListFiles(root)) files[file] = test::ReadFile(root / file);
        return files;
    }
    std::map<std::string, std::string> Got() const {
        std::map<std::string, std::string> files;
        for (const std::string& file : Outputs()) files[file] = Output(file);
        return files;
    }
};

TEST_P(MailFiles, ExpandToTheFilesTheMessageHolds) {
    const MessageCase& c = GetParam();
    host.opts.createMacBinary = c.createMacBinary;
    host.opts.convertText = c.convertText;
    const std::string input = Input(std::string(c.name) + ".mim",
                                    test::ReadFile(Fixtures() / (std::string(c.name) + ".mim")));
    Expand(input);
    EXPECT_EQ(host.ids(), c.messages);
    const auto expected = Expected(c.name);
    const auto got = Got();
    std::vector<std::string> expectedNames, gotNames;
    for (const auto& [name, bytes] : expected) expectedNames.push_back(name);
    for (const auto& [name, bytes] : got) gotNames.push_back(name);
    ASSERT_EQ(gotNames, expectedNames);
    for (const auto& [name, bytes] : expected) EXPECT_TRUE(got.at(name) == bytes) << name;
}

const std::vector<int> kWhole = {};
const std::vector<int> kDamaged = {msg::kDamaged};

INSTANTIATE_TEST_SUITE_P(
    Messages, MailFiles,
    ::testing::Values(
        // Text, a base64 PDF, a quoted-printable text, BinHex holding a
        // StuffIt archive and an AppleDouble pair; with text conversion on,
        // only the Macintosh text items are converted.
        MessageCase{"full", 0, 1, kWhole}, MessageCase{"full-macbinary", 2, 0, kWhole},
        MessageCase{"full-lf", 0, 0, kWhole}, MessageCase{"text-only", 0, 0, kWhole},
        MessageCase{"mac-files", 0, 1, kWhole}, MessageCase{"names", 0, 0, kWhole},
        // The same attachments as bare base64 decode as one stream.
        MessageCase{"bare-pdf", 0, 0, kWhole}, MessageCase{"bare-archive", 0, 0, kWhole},
        // Damage: the message for it, the other parts written.
        MessageCase{"cut-base64", 0, 0, kDamaged}, MessageCase{"no-boundary", 0, 0, kDamaged},
        MessageCase{"short-group", 0, 0, kDamaged}, MessageCase{"no-first-boundary", 0, 0, kDamaged},
        MessageCase{"cut-header", 0, 0, kDamaged}, MessageCase{"no-boundary-param", 0, 0, kDamaged},
        MessageCase{"too-deep", 0, 0, kDamaged}, MessageCase{"cut-binhex", 0, 0, kDamaged}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

class MailMessages : public test::MacEncTest {};

// Parts far larger than the input buffer, with boundaries falling on every
// side of a refill, come out whole; the message's text is then not written.
TEST_F(MailMessages, PartsAcrossManyInputBuffers) {
    const std::string big = TestBytes(3 * kInBufferSize + 123, 77);
    const std::string plain = TestBytes(kInBufferSize - 50, 78, false);
    std::string message =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
        "--zz\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--zz\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64Encode(big) +
        "\r\n--zz\r\nContent-Type: application/octet-stream; name=plain.bin\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n" +
        plain + "\r\n--zz--\r\n";
    Expand(Input("big.mim", message));
    EXPECT_TRUE(host.ids().empty());
    ASSERT_EQ(Outputs(), (std::vector<std::string>{"big.bin", "plain.bin"}));
    EXPECT_TRUE(Output("big.bin") == big);
    EXPECT_TRUE(Output("plain.bin") == plain);
}

// The user's Stop in the middle of a part removes the file being written and
// the message's text, which was waiting, and says nothing.
TEST_F(MailMessages, StopRemovesWhatWasBeingWritten) {
    const std::string big = TestBytes(3 * kInBufferSize, 79);
    const std::string message =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
        "--zz\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--zz\r\nContent-Type: application/octet-stream; name=small.bin\r\n\r\nsmall\r\n"
        "--zz\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64Encode(big) + "\r\n--zz--\r\n";
    host.stopAfterChecks = 1;  // the first refill after the file's first block
    Expand(Input("stopped.mim", message));
    EXPECT_TRUE(host.ids().empty());
    // The part that was whole before the Stop stays.
    EXPECT_EQ(Outputs(), std::vector<std::string>{"small.bin"});
}

// Names taken already get the numbered form; two parts of one name both stay.
TEST_F(MailMessages, TakenNamesAreMadeUnique) {
    test::WriteFile(Out() / "a.txt", "was here");
    const std::string message =
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; name=a.txt\n\none\n"
        "--b\nContent-Disposition: attachment; filename=a.txt\n\ntwo\n--b--\n";
    Expand(Input("twice.mim", message));
    EXPECT_TRUE(host.ids().empty());
    ASSERT_EQ(Outputs(), (std::vector<std::string>{"a.1.txt", "a.2.txt", "a.txt"}));
    EXPECT_EQ(Output("a.txt"), "was here");
    EXPECT_EQ(Output("a.1.txt"), "one");
    EXPECT_EQ(Output("a.2.txt"), "two");
}

// A damaged message is never deleted as an original; a whole one is.
TEST_F(MailMessages, OnlyAWholeMessageIsDeletedAsTheOriginal) {
    const std::string whole = Input("whole.mim",
                                    "MIME-Version: 1.0\nContent-Type: application/pdf; name=x.pdf\n"
                                    "Content-Transfer-Encoding: base64\n\nJVBERi0=\n");
    const std::string cut = Input("cut.mim",
                                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                                  "--b\nContent-Type: application/pdf; name=y.pdf\n"
                                  "Content-Transfer-Encoding: base64\n\nJVBERi0=\n");
    for (const std::string& path : {whole, cut}) {
        FileSpec input, dest;
        input.path = path;
        dest.path = Out().string();
        ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, nullptr, true);
    }
    EXPECT_EQ(host.ids(), kDamaged);
    EXPECT_FALSE(fs::exists(whole));
    EXPECT_TRUE(fs::exists(cut));
    EXPECT_EQ(Outputs(), std::vector<std::string>{"x.pdf"});
    EXPECT_EQ(Output("x.pdf"), "%PDF-");
}

TEST(MailCli, DamagedMessagesExitOne) {
    test::UserFolders home;
    test::TempDir dir;
    const std::string good = (dir / "good.mim").string();
    const std::string bad = (dir / "bad.mim").string();
    test::WriteFile(good, "MIME-Version: 1.0\nContent-Type: text/plain\n\nhello\n");
    test::WriteFile(bad, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                         "--b\nContent-Type: image/gif; name=a.gif\n"
                         "Content-Transfer-Encoding: base64\n\nR0lGOD");
    fs::create_directory(dir / "out");
    const test::CliRun ok = test::RunCli({"-q", "-d", (dir / "out").string(), good}, dir.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(test::ReadFile(dir / "out" / "message.txt"), "hello\n");
    const test::CliRun broken = test::RunCli({"-q", "-d", (dir / "out").string(), bad}, dir.path());
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("damage"), std::string::npos) << broken.err;
    EXPECT_FALSE(broken.killed);
    EXPECT_FALSE(fs::exists(dir / "out" / "a.gif"));
}

}  // namespace
}  // namespace oxt
