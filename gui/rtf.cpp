/*
 * Converts between RTF bytes and a QTextDocument. Reading is a single pass: Reader keeps a stack
 * of group states, turns text bytes, escapes and control words into UTF-16 units, collects units
 * of equal format into runs and inserts these through a cursor, giving each paragraph its format
 * when it ends. Writing goes over the document twice: the Writer constructor gathers the colours,
 * because their table stands before the text that refers to them, and Run then writes header and
 * paragraphs. Both sides share the size and measure limits and the same tab stop arithmetic, so
 * what one writes the other can read.
 */
#include "gui/rtf.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextOption>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/names.h"

namespace oxt::gui {
namespace {

// Code page 1252 from 0x80 to 0x9f; the rest of its upper half is Latin-1.
// 0x81, 0x8d, 0x8f, 0x90 and 0x9d are undefined and map to themselves.
constexpr std::array<char16_t, 32> kCp1252Upper = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,  // 88-8f
    0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,  // 98-9f
};

// Measures in RTF are twips (1/1440 inch); a QTextDocument lays out in
// pixels of a 96 dpi screen, 15 twips each.
constexpr double kTwipsPerPixel = 15.0;
// "\fs" counts half points; 24 (12 points) is RTF's default size.
constexpr int kDefaultHalfPoints = 24;
// Half points, so sizes run from 1 to 1638 points. Reader and Writer both clamp to these bounds.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 3276;
// 22 inches: more than any page is wide or any indent or gap needs.
constexpr int kMaxTwips = 31680;
// Bounds on what one document may declare, far above what real ones use.
constexpr std::size_t kMaxColours = 1024;
constexpr std::size_t kMaxTabStops = 64;
constexpr int kMaxFallbackCount = 255;
// Control word names are at most 32 letters; numbers at most 10 characters.
constexpr std::size_t kMaxWordLength = 32;
constexpr std::int64_t kMaxParameter = 2147483647;
// The writer starts a new line after a space once a line is this long; RTF
// readers ignore line ends between tokens.
constexpr int kWrapColumn = 200;

// `b` must be 0x80 or above, or the index wraps round; Decode returns lower bytes before it gets
// here.
char16_t TableChar(const std::array<char16_t, 128>& table, unsigned char b) { return table[b - 0x80]; }

// The upper half of a code page, converted once through the engine's tables.
template <std::string (*ToUtf8)(std::string_view)>
const std::array<char16_t, 128>& UpperHalf() {
    // Each conversion function gets its own instance of this template and so its own table, filled
    // on first use.
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> t{};
        for (int i = 0; i < 128; ++i) {
            const char byte = char(0x80 + i);
            const QString s = QString::fromStdString(ToUtf8(std::string_view(&byte, 1)));
            // A byte that does not become exactly one UTF-16 unit is stored as the replacement
            // character U+FFFD, so each table entry is a usable unit.
            t[std::size_t(i)] = s.size() == 1 ? s[0].unicode() : char16_t(0xfffd);
        }
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------- reading

struct CharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = kDefaultHalfPoints;
    int colour = 0;  // index into the colour table; 0 is the automatic colour
    // Emit uses this comparison to find where a run ends. Being defaulted, it takes in each field,
    // so a format added to this struct also splits runs.
    bool operator==(const CharState&) const = default;
};

// The position is as "\tx" gives it, measured from the left margin; BlockFormat converts it to the
// document's own origin.
struct TabStop {
    int twips;
    QTextOption::TabType type;
};

// "\pard" replaces the whole struct with these defaults, so a field added here is reset with the
// others. Measures stay in twips until BlockFormat divides them.
struct ParaState {
    Qt::Alignment alignment = Qt::AlignLeft;
    int left = 0;    // "\li", twips
    int right = 0;   // "\ri"
    int first = 0;   // "\fi", relative to the left indent, may be negative
    int before = 0;  // "\sb"
    int after = 0;   // "\sa"
    std::vector<TabStop> tabs;
    QTextOption::TabType nextTabType = QTextOption::LeftTab;  // set by "\tqr", "\tqc", "\tqdec"
};

// Where the units of a group go: into the document, nowhere, or to the colour table parser. Nested
// groups inherit the value, so everything inside a skipped group is skipped too.
enum class Destination { Text, Skip, ColourTable };

// Everything a group inherits from its parent and gives back when it ends.
struct GroupState {
    CharState chr;
    ParaState para;
    int fallbackCount = 1;  // "\uc": characters after "\uN" that stand in for it
    Destination destination = Destination::Text;
};

// One value for each action, not for each RTF name: "sect", "page" and "row", for instance, all
// act as the end of a paragraph.
enum class Word {
    Par, Line, Tab, Cell, Pard, Plain, Bold, Italic, Underline, UnderlineNone, FontSize, Colour,
    AlignLeft, AlignCentre, AlignRight, AlignJustify, LeftIndent, RightIndent, FirstIndent,
    SpaceBefore, SpaceAfter, TabPosition, TabRight, TabCentre, TabDecimal, Unicode, FallbackCount,
    Ansi, Mac, Pc, Pca, CodePage, Red, Green, Blue, ColourTable, SkipDestination, Binary,
    EmDash, EnDash, Bullet, LeftQuote, RightQuote, LeftDoubleQuote, RightDoubleQuote, Space,
};

struct WordEntry {
    std::string_view name;
    Word word;
};

// Matching is exact, including case. A word that is not listed is ignored while the text of its
// group is still shown, so a destination with text that must stay hidden needs an entry here. With
// "cell" as a tab and "row" as a paragraph end, a table appears as tabbed lines.
constexpr WordEntry kWords[] = {
    {"par", Word::Par}, {"sect", Word::Par}, {"page", Word::Par}, {"row", Word::Par},
    {"line", Word::Line}, {"tab", Word::Tab}, {"cell", Word::Cell},
    {"pard", Word::Pard}, {"plain", Word::Plain},
    {"b", Word::Bold}, {"i", Word::Italic},
    {"ul", Word::Underline}, {"ulw", Word::Underline}, {"uld", Word::Underline}, {"uldb", Word::Underline},
    {"uldash", Word::Underline}, {"uldashd", Word::Underline}, {"uldashdd", Word::Underline},
    {"ulth", Word::Underline}, {"ulwave", Word::Underline}, {"ulhwave", Word::Underline},
    {"ulldash", Word::Underline}, {"ulthd", Word::Underline}, {"ulthdash", Word::Underline},
    {"ulnone", Word::UnderlineNone},
    {"fs", Word::FontSize}, {"cf", Word::Colour},
    {"ql", Word::AlignLeft}, {"qc", Word::AlignCentre}, {"qr", Word::AlignRight}, {"qj", Word::AlignJustify},
    {"li", Word::LeftIndent}, {"lin", Word::LeftIndent}, {"ri", Word::RightIndent}, {"rin", Word::RightIndent},
    {"fi", Word::FirstIndent}, {"sb", Word::SpaceBefore}, {"sa", Word::SpaceAfter},
    {"tx", Word::TabPosition}, {"tqr", Word::TabRight}, {"tqc", Word::TabCentre}, {"tqdec", Word::TabDecimal},
    {"u", Word::Unicode}, {"uc", Word::FallbackCount},
    {"ansi", Word::Ansi}, {"mac", Word::Mac}, {"pc", Word::Pc}, {"pca", Word::Pca}, {"ansicpg", Word::CodePage},
    {"red", Word::Red}, {"green", Word::Green}, {"blue", Word::Blue}, {"colortbl", Word::ColourTable},
    {"bin", Word::Binary},
    {"emdash", Word::EmDash}, {"endash", Word::EnDash}, {"bullet", Word::Bullet},
    {"lquote", Word::LeftQuote}, {"rquote", Word::RightQuote},
    {"ldblquote", Word::LeftDoubleQuote}, {"rdblquote", Word::RightDoubleQuote},
    {"emspace", Word::Space}, {"enspace", Word::Space}, {"qmspace", Word::Space},
    // Destinations whose text is not part of what is shown.
    {"fonttbl", Word::SkipDestination}, {"stylesheet", Word::SkipDestination}, {"info", Word::SkipDestination},
    {"pict", Word::SkipDestination}, {"nonshppict", Word::SkipDestination}, {"object", Word::SkipDestination},
    {"shp", Word::SkipDestination}, {"fldinst", Word::SkipDestination}, {"footnote", Word::SkipDestination},
    {"header", Word::SkipDestination}, {"headerl", Word::SkipDestination}, {"headerr", Word::SkipDestination},
    {"headerf", Word::SkipDestination}, {"footer", Word::SkipDestination}, {"footerl", Word::SkipDestination},
    {"footerr", Word::SkipDestination}, {"footerf", Word::SkipDestination}, {"listtable", Word::SkipDestination},
    {"listoverridetable", Word::SkipDestination}, {"rsidtbl", Word::SkipDestination},
    {"filetbl", Word::SkipDestination}, {"revtbl", Word::SkipDestination}, {"pn", Word::SkipDestination},
    {"annotation", Word::SkipDestination}, {"atnid", Word::SkipDestination}, {"atnauthor", Word::SkipDestination},
    {"txe", Word::SkipDestination}, {"xe", Word::SkipDestination}, {"tc", Word::SkipDestination},
    {"bkmkstart", Word::SkipDestination}, {"bkmkend", Word::SkipDestination}, {"private", Word::SkipDestination},
};

std::optional<Word> LookUpWord(std::string_view name) {
    for (const WordEntry& e : kWords)
        if (e.name == name) return e.word;
    return std::nullopt;
}

// Returns -1 for a character that is not a hexadecimal digit, including the negative value Peek
// gives at the end of the input.
int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Holds the position in the input, the state of the open group and the text not yet inserted.
// Text, escapes and control words that produce characters all pass through Unit, which applies the
// destination and pairs surrogates, and then Emit, which builds runs. The code page and colour
// table are not part of the group state, so they outlast the group that sets them.
class Reader {
public:
    Reader(QByteArrayView bytes, QTextDocument& document) : in_(bytes), cursor_(&document) {}

