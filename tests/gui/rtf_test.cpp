// The RTF reader and writer of the documents: what the reader makes of each
// construct, that it survives hostile input, and that the writer's output
// reads back as the document it was written from.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gui/document_dialog.h"
#include "gui/rtf.h"
#include "tests/gui/document_support.h"

namespace oxt::gui {
namespace {

using testing::Paragraph;
using testing::ParagraphsOf;
using testing::TextRun;
using testing::RunsOf;
using testing::TextOf;

// A run: `flags` holds b, i and u for bold, italic and underline.
TextRun R(std::string text, std::string_view flags = "", double points = 12, std::string colour = "") {
    // The flags may come in any order. The colour is written "#rrggbb", and an empty one stands
    // for the automatic colour. The default of 12 points is the size RTF text has when no \fs is
    // given.
    TextRun r;
    r.text = std::move(text);
    r.bold = flags.find('b') != std::string_view::npos;
    r.italic = flags.find('i') != std::string_view::npos;
    r.underline = flags.find('u') != std::string_view::npos;
    r.points = points;
    r.colour = std::move(colour);
    return r;
}

// The view owns nothing, so the string must live until the reader returns; a temporary in the same
// call does. The length is passed along, so a zero byte would not cut the input short.
QByteArrayView Bytes(const std::string& s) { return QByteArrayView(s.data(), qsizetype(s.size())); }

struct ReadCase {
    // Also becomes part of the test's name, so it must be unique in the table and use letters,
    // digits and underscores only.
    const char* name;
    std::string rtf;
    std::string text;       // paragraphs joined by "\n"
    std::vector<TextRun> runs;  // empty: the text alone is checked
};

// GoogleTest finds this by argument type and prints the name in place of the raw contents of the
// struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReadCases[] = {
    {"BoldOnAndOff", R"({\rtf1 a\b b\b0 c})", "abc", {R("a"), R("b", "b"), R("c")}},
    {"ItalicOnAndOff", R"({\rtf1 \i x\i0 y})", "xy", {R("x", "i"), R("y")}},
    {"UnderlineEndsWithUlnoneAndUl0", R"({\rtf1 \ul a\ulnone b\ul c\ul0 d})", "abcd",
     {R("a", "u"), R("b"), R("c", "u"), R("d")}},
    {"FontSizeInHalfPoints", R"({\rtf1 \fs20 a\fs36 b\fs c})", "abc", {R("a", "", 10), R("b", "", 18), R("c")}},
    {"ColoursFromTheTable",
     R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}\cf1 r\cf2 b\cf0 n\cf9 x})", "rbnx",
     {R("r", "", 12, "#ff0000"), R("b", "", 12, "#0000ff"), R("nx")}},
    {"ColourEntryWithoutComponentsIsAutomatic", R"({\rtf1{\colortbl;;\red0\green128\blue0;}\cf1 a\cf2 b})",
     "ab", {R("a"), R("b", "", 12, "#008000")}},
    {"PlainResetsCharacterFormats", R"({\rtf1{\colortbl;\red255\green0\blue0;}\b\i\ul\fs40\cf1 a\plain b})",
     "ab", {R("a", "biu", 20, "#ff0000"), R("b")}},
    {"NestedGroupsRestoreFormats", R"({\rtf1 a{\b b{\i\fs30 c}d}e})", "abcde",
     {R("a"), R("b", "b"), R("c", "bi", 15), R("d", "b"), R("e")}},
    {"UnicodeWithOneFallbackCharacter", R"({\rtf1\uc1 caf\u233e!})", "café!", {}},
    {"UnicodeWithoutFallback", R"({\rtf1\uc0 caf\u233 !})", "café!", {}},
    {"UnicodeWithTwoFallbackCharacters", R"({\rtf1\uc2 \u8364EUR})", "€R", {}},
    {"FallbackWrittenAsHexByte", R"({\rtf1\uc1 \u233\'e9x})", "éx", {}},
    {"FallbackCountBelongsToItsGroup", R"({\rtf1 {\uc2 \u233ab}\u233cd})", "ééd", {}},
    {"NegativeUnicodeFormsASurrogatePair", R"({\rtf1 \u-10179?\u-8704?!})", "\xF0\x9F\x98\x80!", {}},
    {"LoneSurrogateIsReplaced", R"({\rtf1 \u-10179?x})", "\xEF\xBF\xBDx", {}},
    {"HexByteInCodePage1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9})", "café", {}},
    {"HexBytesOfTheCp1252Punctuation", R"({\rtf1 \'80 \'93q\'94\'85})", "€ “q”…", {}},
    {"RawUpperByteInCodePage1252", "{\\rtf1 caf\xE9}", "café", {}},
    {"HexByteInTheMacintoshCodePage", R"({\rtf1\mac \'8e\'a5})", "é•", {}},
    {"EscapedBackslashAndBraces", R"({\rtf1 a\\b\{c\}d})", "a\\b{c}d", {}},
    {"NoBreakSpaceAndHyphens", R"({\rtf1 a\~b\-c\_d})", "a\xC2\xA0"
                                                       "b\xC2\xAD"
                                                       "c\xE2\x80\x91"
                                                       "d",
     {}},
    {"ParagraphLineAndTab", R"({\rtf1 one\par two\line three\tab four})", "one\ntwo\xE2\x80\xA8three\tfour", {}},
    {"BackslashAtALineEndIsAParagraph", "{\\rtf1 a\\\nb\\\r\nc}", "a\nb\nc", {}},
    {"LineEndsOfTheSourceAreIgnored", "{\\rtf1 a\r\nb\n\rc}", "abc", {}},
    {"NamedPunctuation", R"({\rtf1 \lquote a\rquote\ldblquote b\rdblquote\emdash\endash\bullet})", "‘a’“b”—–•",
     {}},
    {"SkippedDestinations",
     R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\stylesheet{\s0 Normal;}}{\info{\title T}{\author A}})"
     R"({\*\generator G;}{\*\unknown{x}{y}}{\pict\wmetafile8 0123abcd}{\header H}Text})",
     "Text", {}},
    {"BinaryDataIsSkippedWhole", R"({\rtf1 a{\pict\bin3 }{}}b})", "ab", {}},
    {"FieldShowsItsResult", R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}})", "link", {}},
    {"UnknownWordsAndTheirDelimitersVanish", R"({\rtf1 \foo a\bar12 b\baz-3 c\zz})", "abc", {}},
    {"TextAfterTheDocumentIsIgnored", R"({\rtf1 a}b)", "a", {}},
    {"SurplusClosingBracesEndTheDocument", R"({\rtf1 a}}}b})", "a", {}},
    {"UnclosedGroupsKeepTheirText", R"({\rtf1 a{\b b)", "ab", {R("a"), R("b", "b")}},
    {"TruncatedControlWord", "{\\rtf1 a\\", "a", {}},
    {"TruncatedHexByte", "{\\rtf1 a\\'4", "a4", {}},
    {"HexByteWithoutDigits", "{\\rtf1 a\\'zz", "azz", {}},
    {"TruncatedUnicode", "{\\rtf1 a\\u", "a", {}},
    {"HugeAndNegativeNumbersAreBounded", R"({\rtf1\fs99999999999 a\fs-5 b\u99999999999 c\uc99999 d})", "abd",
     {R("a", "", 1638), R("bd")}},
    {"ControlCharactersAreNotText", "{\\rtf1 a\\'00\\'07\x01\x7f\\u65532?\\u8233?b}", "ab", {}},
};

