// What the document tests compare: a document reduced to its paragraphs and
// to runs of text with one set of character formats.
#pragma once

#include <QColor>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace oxt::gui::testing {

// Equality covers the text as well as the formats, so RunsOf blanks the text when it wants to
// compare formats alone.
struct TextRun {
    std::string text;  // UTF-8
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double points = 12;
    std::string colour;  // "#rrggbb", empty for the automatic colour
    bool operator==(const TextRun&) const = default;
};

// Picked up by GoogleTest, so a failed comparison shows the run in words.
inline void PrintTo(const TextRun& r, std::ostream* os) {
    *os << '"' << r.text << '"' << (r.bold ? " bold" : "") << (r.italic ? " italic" : "")
        << (r.underline ? " underline" : "") << ' ' << r.points << "pt" << (r.colour.empty() ? "" : " ")
        << r.colour;
}

struct Paragraph {
    std::string alignment;  // "left", "centre", "right", "justify"
    int left = 0, right = 0, first = 0, before = 0, after = 0;  // pixels, rounded
    std::vector<std::pair<int, int>> tabs;  // position in twips from the line's start, type
    std::vector<TextRun> runs;
    bool operator==(const Paragraph&) const = default;
};

inline void PrintTo(const Paragraph& p, std::ostream* os) {
    *os << p.alignment << " li " << p.left << " ri " << p.right << " fi " << p.first << " sb " << p.before
        << " sa " << p.after;
    for (const auto& [at, type] : p.tabs) *os << " tab " << at << "/" << type;
    *os << " [";
    for (const TextRun& r : p.runs) {
        PrintTo(r, os);
        *os << "; ";
    }
    *os << "]";
}

inline TextRun RunOf(const QString& text, const QTextCharFormat& f) {
    TextRun r;
    r.text = text.toStdString();
    // Demi-bold and heavier count as bold, while medium and normal do not.
    r.bold = f.fontWeight() >= QFont::DemiBold;
    r.italic = f.fontItalic();
    r.underline = f.fontUnderline();
    // A format that carries no point size gives 0 here, not the default of 12 in TextRun.
    r.points = f.fontPointSize();
    // An explicit black is kept as "#000000" and so differs from the automatic colour, which
    // leaves the string empty.
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        r.colour = f.foreground().color().name().toStdString();
    return r;
}

// The runs of one paragraph; neighbours with equal formats are one run.
inline std::vector<TextRun> RunsOf(const QTextBlock& block) {
    // Text may be held in several fragments with the same look, so they are joined before
    // comparing. Bold "ab" and bold "cd" become one run "abcd", and a plain "e" after them starts
    // a second. An empty paragraph gives no runs.
    std::vector<TextRun> runs;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        if (!it.fragment().isValid()) continue;
        TextRun r = RunOf(it.fragment().text(), it.fragment().charFormat());
        if (!runs.empty()) {
            TextRun& last = runs.back();
            // Works on copies with the text blanked, so that the default equality compares only
            // the formats.
            TextRun a = last, b = r;
            a.text.clear();
            b.text.clear();
            if (a == b) {
                last.text += r.text;
                continue;
            }
        }
        runs.push_back(std::move(r));
    }
    return runs;
}

// Joining stops at paragraph ends: two neighbouring paragraphs in one format still give two runs.
inline std::vector<TextRun> RunsOf(const QTextDocument& doc) {
    std::vector<TextRun> runs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (TextRun& r : RunsOf(b)) runs.push_back(std::move(r));
    return runs;
}

inline std::string AlignmentName(Qt::Alignment a) {
    // Drops the vertical flags. Whatever matches none of the tests below, even no flag at all,
    // counts as left.
    a &= Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignJustify) return "justify";
    if (a & Qt::AlignHCenter) return "centre";
    if (a & Qt::AlignRight) return "right";
    return "left";
}

inline std::vector<Paragraph> ParagraphsOf(const QTextDocument& doc) {
    std::vector<Paragraph> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        Paragraph p;
        p.alignment = AlignmentName(f.alignment());
        p.left = int(std::lround(f.leftMargin()));
        p.right = int(std::lround(f.rightMargin()));
        p.first = int(std::lround(f.textIndent()));
        p.before = int(std::lround(f.topMargin()));
        p.after = int(std::lround(f.bottomMargin()));
        // At 96 pixels and 1440 twips to the inch, a pixel is 15 twips, so a tab at 48 pixels
        // gives 720. Rounding comes after the multiplication, which keeps fractions of a pixel.
        for (const QTextOption::Tab& t : f.tabPositions())
            p.tabs.emplace_back(int(std::lround(t.position * 15)), int(t.type));
        p.runs = RunsOf(b);
        out.push_back(std::move(p));
    }
    return out;
}

// The text of every paragraph, "\n" between paragraphs, every character as
// it is held (no-break spaces and line separators included), as UTF-8.
inline std::string TextOf(const QTextDocument& doc) {
    QString text;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // The break goes before each paragraph but the first, so the text does not end in an extra
        // one. One empty paragraph gives "", two give "\n".
        if (b != doc.begin()) text += u'\n';
        text += b.text();
    }
    return text.toStdString();
}

}  // namespace oxt::gui::testing