    void Run() {
        while (pos_ < in_.size() && !done_) {
            const unsigned char c = Byte(pos_++);
            switch (c) {
            case '{': OpenGroup(); break;
            case '}': CloseGroup(); break;
            case '\\': ControlSequence(); break;
            case '\r':
            case '\n': break;  // line ends in RTF source carry no meaning
            case '\t': TextByte(c); break;
            default:
                if (c >= 0x20) TextByte(c);
                break;
            }
        }
        // Input that ends with groups still open is completed here; if the closing brace was
        // found, CloseGroup has already done it.
        if (!done_) FinishDocument();
    }

private:
    unsigned char Byte(qsizetype at) const { return static_cast<unsigned char>(in_[at]); }
    int Peek() const { return pos_ < in_.size() ? Byte(pos_) : -1; }

    void OpenGroup() {
        // A brace ends the run of fallback characters, so a short fallback does not swallow text
        // of the next group.
        pendingFallback_ = 0;
        if (stack_.size() >= std::size_t(kRtfMaxGroupDepth)) {
            // Groups that are too deep are only counted, so memory stays bounded and their closing
            // braces do not pop states that belong to outer groups. Formats set inside them act on
            // the deepest stored group.
            ++overflow_;
            return;
        }
        stack_.push_back(cur_);
    }