// Holds no state and exists for the parameter. The plain TEST cases named RtfRead do not use it,
// and they stay a separate suite because the instantiated one is called Cases/RtfRead.
class RtfRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RtfRead, TextAndFormats) {
    const ReadCase& c = GetParam();
    QTextDocument doc;
    ASSERT_TRUE(ReadRtf(Bytes(c.rtf), doc));
    EXPECT_EQ(TextOf(doc), c.text);
    // Many rows are about characters only and list no runs, so an empty list means "not checked"
    // and not "no runs expected".
    if (!c.runs.empty()) {
        EXPECT_EQ(RunsOf(doc), c.runs);
    }
}

// Names each test after its row, e.g. Cases/RtfRead.TextAndFormats/BoldOnAndOff, so one row can be
// run by itself.
INSTANTIATE_TEST_SUITE_P(Cases, RtfRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The header must be the very first thing in the input: the first string does contain it, but
// after other text. A refusal still empties the document, so callers cannot go on showing what was
// there before.
TEST(RtfRead, RefusesWhatIsNotRtf) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("earlier text"));
    EXPECT_FALSE(ReadRtf(QByteArrayView("hello {\\rtf1 x}"), doc));
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_FALSE(ReadRtf(QByteArrayView(""), doc));
    EXPECT_TRUE(doc.isEmpty());
}

