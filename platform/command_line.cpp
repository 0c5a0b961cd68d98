/*
 * One pass over the characters splits a command into words, tracking whether it is inside quotes
 * and whether a word has begun; the quoting function adds the escapes which that pass removes.
 */
#include "platform/command_line.h"

namespace oxt {

bool SplitCommand(std::string_view command, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < command.size() &&
                       (command[i + 1] == '"' || command[i + 1] == '\\')) {
                word += command[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '"') {
            // A quote begins a word even when nothing follows inside it, so "" yields an empty
            // argument, and a"b c"d is the one word ab cd.
            quoted = inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        // Words already split off are dropped too, so a failed split leaves the list empty.
        words.clear();
        return false;
    }
    if (inWord) words.push_back(std::move(word));
    return true;
}

std::string QuoteCommandWord(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace oxt