    void CloseGroup() {
        pendingFallback_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        // The first "{" pushed the initial state, so a size of 1 means that this brace closes the
        // outermost group. The state is not restored, because the last paragraph needs the formats
        // in force at its end.
        if (stack_.size() <= 1) {
            // The document's own group has ended; whatever follows is not part of it.
            FinishDocument();
            done_ = true;
            return;
        }
        cur_ = std::move(stack_.back());
        stack_.pop_back();
    }

    // Characters standing in for the last "\uN" are dropped: text, "\'hh",
    // control words and symbols count one each.
    bool SkippedAsFallback() {
        if (pendingFallback_ == 0) return false;
        --pendingFallback_;
        return true;
    }

    void ControlSequence() {
        const int c = Peek();
        // A backslash as the last byte of the input has nothing to escape.
        if (c < 0) return;
        if (IsLetter(c)) {
            ControlWord();
            return;
        }
        ++pos_;
        if (c == '\'') {
            int value = -1;
            if (pos_ + 1 < in_.size()) {
                // Both digits must be valid before either is consumed. In "\'e9" they give 14 * 16
                // + 9 = 233, which Decode turns into "é" under code page 1252; after a malformed
                // escape the characters are read as ordinary text.
                const int hi = HexValue(Byte(pos_)), lo = HexValue(Byte(pos_ + 1));
                if (hi >= 0 && lo >= 0) {
                    value = hi * 16 + lo;
                    pos_ += 2;
                }
            }
            // The fallback test comes first so that a malformed escape still counts as one
            // character.
            if (SkippedAsFallback() || value < 0) return;
            Unit(Decode(static_cast<unsigned char>(value)));
            return;
        }
        if (SkippedAsFallback()) return;
        switch (c) {
        case '\\':
        case '{':
        case '}': Unit(char16_t(c)); break;
        case '~': Unit(0x00a0); break;  // non-breaking space
        case '-': Unit(0x00ad); break;  // soft hyphen
        case '_': Unit(0x2011); break;  // non-breaking hyphen
        // "\*" marks a destination that readers may ignore. The whole group is dropped here, even
        // if the word after it is known, and ends when its brace restores the outer state.
        case '*': cur_.destination = Destination::Skip; break;
        case '\r':
        // A backslash before a line end means "\par". With CR LF only the CR is consumed here, and
        // Run ignores the LF, so one paragraph results.
        case '\n': Paragraph(); break;
        default: break;  // "\:", "\|" and the rest show nothing
        }
    }