TEST(RtfRead, ReplacesEarlierContent) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("earlier\ntext"));
    ASSERT_TRUE(ReadRtf(QByteArrayView("{\\rtf1 new}"), doc));
    EXPECT_EQ(TextOf(doc), "new");
}

// Formats last from one \par to the next until \pard resets them, which is why "b" is still
// centred and "c" is not. A paragraph takes the format in force at its \par, and the closing brace
// then restores the outer one, so "g" is centred and "h" is left again.
TEST(RtfRead, ParagraphFormats) {
    QTextDocument doc;
    ASSERT_TRUE(ReadRtf(QByteArrayView(R"({\rtf1\qc a\par b\par\pard c\par\qr d\par)"
                                       R"(\qj\li720\ri360\fi-240\sb120\sa60 e\par\pard\li-50\fi-99999 f\par)"
                                       R"(\pard{\qc g\par}h})"),
                        doc));
    // Builds a paragraph with one plain run. The indents and spacings are in pixels, as in the
    // document and unlike the twips of the source.
    auto P = [](std::string alignment, std::string text, int li = 0, int ri = 0, int fi = 0, int sb = 0,
                int sa = 0) {
        Paragraph p;
        p.alignment = std::move(alignment);
        p.left = li;
        p.right = ri;
        p.first = fi;
        p.before = sb;
        p.after = sa;
        p.runs = {R(std::move(text))};
        return p;
    };
    // Twips become pixels at 15 twips each; a negative left indent and an
    // outsized first-line indent are bounded.
    std::vector<Paragraph> expected = {
        P("centre", "a"),     P("centre", "b"), P("left", "c"),   P("right", "d"),
        P("justify", "e", 48, 24, -16, 8, 4), P("left", "f", 0, 0, -2112), P("centre", "g"), P("left", "h"),
    };
    // A hanging indent is also a tab stop.
    expected[4].tabs = {{240, QTextOption::LeftTab}};
    // Tabs are listed in twips although the margins are in pixels. For "e", \fi-240 is -16 pixels
    // and a stop at 240. For "f", -99999 is held to -31680, which is -2112 pixels and a stop at
    // 31680.
    expected[5].tabs = {{31680, QTextOption::LeftTab}};
    EXPECT_EQ(ParagraphsOf(doc), expected);
}

