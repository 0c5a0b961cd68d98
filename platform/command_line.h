// Commands stored as one line of text (an open command kept in the class
// root, say): split into a program and its arguments without any shell, and
// built back so that the split gives the same words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxt {

// Splits at blanks outside double quotes. Quotes group and are dropped;
// inside them \" stands for a quote and \\ for a backslash, and any other
// backslash is kept as it is, so a quoted Windows-style path survives.
// False for an unterminated quote.
bool SplitCommand(std::string_view command, std::vector<std::string>& words);

// One word in double quotes, escaped so that SplitCommand gives it back.
std::string QuoteCommandWord(std::string_view word);

}  // namespace oxt