    void ControlWord() {
        std::string name;
        while (pos_ < in_.size() && IsLetter(Byte(pos_))) {
            // Stores one letter more than the limit, so an overlong name can be told from one of
            // exactly 32 letters, while the remaining letters are read past without using memory.
            if (name.size() <= kMaxWordLength) name.push_back(char(Byte(pos_)));
            ++pos_;
        }
        bool negative = false;
        // The hyphen is a sign only when a digit follows; otherwise it stays in the input as text.
        if (Peek() == '-' && pos_ + 1 < in_.size() && IsDigit(Byte(pos_ + 1))) {
            negative = true;
            ++pos_;
        }
        bool hasParameter = false;
        std::int64_t value = 0;
        while (pos_ < in_.size() && IsDigit(Byte(pos_))) {
            hasParameter = true;
            // The cap is applied at each digit, so the 64-bit product cannot overflow however many
            // digits follow, and the result fits an int with either sign.
            value = std::min(kMaxParameter, value * 10 + (Byte(pos_) - '0'));
            ++pos_;
        }
        if (Peek() == ' ') ++pos_;  // the delimiter belongs to the word
        const int parameter = int(negative ? -value : value);

        const std::optional<Word> word = name.size() <= kMaxWordLength ? LookUpWord(name) : std::nullopt;
        // This stands before the fallback and destination tests because the raw bytes must be
        // passed over even in skipped groups: a brace among a picture's bytes would otherwise be
        // taken for the end of a group. The count is limited to what is left of the input.
        if (word == Word::Binary) {
            // "\binN": N raw bytes follow, whatever they look like.
            pos_ += std::min<qsizetype>(in_.size() - pos_, hasParameter && parameter > 0 ? parameter : 0);
            SkippedAsFallback();
            return;
        }
        // An unknown word also counts as one fallback character, so it goes through the same test
        // before it is ignored.
        if (SkippedAsFallback() || !word) return;
        if (cur_.destination == Destination::Skip) return;
        if (cur_.destination == Destination::ColourTable) {
            ColourWord(*word, parameter);
            return;
        }
        TextWord(*word, hasParameter, parameter);
    }

    void ColourWord(Word word, int parameter) {
        // A component outside 0 to 255 is clamped, since QColor accepts no other values.
        const int component = std::clamp(parameter, 0, 255);
        switch (word) {
        case Word::Red: red_ = component; break;
        case Word::Green: green_ = component; break;
        case Word::Blue: blue_ = component; break;
        default: break;
        }
    }

    void TextWord(Word word, bool hasParameter, int parameter) {
        // Format words are switches: "\b" and "\b1" turn bold on, "\b0" turns it off.
        const bool on = !hasParameter || parameter != 0;
        ParaState& para = cur_.para;
        CharState& chr = cur_.chr;
        switch (word) {
        case Word::Par: Paragraph(); break;
        case Word::Line: Unit(QChar::LineSeparator); break;
        case Word::Tab:
        case Word::Cell: Unit(u'\t'); break;
        // Affects only the paragraph state; bold, size and colour stay until "\plain" resets them.
        case Word::Pard: para = ParaState{}; break;
        case Word::Plain: chr = CharState{}; break;
        case Word::Bold: chr.bold = on; break;
        case Word::Italic: chr.italic = on; break;
        case Word::Underline: chr.underline = on; break;
        case Word::UnderlineNone: chr.underline = false; break;
        case Word::FontSize:
            chr.halfPoints = hasParameter && parameter > 0 ? std::clamp(parameter, kMinHalfPoints, kMaxHalfPoints)
                                                           : kDefaultHalfPoints;
            break;
        case Word::Colour: chr.colour = std::max(0, parameter); break;
        case Word::AlignLeft: para.alignment = Qt::AlignLeft; break;
        case Word::AlignCentre: para.alignment = Qt::AlignHCenter; break;
        case Word::AlignRight: para.alignment = Qt::AlignRight; break;
        case Word::AlignJustify: para.alignment = Qt::AlignJustify; break;
        case Word::LeftIndent: para.left = std::clamp(parameter, 0, kMaxTwips); break;
        case Word::RightIndent: para.right = std::clamp(parameter, 0, kMaxTwips); break;
        case Word::FirstIndent: para.first = std::clamp(parameter, -kMaxTwips, kMaxTwips); break;
        case Word::SpaceBefore: para.before = std::clamp(parameter, 0, kMaxTwips); break;
        case Word::SpaceAfter: para.after = std::clamp(parameter, 0, kMaxTwips); break;
        case Word::TabRight: para.nextTabType = QTextOption::RightTab; break;
        case Word::TabCentre: para.nextTabType = QTextOption::CenterTab; break;
        case Word::TabDecimal: para.nextTabType = QTextOption::DelimiterTab; break;
        case Word::TabPosition:
            if (para.tabs.size() < kMaxTabStops)
                para.tabs.push_back({std::clamp(parameter, 0, kMaxTwips), para.nextTabType});
            // "\tqr" and its like apply to the next stop only, so the type returns to left even
            // when the stop itself was dropped for exceeding the limit.
            para.nextTabType = QTextOption::LeftTab;
            break;
        case Word::Unicode:
            // A signed 16-bit value: negative numbers stand for 32768 and up.
            if (hasParameter && parameter >= -32768 && parameter <= 65535)
                Unit(char16_t(parameter < 0 ? parameter + 65536 : parameter));
            pendingFallback_ = cur_.fallbackCount;
            break;
        case Word::FallbackCount: cur_.fallbackCount = std::clamp(parameter, 0, kMaxFallbackCount); break;
        case Word::Ansi: codePage_ = 1252; break;
        case Word::Mac: codePage_ = 10000; break;
        case Word::Pc: codePage_ = 437; break;
        case Word::Pca: codePage_ = 850; break;
        case Word::CodePage: codePage_ = parameter; break;
        case Word::ColourTable:
            cur_.destination = Destination::ColourTable;
            // A later colour table replaces the earlier one. The components start as not given, so
            // that an empty first entry is recognised as the automatic colour.
            colours_.clear();
            ResetColour();
            break;
        case Word::SkipDestination: cur_.destination = Destination::Skip; break;
        case Word::EmDash: Unit(0x2014); break;
        case Word::EnDash: Unit(0x2013); break;
        case Word::Bullet: Unit(0x2022); break;
        case Word::LeftQuote: Unit(0x2018); break;
        case Word::RightQuote: Unit(0x2019); break;
        case Word::LeftDoubleQuote: Unit(0x201c); break;
        case Word::RightDoubleQuote: Unit(0x201d); break;
        case Word::Space: Unit(u' '); break;
        case Word::Red:
        case Word::Green:
        case Word::Blue:
        case Word::Binary: break;
        }
    }