TEST(RtfRead, TabStops) {
    QTextDocument doc;
    // \tqr and \tqc apply to the next \tx only, so the first stop is a left one, the second right
    // and the third centred. At 15 twips to the pixel, 720, 2880 and 4320 become 48, 192 and 288.
    ASSERT_TRUE(ReadRtf(QByteArrayView(R"({\rtf1\tx720\tqr\tx2880\tqc\tx4320 a\tab b\par\pard c})"), doc));
    const QList<QTextOption::Tab> tabs = doc.begin().blockFormat().tabPositions();
    ASSERT_EQ(tabs.size(), 3);
    EXPECT_EQ(tabs[0], QTextOption::Tab(48, QTextOption::LeftTab));
    EXPECT_EQ(tabs[1], QTextOption::Tab(192, QTextOption::RightTab));
    EXPECT_EQ(tabs[2], QTextOption::Tab(288, QTextOption::CenterTab));
    // \pard clears the stops along with the other paragraph formats.
    EXPECT_TRUE(doc.begin().next().blockFormat().tabPositions().isEmpty());

    // Stops are kept from where the first line starts; a hanging indent is
    // a stop of its own; a stop left of the line's start is of no use.
    struct Case {
        const char* rtf;
        std::vector<std::pair<int, int>> tabs;  // twips from the line's start, type
    };
    // The source measures stops from the margin, and the kept value is tx - (li + fi). In the
    // first case the line starts at 140, so 400 becomes 260 and falls together with the hanging
    // indent's own stop, giving one entry. In the third it starts at 1080, so 720 is dropped and
    // 1440 becomes 360.
    const Case cases[] = {
        {R"({\rtf1\li400\fi-260\tx400 a})", {{260, QTextOption::LeftTab}}},
        {R"({\rtf1\li720\fi-360\tqc\tx1440 a})", {{360, QTextOption::LeftTab}, {1080, QTextOption::CenterTab}}},
        {R"({\rtf1\li720\fi360\tx720\tx1440 a})", {{360, QTextOption::LeftTab}}},
        {R"({\rtf1\li720\tx360 a})", {}},
    };
    for (const Case& c : cases) {
        // The same document serves all the cases, as each read replaces what the last one left.
        ASSERT_TRUE(ReadRtf(QByteArrayView(c.rtf), doc));
        EXPECT_EQ(ParagraphsOf(doc).at(0).tabs, c.tabs) << c.rtf;
    }
}

// Deep nesting must exhaust neither the stack nor the reader, and levels beyond the bound must
// still be counted. If they were not, the closing braces would end the document early and "y"
// would be lost.
TEST(RtfRead, NestingFarBeyondTheBound) {
    QTextDocument doc;
    const std::string deep = "{\\rtf1 " + std::string(100000, '{') + "x" + std::string(100000, '}') + "y}";
    ASSERT_TRUE(ReadRtf(Bytes(deep), doc));
    EXPECT_EQ(TextOf(doc), "xy");

    // Formats set beyond the kept depth are given up when the kept levels end.
    const std::string bold = "{\\rtf1 " + std::string(300, '{') + "\\b x" + std::string(300, '}') + "y}";
    ASSERT_TRUE(ReadRtf(Bytes(bold), doc));
    EXPECT_EQ(RunsOf(doc), (std::vector<TextRun>{R("x", "b"), R("y")}));

    // Just inside the bound, every level still gives its formats back.
    std::string inside = "{\\rtf1 ";
    // With the outer group this opens exactly kRtfMaxGroupDepth levels, turning bold on at odd i
    // and off at even i. The last i is kRtfMaxGroupDepth - 1, so the bold "z" expected below needs
    // an even bound.
    for (int i = 1; i < kRtfMaxGroupDepth; ++i) inside += i % 2 ? "{\\b " : "{\\b0 ";
    // "v" stands one level further out, where bold is off, and the braces after it lead back to
    // the outermost group for "w". Both are plain, so they join into the single run "vw".
    inside += "z}v" + std::string(kRtfMaxGroupDepth - 2, '}') + "w}";
    ASSERT_TRUE(ReadRtf(Bytes(inside), doc));
    EXPECT_EQ(RunsOf(doc), (std::vector<TextRun>{R("z", "b"), R("vw")}));

    std::string unclosed = "{\\rtf1 ";
    // \* marks a group that may be skipped, so the "x" inside yields no text. None of the 50000
    // groups is closed, and the read must still succeed.
    for (int i = 0; i < 50000; ++i) unclosed += "{\\b\\*";
    ASSERT_TRUE(ReadRtf(Bytes(unclosed + "x"), doc));
    EXPECT_EQ(TextOf(doc), "");
}

