// Rich Text Format for the program's documents: a small reader that fills a
// QTextDocument and a writer that turns one back into RTF.
//
// The reader understands what the documents use and what other RTF writers
// commonly put around it: groups, paragraphs and line breaks, tabs, bold,
// italic and underline, font sizes, colours from the colour table, paragraph
// alignment, indents and spacing, tab stops, Unicode characters with their
// fallbacks and the document's code page. Destinations it does not show
// (font table, style sheet, information, pictures, every "\*" destination)
// are skipped whole; every other control word is ignored. The bytes may come
// from anywhere: nesting is bounded and unbalanced braces end the document.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QTextDocument;

namespace oxt::gui {

// Deepest group nesting the reader keeps formats for; deeper groups are
// read with the formats of the last kept level.
constexpr int kRtfMaxGroupDepth = 200;

// Replaces the content of `document` with the RTF in `bytes`. False, with the
// document left empty, when the bytes do not start a document ("{\rtf").
bool ReadRtf(QByteArrayView bytes, QTextDocument& document);

// The document as RTF: paragraphs with their alignment, indents and
// spacing, and runs with bold, italic, underline, size and colour. Text
// outside ASCII is written as "\uN" with an ASCII fallback.
QByteArray WriteRtf(const QTextDocument& document);

// The character of byte `b` in Windows code page 1252; the five bytes that
// code page leaves undefined stand for themselves.
char16_t Cp1252ToUnicode(unsigned char b);

}  // namespace oxt::gui