    void TextByte(unsigned char b) {
        if (SkippedAsFallback()) return;
        Unit(Decode(b));
    }

    // Bytes below 0x80 are ASCII in each code page handled here. 28591 is Latin-1, whose byte
    // values equal their Unicode values; numbers without a case of their own are read as 1252.
    char16_t Decode(unsigned char b) const {
        if (b < 0x80) return b;
        switch (codePage_) {
        case 10000: return TableChar(UpperHalf<MacRomanToUtf8>(), b);
        case 437: return TableChar(UpperHalf<Cp437ToUtf8>(), b);
        case 28591: return b;
        default: return Cp1252ToUnicode(b);
        }
    }

    void ResetColour() { red_ = green_ = blue_ = -1; }

    // One UTF-16 unit of text in the current destination and formats; the
    // halves of a surrogate pair are kept together, a lone half is replaced.
    void Unit(char16_t unit) {
        // A semicolon ends each entry. "{\colortbl;\red255\green0\blue0;}" gives entry 0 without a
        // colour and entry 1 as red, so "\cf1" selects red. A component left out of an entry that
        // names another counts as 0.
        if (cur_.destination == Destination::ColourTable) {
            if (unit == u';') {
                if (colours_.size() < kMaxColours) {
                    if (red_ < 0 && green_ < 0 && blue_ < 0)
                        colours_.emplace_back(std::nullopt);  // the automatic colour
                    else
                        colours_.emplace_back(QColor(std::max(red_, 0), std::max(green_, 0), std::max(blue_, 0)));
                }
                ResetColour();
            }
            return;
        }
        if (cur_.destination != Destination::Text) return;
        if (QChar::isHighSurrogate(unit)) {
            // A second high half shows that the first one had no partner.
            if (highSurrogate_ != 0) Emit(QChar::ReplacementCharacter);
            highSurrogate_ = unit;
            return;
        }
        if (QChar::isLowSurrogate(unit)) {
            if (highSurrogate_ == 0) {
                Emit(QChar::ReplacementCharacter);
                return;
            }
            Emit(highSurrogate_);
            Emit(unit);
            highSurrogate_ = 0;
            return;
        }
        DropHighSurrogate();
        Emit(unit);
    }

    void DropHighSurrogate() {
        if (highSurrogate_ == 0) return;
        // Cleared before Emit so that the waiting half is used up exactly once.
        highSurrogate_ = 0;
        Emit(QChar::ReplacementCharacter);
    }