// Pieces of RTF that a damaged or hostile document is made of.
const char* const kPieces[] = {
    "{", "}", "\\b", "\\b0", "\\i", "\\ul", "\\ulnone", "\\fs", "\\fs-7", "\\fs80", "\\cf3", "\\cf0",
    "\\colortbl", "\\red300", "\\green-1", ";", "\\u-10179", "\\u-8704", "\\u233", "\\u", "\\uc0", "\\uc3",
    "\\'", "\\'e9", "\\'8", "\\bin", "\\bin5", "\\bin99999999", "\\*", "\\fonttbl", "\\pict", "\\par", "\\line",
    "\\tab", "\\qc", "\\qj", "\\li-99999", "\\fi720", "\\tx100", "\\tqr", "\\pard", "\\plain", "\\mac",
    "\\ansicpg437", "\\~", "\\-", "\\_", "\\\\", "\\{", "\\}", "\\\n", " ", "x", "Ab", "\xE9", "\x80", "\r\n",
    "\x01", "\\zz99", "\\",
};

// There is no known right text for these mixtures, so the test asks for stability: what was read,
// once written and read again, must have the same text, runs and paragraph formats.
TEST(RtfRead, MixturesOfPiecesReadAndWriteBack) {
    // A fixed sequence of pseudo-random documents, the same on every run.
    std::uint32_t state = 0x12345678;
    // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits. The
    // lowest bits of such a sequence repeat after a few steps, so they are shifted out before the
    // remainder is taken.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
    for (int round = 0; round < 300; ++round) {
        std::string rtf = "{\\rtf1 ";
        const int length = int(next() % 400);
        // Pieces are joined without separators, so neighbours can merge: "\\b" followed by "x"
        // reads as the unknown word \bx, and "\\bin5" swallows the five bytes after it. That gives
        // far more constructs than the list itself holds.
        for (int i = 0; i < length; ++i) rtf += kPieces[next() % kPieceCount];
        QTextDocument first;
        // Must succeed for any mixture, because the header is intact and the space after it keeps
        // the first piece from joining on.
        ASSERT_TRUE(ReadRtf(Bytes(rtf), first));
        // Whatever the reader made of it, the writer says again.
        QTextDocument second;
        // The source is printed on failure because that is the only way to see which mixture was
        // at fault.
        ASSERT_TRUE(ReadRtf(WriteRtf(first), second)) << rtf;
        ASSERT_EQ(TextOf(first), TextOf(second)) << rtf;
        ASSERT_EQ(ParagraphsOf(first), ParagraphsOf(second)) << rtf;
    }
}

// The code page differs from Latin-1 only between 0x80 and 0x9f, so the samples lie mostly there,
// with a few outside that must keep their own number.
TEST(RtfCodePage, Cp1252) {
    EXPECT_EQ(Cp1252ToUnicode(0x41), u'A');
    EXPECT_EQ(Cp1252ToUnicode(0x80), u'\u20ac');
    EXPECT_EQ(Cp1252ToUnicode(0x8a), u'\u0160');
    EXPECT_EQ(Cp1252ToUnicode(0x99), u'\u2122');
    EXPECT_EQ(Cp1252ToUnicode(0x9f), u'\u0178');
    EXPECT_EQ(Cp1252ToUnicode(0x81), u'\u0081');  // undefined in the code page
    EXPECT_EQ(Cp1252ToUnicode(0xa0), u'\u00a0');
    EXPECT_EQ(Cp1252ToUnicode(0xe9), u'\u00e9');
    EXPECT_EQ(Cp1252ToUnicode(0xff), u'\u00ff');
}

// A document with every format the writer keeps, made without the reader.
void BuildDocument(QTextDocument& doc) {
    // Expects an empty document, whose one block becomes the title. Each insertBlock adds another,
    // giving five: title, body, right-aligned, empty and last.
    QTextCursor c(&doc);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // Lengths are whole pixels, which are whole twips (8 pixels are 120), so nothing is lost to
    // rounding on the way through RTF.
    centred.setBottomMargin(8);
    c.setBlockFormat(centred);
    QTextCharFormat title;
    title.setFontWeight(QFont::Bold);
    title.setFontPointSize(18);
    title.setForeground(QColor(0, 51, 128));
    c.insertText(QStringLiteral("Title"), title);

    QTextBlockFormat body;
    body.setAlignment(Qt::AlignJustify);
    body.setLeftMargin(24);
    body.setRightMargin(12);
    body.setTextIndent(-8);
    body.setTopMargin(4);
    // RTF makes a hanging indent a tab stop, so the document has that stop.
    body.setTabPositions({QTextOption::Tab(8, QTextOption::LeftTab), QTextOption::Tab(120, QTextOption::RightTab)});
    c.insertBlock(body);
    QTextCharFormat plain;
    plain.setFontPointSize(10);
    c.insertText(QStringLiteral("Plain, "), plain);
    QTextCharFormat italic = plain;
    italic.setFontItalic(true);
    c.insertText(QStringLiteral("italic"), italic);
    QTextCharFormat underlined = plain;
    underlined.setFontUnderline(true);
    underlined.setForeground(QColor(153, 0, 0));
    c.insertText(QStringLiteral(" underlined red"), underlined);
    QTextCharFormat green = plain;
    green.setForeground(QColor(0, 96, 48));
    green.setFontWeight(QFont::Bold);
    green.setFontItalic(true);
    c.insertText(QStringLiteral(" bold green"), green);

    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    c.insertBlock(right);
    // Characters RTF writes as escapes, symbols or Unicode.
    c.insertText(QString::fromUtf8("a\\b{c}d\te\u2028f\u00a0g\u00adh\u2011i é€ 😀 x²2 ’ ₂9 -"), plain);

    c.insertBlock(QTextBlockFormat());  // an empty paragraph
    QTextCharFormat big;
    big.setFontPointSize(24);
    // An empty paragraph has no text to carry a size, so the size is set on the block itself and
    // has to be written from there.
    c.setBlockCharFormat(big);
    c.insertBlock(QTextBlockFormat());
    c.insertText(QStringLiteral("last"), plain);
}

TEST(RtfWrite, ReadsBackAsTheSameDocument) {
    QTextDocument doc;
    BuildDocument(doc);
    const QByteArray rtf = WriteRtf(doc);
    QTextDocument back;
    ASSERT_TRUE(ReadRtf(rtf, back));
    EXPECT_EQ(TextOf(back), TextOf(doc));
    EXPECT_EQ(ParagraphsOf(back), ParagraphsOf(doc));
    // The line separator in the third paragraph must stay inside its block; if it were written as
    // a paragraph end, there would be six.
    EXPECT_EQ(back.blockCount(), 5);
    // The empty paragraph keeps the size that gives it its height.
    EXPECT_EQ(back.findBlockByNumber(3).charFormat().fontPointSize(), 24);
}

TEST(RtfWrite, IsSevenBitWithUnicodeEscapes) {
    QTextDocument doc;
    BuildDocument(doc);
    const QByteArray rtf = WriteRtf(doc);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0"));
    EXPECT_TRUE(rtf.trimmed().endsWith('}'));
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison.
    for (const char ch : rtf) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
    // Unicode with an ASCII stand-in that never lengthens the number.
    for (const char* expected : {"\\u233e", "\\u8364?", "\\u-10179?\\u-8704?", "\\u178 2", "\\u8217'",
                                 "\\u8322 2", "a\\\\b\\{c\\}d\\tab e\\line f\\~g\\-h\\_i"})
        EXPECT_TRUE(rtf.contains(expected)) << expected << "\n" << rtf.constData();
    // Colours stand in the order in which the document first uses them. The leading semicolon is
    // entry 0, the automatic colour, so the title's blue is entry 1.
    EXPECT_TRUE(rtf.contains("{\\colortbl;\\red0\\green51\\blue128;\\red153\\green0\\blue0;\\red0\\green96\\blue48;}"))
        << rtf.constData();
}