    void Emit(char16_t unit) {
        // Control characters, and the characters a QTextDocument reserves
        // for its own structure (paragraph and frame marks, objects), are
        // not text of a paragraph.
        if ((unit < 0x20 && unit != u'\t') || unit == 0x7f || unit == QChar::ParagraphSeparator ||
            unit == 0xfdd0 || unit == 0xfdd1 || unit == QChar::ObjectReplacementCharacter)
            return;
        // A change of format ends the run, and the text collected so far goes in with its old
        // format. Inserting whole runs rather than single units keeps the number of document edits
        // low.
        if (!run_.isEmpty() && !(runState_ == cur_.chr)) FlushRun();
        runState_ = cur_.chr;
        run_.append(QChar(unit));
    }

    void FlushRun() {
        if (run_.isEmpty()) return;
        cursor_.insertText(run_, CharFormat(runState_));
        run_.clear();
    }

    void Paragraph() {
        if (cur_.destination != Destination::Text) return;
        // The order matters: the unpaired half must join the run, and the run must be inserted,
        // before insertBlock moves the cursor to the next paragraph.
        DropHighSurrogate();
        FlushRun();
        FinishBlock();
        cursor_.insertBlock();
    }

    void FinishBlock() {
        // RTF gives a paragraph the formats in force at its end, so they are set here rather than
        // when the block is created. A block made by insertBlock inherits the previous format
        // until its own end replaces it. The character format gives an empty paragraph the height
        // of its line.
        cursor_.setBlockFormat(BlockFormat(cur_.para));
        cursor_.setBlockCharFormat(CharFormat(cur_.chr));
    }

    void FinishDocument() {
        if (cur_.destination == Destination::Text) DropHighSurrogate();
        FlushRun();
        FinishBlock();
    }

    QTextCharFormat CharFormat(const CharState& s) const {
        QTextCharFormat f;
        f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(s.italic);
        f.setFontUnderline(s.underline);
        f.setFontPointSize(s.halfPoints / 2.0);
        // The colour number is looked up when the run is inserted. For 0, a number beyond the
        // table or an automatic entry no foreground is set, and the text keeps the default colour
        // of the view.
        if (s.colour > 0 && std::size_t(s.colour) < colours_.size() && colours_[std::size_t(s.colour)])
            f.setForeground(QBrush(*colours_[std::size_t(s.colour)]));
        return f;
    }

    static QTextBlockFormat BlockFormat(const ParaState& p) {
        QTextBlockFormat f;
        f.setAlignment(p.alignment);
        f.setLeftMargin(p.left / kTwipsPerPixel);
        f.setRightMargin(p.right / kTwipsPerPixel);
        f.setTextIndent(p.first / kTwipsPerPixel);
        f.setTopMargin(p.before / kTwipsPerPixel);
        f.setBottomMargin(p.after / kTwipsPerPixel);
        // RTF measures tab stops from the left margin, a QTextDocument from
        // where the line starts, which for the first line is the left
        // indent plus the first-line indent. A hanging indent is a tab stop
        // of its own, as RTF readers treat it.
        const int lineStart = p.left + p.first;
        // With "\li720\fi-360" the line starts at 360 twips, so a stop at 720 becomes (720 - 360)
        // / 15 = 24 pixels. Stops at or before the start of the line cannot be reached and are
        // left out.
        QList<QTextOption::Tab> tabs;
        for (const TabStop& t : p.tabs)
            if (t.twips > lineStart) tabs.append(QTextOption::Tab((t.twips - lineStart) / kTwipsPerPixel, t.type));
        // The hanging indent's stop is at the left indent, -first twips from the start of the
        // line: 360 / 15 = 24 pixels in the same example, the place of the explicit stop.
        if (p.first < 0) tabs.append(QTextOption::Tab(-p.first / kTwipsPerPixel, QTextOption::LeftTab));
        // The stable sort keeps an explicit stop ahead of the hanging indent's at the same
        // position, so the explicit one, with its own type, survives the removal of duplicates
        // below.
        std::stable_sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab& a, const QTextOption::Tab& b) {
            return a.position < b.position;
        });
        QList<QTextOption::Tab> distinct;
        for (const QTextOption::Tab& t : tabs)
            if (distinct.isEmpty() || t.position - distinct.back().position > 0.01) distinct.append(t);
        if (!distinct.isEmpty()) f.setTabPositions(distinct);
        return f;
    }

    QByteArrayView in_;
    qsizetype pos_ = 0;
    bool done_ = false;
    QTextCursor cursor_;

    std::vector<GroupState> stack_;  // the states of the enclosing groups
    GroupState cur_;
    int overflow_ = 0;  // groups opened beyond kRtfMaxGroupDepth and not yet closed
    int pendingFallback_ = 0;
    int codePage_ = 1252;

    std::vector<std::optional<QColor>> colours_;
    int red_ = -1, green_ = -1, blue_ = -1;  // the colour table entry being read; -1 = not given

    QString run_;         // text read in runState_ and not yet inserted
    CharState runState_;
    char16_t highSurrogate_ = 0;
};