// A QTextDocument has at least one block even when empty, so the writer must not turn that block
// into an extra paragraph. The earlier text in `back` shows that reading an empty document clears
// it.
TEST(RtfWrite, EmptyDocument) {
    QTextDocument doc;
    QTextDocument back;
    back.setPlainText(QStringLiteral("something"));
    ASSERT_TRUE(ReadRtf(WriteRtf(doc), back));
    EXPECT_EQ(back.blockCount(), 1);
    EXPECT_EQ(TextOf(back), "");
}

// The words come to 2290 characters, far more than one line may hold. The reader ignores line ends
// in the source, so the writer must keep the space at each break, and also the space that ends the
// text.
TEST(RtfWrite, LongParagraphsAreWrappedBetweenWords) {
    QTextDocument doc;
    QString text;
    for (int i = 0; i < 300; ++i) text += QStringLiteral("word%1 ").arg(i);
    QTextCursor(&doc).insertText(text);
    const QByteArray rtf = WriteRtf(doc);
    for (const QByteArray& line : rtf.split('\n')) EXPECT_LE(line.size(), 260);
    QTextDocument back;
    ASSERT_TRUE(ReadRtf(rtf, back));
    EXPECT_EQ(TextOf(back), TextOf(doc));
}

// The two documents the program ships, read, written and read again.
class ShippedDocument : public ::testing::TestWithParam<int> {};

TEST_P(ShippedDocument, RoundTripKeepsTextAndFormats) {
    const QByteArray bytes = DocumentBytes(GetParam());
    ASSERT_FALSE(bytes.isEmpty());
    QTextDocument doc;
    ASSERT_TRUE(ReadRtf(bytes, doc));
    const std::vector<Paragraph> paragraphs = ParagraphsOf(doc);
    // The lower bounds here and below keep the round trip from passing on nothing: a document that
    // had been read as empty would match itself.
    ASSERT_GT(paragraphs.size(), 10u);
    // Headings, emphasis and colours are there to be kept.
    EXPECT_EQ(paragraphs.front().alignment, "centre");
    int bold = 0, italic = 0, large = 0;
    std::set<std::string> colours;
    for (const TextRun& r : RunsOf(doc)) {
        // Each bool adds 0 or 1, so these count runs and not characters.
        bold += r.bold;
        italic += r.italic;
        // 12 points is the size of text without \fs, so a larger run is one whose size was set, as
        // in a heading.
        large += r.points > 12;
        // Runs in the automatic colour have an empty string and would otherwise count as one more
        // colour.
        if (!r.colour.empty()) colours.insert(r.colour);
    }
    EXPECT_GT(bold, 5);
    EXPECT_GT(italic, 0);
    EXPECT_GT(large, 2);
    EXPECT_GE(colours.size(), 2u);

    QTextDocument back;
    ASSERT_TRUE(ReadRtf(WriteRtf(doc), back));
    EXPECT_EQ(TextOf(back), TextOf(doc));
    // Compared with the list taken before writing, which covers alignment, indents, tab stops and
    // runs as well as the text.
    EXPECT_EQ(ParagraphsOf(back), paragraphs);
}

// Runs the test once for each document number, so a failure shows which of the two is concerned.
INSTANTIATE_TEST_SUITE_P(Documents, ShippedDocument,
                         ::testing::Values(kWelcomeDocument, kDocumentationDocument));

}  // namespace
}  // namespace oxt::gui