// ---------------------------------------------------------------- writing

class Writer {
public:
    // The colours are gathered from blocks as well as fragments, because an empty paragraph is
    // written with its block's character format. The default size must be positive, and a font
    // sized in pixels reports -1 points, so RTF's 12 points take its place.
    explicit Writer(const QTextDocument& document) : doc_(document) {
        defaultPoints_ = doc_.defaultFont().pointSizeF();
        if (defaultPoints_ <= 0) defaultPoints_ = kDefaultHalfPoints / 2.0;
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            ColourIndex(b.charFormat(), true);
            for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().isValid()) ColourIndex(it.fragment().charFormat(), true);
        }
    }

    QByteArray Run() {
        Raw("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 ");
        QString family = doc_.defaultFont().family();
        // A semicolon ends a font table entry, so one inside the family name would cut it short.
        family.remove(QChar(';'));
        Text(family);
        Raw(";}}\n{\\colortbl;");
        for (const QColor& c : colours_)
            Raw("\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
                QByteArray::number(c.blue()) + ";");
        Raw("}\n\\uc1\n");
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            Block(b);
            // "\par" goes between paragraphs, not after the last: Reader opens a new block at each
            // one, so a final "\par" would add an empty paragraph on each round trip.
            if (b.next().isValid()) Raw("\\par\n");
        }
        Raw("}\n");
        return out_;
    }

private:
    static int Twips(qreal pixels) { return std::clamp(int(std::lround(pixels * kTwipsPerPixel)), -kMaxTwips, kMaxTwips); }

    // Returns the entry's number in the written table, counted from 1 because 0 is the automatic
    // colour, which also stands for text without a foreground. The constructor passes `add` as
    // true; once the table is written only lookups are allowed, since a new number would refer to
    // nothing. Comparing rgb() leaves opacity out, so colours that differ only in that share an
    // entry.
    int ColourIndex(const QTextCharFormat& f, bool add) {
        if (!f.hasProperty(QTextFormat::ForegroundBrush) || f.foreground().style() == Qt::NoBrush) return 0;
        const QColor c = f.foreground().color().toRgb();
        for (std::size_t i = 0; i < colours_.size(); ++i)
            if (colours_[i].rgb() == c.rgb()) return int(i) + 1;
        if (!add || colours_.size() >= kMaxColours) return 0;
        colours_.push_back(c);
        return int(colours_.size());
    }

    void Block(const QTextBlock& block) {
        const QTextBlockFormat f = block.blockFormat();
        // Resets what the previous paragraph set, so only values that differ from the defaults
        // need writing; left alignment and zero measures are omitted.
        Raw("\\pard");
        const Qt::Alignment h = f.alignment() & Qt::AlignHorizontal_Mask;
        if (h & Qt::AlignJustify)
            Raw("\\qj");
        else if (h & Qt::AlignHCenter)
            Raw("\\qc");
        else if (h & Qt::AlignRight)
            Raw("\\qr");
        const int left = std::max(0, Twips(f.leftMargin()));
        const int first = Twips(f.textIndent());
        Measure("\\li", left);
        Measure("\\ri", std::max(0, Twips(f.rightMargin())));
        Measure("\\fi", first);
        Measure("\\sb", std::max(0, Twips(f.topMargin())));
        Measure("\\sa", std::max(0, Twips(f.bottomMargin())));
        // Tab stops are kept from where the first line starts; RTF counts
        // them from the left margin.
        for (const QTextOption::Tab& t : f.tabPositions()) {
            // The reverse of what BlockFormat does: 24 pixels are 360 twips, and with a left
            // indent of 720 and a first indent of -360 the stop is written as "\tx720" again.
            const int at = Twips(t.position) + left + first;
            if (at < 0 || at > kMaxTwips) continue;
            if (t.type == QTextOption::RightTab) Raw("\\tqr");
            if (t.type == QTextOption::CenterTab) Raw("\\tqc");
            if (t.type == QTextOption::DelimiterTab) Raw("\\tqdec");
            Raw("\\tx" + QByteArray::number(at));
        }
        bool empty = true;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            empty = false;
            Formats(fragment.charFormat());
            Text(fragment.text());
        }
        // An empty paragraph keeps the size that gives its line its height.
        if (empty) Formats(block.charFormat());
    }

    void Measure(const char* word, int twips) {
        if (twips != 0) Raw(word + QByteArray::number(twips));
    }

    void Formats(const QTextCharFormat& f) {
        qreal points = f.fontPointSize();
        if (points <= 0) points = defaultPoints_;
        const int halfPoints = std::clamp(int(std::lround(points * 2)), kMinHalfPoints, kMaxHalfPoints);
        // "\plain" turns off everything from the fragment before, so only formats that are on are
        // listed. It also resets the size, which is why "\fs" is written each time.
        Raw("\\plain\\fs" + QByteArray::number(halfPoints));
        if (f.fontWeight() >= QFont::DemiBold) Raw("\\b");
        if (f.fontItalic()) Raw("\\i");
        if (f.fontUnderline()) Raw("\\ul");
        if (const int colour = ColourIndex(f, false)) Raw("\\cf" + QByteArray::number(colour));
        // This space ends the last control word and is not shown. Without it, the first letters or
        // digits of the text would be read as part of that word.
        Raw(" ");
    }

    // The ASCII character a reader without Unicode shows for `unit`.
    static char Fallback(char16_t unit) {
        switch (unit) {
        case 0x2018:
        case 0x2019: return '\'';
        case 0x201c:
        case 0x201d: return '"';
        case 0x2013:
        case 0x2014: return '-';
        case 0x2022: return '*';
        case 0x2026: return '.';
        default: break;
        }
        if (QChar::isSurrogate(unit)) return '?';
        // The first character of the Unicode decomposition serves when it is an ASCII letter or
        // digit: "é" falls back to "e" and a superscript two to "2". Punctuation is refused, so a
        // brace or backslash cannot get into the output unescaped.
        const QString d = QChar(unit).decomposition();
        if (!d.isEmpty() && d[0].unicode() < 0x7f && d[0].isLetterOrNumber()) return char(d[0].unicode());
        return '?';
    }

    void Text(const QString& text) {
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            switch (u) {
            case u'\\': Raw("\\\\"); continue;
            case u'{': Raw("\\{"); continue;
            case u'}': Raw("\\}"); continue;
            case u'\t': Raw("\\tab "); continue;
            case 0x00a0: Raw("\\~"); continue;
            case 0x00ad: Raw("\\-"); continue;
            case 0x2011: Raw("\\_"); continue;
            case QChar::LineSeparator: Raw("\\line "); continue;
            case QChar::ParagraphSeparator: Raw("\\par "); continue;
            case QChar::ObjectReplacementCharacter: continue;  // pictures are not written
            default: break;
            }
            // Other control characters have no place in RTF text, and Reader would drop them too.
            if (u < 0x20 || u == 0x7f) continue;
            if (u < 0x80) {
                out_.append(char(u));
                ++column_;
                // The break comes after a space that is already part of the text, so readers that
                // ignore line ends lose nothing. Raw sets the column back to 0.
                if (u == u' ' && column_ > kWrapColumn) Raw("\n");
                continue;
            }
            // RTF takes the number as signed 16-bit, so units from 0x8000 up are written as
            // negative: 0xD83D becomes -10179, and Reader adds 65536 to get it back.
            Raw("\\u" + QByteArray::number(int(std::int16_t(u))));
            const char fallback = Fallback(u);
            // A digit right after the number would lengthen it.
            if (IsDigit(fallback)) Raw(" ");
            out_.append(fallback);
            ++column_;
        }
    }

    void Raw(const QByteArray& bytes) {
        out_.append(bytes);
        const qsizetype newline = bytes.lastIndexOf('\n');
        // Without a line end the column grows by the number of bytes; with one it restarts at what
        // follows the last line end, so "\par" with its line end gives 0.
        column_ = newline < 0 ? column_ + int(bytes.size()) : int(bytes.size() - newline - 1);
    }

    const QTextDocument& doc_;
    qreal defaultPoints_ = 12;
    std::vector<QColor> colours_;  // the colour table after its automatic entry
    QByteArray out_;
    int column_ = 0;
};

}  // namespace

char16_t Cp1252ToUnicode(unsigned char b) {
    // Only 0x80 to 0x9f need the table; elsewhere in the code page a byte's value is already its
    // Unicode value.
    if (b >= 0x80 && b < 0xa0) return kCp1252Upper[b - 0x80];
    return b;
}

bool ReadRtf(QByteArrayView bytes, QTextDocument& document) {
    // The document is emptied before the signature is checked, so after a return of false the
    // caller has an empty document and not the old text.
    document.clear();
    if (!bytes.startsWith(QByteArrayView("{\\rtf"))) return false;
    Reader reader(bytes, document);
    reader.Run();
    return true;
}

// The writer only refers to the document, which must not change between the gathering of colours
// and the output; doing both in one expression ensures this.
QByteArray WriteRtf(const QTextDocument& document) { return Writer(document).Run(); }

}  // namespace oxt::gui
