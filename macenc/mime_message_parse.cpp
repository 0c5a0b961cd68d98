// The byte layer of the mail message reader: header fields, their values and
// encoded words, and the line-by-line walk through a message's parts.
#include <algorithm>
#include <cstring>

#include "engine/bytes.h"
#include "engine/names.h"
#include "macenc/mime_message.h"

namespace oxt::mail {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Only the ASCII letters are folded, whatever the locale, so bytes above 127 must match exactly.
// That suits field names, which FieldName limits to printable ASCII.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the same bytes, so it lives no longer than the text it was taken from.
// A string of white space alone gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The name of a header field line ("Name: value"), or empty when the line
// is no field: the name is printable ASCII without a colon or a space.
std::string_view FieldName(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string_view name = line.substr(0, colon);
    // White space before the colon is tolerated, as older mail has it.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty()) return {};
    // This runs after the trailing blanks are gone, so "Subject : x" gives "Subject", while "two
    // words: x" still has an inner space and is no field. The casts matter: where char is signed,
    // a byte above 127 would otherwise compare as negative.
    for (char c : name)
        if (std::uint8_t(c) <= 32 || std::uint8_t(c) >= 127) return {};
    return name;
}

// The space tells the separator apart from the field "From:". substr clamps to the line's length,
// so a line shorter than five characters simply does not match.
bool IsMboxSeparator(std::string_view line) { return line.substr(0, 5) == "From "; }

// Latin-1 byte values equal their code points, so each byte becomes one or two UTF-8 bytes. For
// 0xE9 the lead is 0xC0 | 3 = 0xC3 and the trail is 0x80 | 0x29 = 0xA9.
void AppendLatin1(std::string& out, std::uint8_t b) {
    if (b < 0x80) {
        out += char(b);
    } else {
        out += char(0xC0 | (b >> 6));
        out += char(0x80 | (b & 0x3F));
    }
}

// The base64 text of an encoded word, decoded.
std::string DecodeBase64Text(std::string_view text) {
    Base64Decoder d;
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough; it is cut to what was really produced afterwards.
    std::string out(text.size(), '\0');
    const Base64Step r =
        DecodeBase64Chars(d, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                          {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    out.resize(r.produced);
    return out;
}

// The Q encoding differs from quoted-printable bodies in that "_" stands for a space; a real
// underscore comes as "=5F". An "=" without two hex digits after it is kept as it is, so malformed
// text loses nothing.
std::string DecodeQText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() + 0 && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// For the extended values of RFC 2231: "a%20b" gives "a b". The result is raw bytes in the
// parameter's charset, not yet UTF-8, and a "%" without two hex digits stays in place.
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Skips white space and (nested) comments.
void SkipSpaceAndComments(std::string_view s, std::size_t& i) {
    while (i < s.size()) {
        if (IsSpace(s[i])) {
            ++i;
        } else if (s[i] == '(') {
            // depth counts open parentheses, so "(a (b) c)" is skipped as one comment. One that is
            // never closed takes the rest of the text with it.
            int depth = 0;
            while (i < s.size()) {
                if (s[i] == '\\') {
                    // A backslash hides the next character, so "\)" does not close the comment.
                    // This step can go one past the end when the backslash comes last, which is
                    // why i is clamped before returning.
                    i += 2;
                    continue;
                }
                if (s[i] == '(') ++depth;
                if (s[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
                ++i;
            }
        } else {
            break;
        }
    }
    if (i > s.size()) i = s.size();
}

// A token or a quoted string.
std::string ReadValue(std::string_view s, std::size_t& i) {
    std::string out;
    if (i < s.size() && s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\' && i + 1 < s.size()) ++i;
            out += s[i++];
        }
        if (i < s.size()) ++i;  // the closing quote
        return out;
    }
    while (i < s.size() && s[i] != ';' && s[i] != '(') out += s[i++];
    return std::string(Trim(out));
}

// One piece of a parameter as it was written. "filename*1*=x" is number 1 and extended,
// "filename*=x" is extended without a number, and "filename=x" is neither. `extended` means that
// the value is percent-encoded.
struct Section {
    int number = -1;  // -1: the parameter has no sections
    bool extended = false;
    std::string value;
};

// These limits bound the work and memory a header can cost: distinct parameters per field, how far
// the search for an encoded word looks ahead, and the highest section number.
constexpr std::size_t kMaxParams = 64;
constexpr std::size_t kMaxWord = 1024;
constexpr int kMaxSection = 999;
}  // namespace

std::string CharsetToUtf8(std::string_view charset, std::string_view bytes) {
    std::string cs = LowerCopy(Trim(charset));
    // An RFC 2231 language may follow the charset of an encoded word.
    if (const std::size_t star = cs.find('*'); star != std::string::npos) cs.resize(star);
    const bool latin1 = cs == "iso-8859-1" || cs == "iso8859-1" || cs == "latin1" ||
                        cs == "latin-1" || cs == "iso_8859-1" || cs == "l1" ||
                        cs == "windows-1252" || cs == "cp1252";
    if (cs == "macintosh" || cs == "x-mac-roman" || cs == "mac" || cs == "macroman")
        return MacRomanToUtf8(bytes);
    // Text that names Latin-1 skips the UTF-8 test, since its bytes could pass as UTF-8 by chance:
    // C3 A9 is two Latin-1 characters but one in UTF-8. Every other name, the empty one included,
    // takes valid UTF-8 unchanged and falls back to Latin-1.
    if (!latin1 && IsValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // AppendLatin1 adds at most two bytes for each input byte, so this avoids growing the string
    // in the loop.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) AppendLatin1(out, std::uint8_t(c));
    return out;
}

std::string DecodeEncodedWords(std::string_view text) {
    std::string out;
    std::string plain;        // text between encoded words, not yet added
    bool lastWasWord = false;
    std::size_t i = 0;
    // Moves the waiting text to the output. A word that follows another word drops the gap if it
    // is white space alone, so two encoded words separated by a folded line join, while the space
    // between a word and ordinary text stays.
    auto flushPlain = [&](bool beforeWord) {
        // White space alone between two encoded words goes.
        if (!(beforeWord && lastWasWord && Trim(plain).empty())) out += CharsetToUtf8("", plain);
        plain.clear();
    };
    while (i < text.size()) {
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?') {
            // =?charset?X?text?=
            // An encoded word is short (75 characters at most); the search
            // for its parts stops well after that, so text full of "=?"
            // costs no more than a line each.
            const std::size_t cs = i + 2;
            const std::string_view window = text.substr(0, std::min(text.size(), i + kMaxWord));
            const std::size_t q1 = window.find('?', cs);
            // The charset must not be empty, and exactly one character must stand between its "?"
            // and the next.
            if (q1 != std::string_view::npos && q1 > cs && q1 + 2 < window.size() &&
                window[q1 + 2] == '?') {
                const char enc = Lower(text[q1 + 1]);
                const std::size_t start = q1 + 3;
                // The search starts after the third "?", because a Q word may begin with "=". In
                // "=?utf-8?Q?=41?=" an earlier start would take the "?=" before "41" as the end;
                // from index 10 it finds the one at 13, the word is "=41" and the result "A".
                const std::size_t endq = window.find("?=", start);
                const std::string_view charset = text.substr(cs, q1 - cs);
                if ((enc == 'b' || enc == 'q') && endq != std::string_view::npos &&
                    charset.find_first_of(" \t") == std::string_view::npos) {
                    const std::string_view word = text.substr(start, endq - start);
                    if (word.find_first_of(" \t") == std::string_view::npos) {
                        // The gap has to be settled before the word is added, while lastWasWord
                        // still tells about the word before this one. A candidate that failed a
                        // test above falls through instead and is copied as ordinary text.
                        flushPlain(true);
                        const std::string bytes =
                            enc == 'b' ? DecodeBase64Text(word) : DecodeQText(word);
                        out += CharsetToUtf8(charset, bytes);
                        lastWasWord = true;
                        i = endq + 2;
                        continue;
                    }
                }
            }
        }
        plain += text[i++];
        if (!IsSpace(plain.back())) {
            flushPlain(false);
            lastWasWord = false;
        }
    }
    // White space at the end has no encoded word after it, so it is kept.
    if (!plain.empty()) {
        out += CharsetToUtf8("", plain);
    }
    return out;
}

// Names are compared exactly, and ParseContentField stores them in lower case, so callers must ask
// in lower case. A parameter given with an empty value looks the same here as a missing one;
// HasParam tells them apart.
std::string ContentField::Param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return {};
}

bool ContentField::HasParam(std::string_view name) const {
    for (const auto& p : params)
        if (p.first == name) return true;
    return false;
}

// Works in two passes. The first collects each parameter's pieces under its bare name, in the
// order they are written; the second joins and decodes them. Names in the result are therefore
// unique, and sections may come in any order or be mixed with other parameters.
ContentField ParseContentField(std::string_view s) {
    ContentField f;
    std::size_t i = 0;
    SkipSpaceAndComments(s, i);
    std::string value;
    while (i < s.size() && s[i] != ';') {
        if (s[i] == '(') {
            SkipSpaceAndComments(s, i);
            continue;
        }
        // White space is dropped everywhere in the value, not just at its ends, so "Text / Plain
        // (note)" becomes "text/plain" once lower-cased.
        if (!IsSpace(s[i])) value += s[i];
        ++i;
    }
    f.value = LowerCopy(value);

    // The parameters as written, then RFC 2231 sections joined.
    std::vector<std::pair<std::string, std::vector<Section>>> raw;
    while (i < s.size() && s[i] == ';') {
        ++i;
        SkipSpaceAndComments(s, i);
        std::size_t nameStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
        std::string attribute = LowerCopy(Trim(s.substr(nameStart, i - nameStart)));
        // A name without "=" is ignored. i then stands on the next ";" or at the end, so the loop
        // goes on or stops by itself.
        if (i >= s.size() || s[i] != '=') continue;
        ++i;
        SkipSpaceAndComments(s, i);
        std::string v = ReadValue(s, i);
        SkipSpaceAndComments(s, i);
        while (i < s.size() && s[i] != ';') ++i;  // anything else up to the next parameter
        // Besides dropping a nameless value, this keeps attribute.back() below from being called
        // on an empty string.
        if (attribute.empty()) continue;

        Section sec;
        // The last star is removed first, so that "filename*0*" leaves "filename*0" and the digits
        // after the remaining star can be read as the section number.
        if (attribute.back() == '*') {
            sec.extended = true;
            attribute.pop_back();
        }
        if (const std::size_t star = attribute.find('*'); star != std::string::npos) {
            const std::string_view digits = std::string_view(attribute).substr(star + 1);
            int n = 0;
            // With at most three digits n cannot overflow. When the text after the star is no
            // number, the star stays part of the name, so the parameter does not mix with the
            // sections of another.
            bool ok = !digits.empty() && digits.size() <= 3;
            for (char c : digits) {
                if (c < '0' || c > '9' || !ok) {
                    ok = false;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            if (ok && n <= kMaxSection) {
                sec.number = n;
                attribute.resize(star);
            }
        }
        sec.value = std::move(v);
        auto it = std::find_if(raw.begin(), raw.end(),
                               [&](const auto& r) { return r.first == attribute; });
        if (it == raw.end()) {
            // Past the limit new names are ignored, but a name already in the list still collects
            // its sections.
            if (raw.size() >= kMaxParams) continue;
            raw.push_back({attribute, {}});
            it = raw.end() - 1;
        }
        // Bounds the pieces kept for one name, so that a header repeating the same parameter
        // cannot grow the list without end. The first piece always fits, so no entry of raw is
        // empty and front() below is valid.
        if (it->second.size() < std::size_t(kMaxSection) + 2) it->second.push_back(std::move(sec));
    }

    for (auto& [name, sections] : raw) {
        // RFC 2231 sections (or one extended value) win over a plain value.
        std::vector<Section> joined;
        for (Section& sec : sections)
            if (sec.number >= 0 || sec.extended) joined.push_back(std::move(sec));
        std::string result;
        if (joined.empty()) {
            // With plain values only, the first one written wins. Encoded words are decoded here
            // because mailers put them into file names too, though RFC 2231 has its own form for
            // that.
            result = DecodeEncodedWords(sections.front().value);
        } else {
            // Sections are put in numeric order. The sort is stable, so of two with the same
            // number the one written first stays ahead and is the one that counts. An extended
            // value without a number has -1 and comes first.
            std::stable_sort(joined.begin(), joined.end(),
                             [](const Section& a, const Section& b) { return a.number < b.number; });
            std::string charset;
            std::string bytes;
            bool first = true;
            // Must be below -1, the number of a section without one, or such a value would be
            // taken for a repeat and lost.
            int last = -2;
            for (Section& sec : joined) {
                if (sec.number == last) continue;  // a section given twice counts once
                last = sec.number;
                std::string_view v = sec.value;
                // Only the first section carries the charset and language. For
                // filename*0*=utf-8''na%20 and filename*1=me, the first sets the charset to
                // "utf-8" and gives "na ", the second is added as written, and the result is "na
                // me".
                if (sec.extended && first) {
                    // charset'language'value
                    const std::size_t q1 = v.find('\'');
                    const std::size_t q2 =
                        q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                    if (q2 != std::string_view::npos) {
                        charset = std::string(v.substr(0, q1));
                        v = v.substr(q2 + 1);
                    }
                }
                first = false;
                bytes += sec.extended ? PercentDecode(v) : std::string(v);
            }
            // The charset is applied after all sections are joined, because a character of several
            // bytes may be split between two of them.
            result = CharsetToUtf8(charset, bytes);
        }
        f.params.push_back({name, std::move(result)});
    }
    return f;
}

bool LooksLikeMessage(std::span<const std::uint8_t> head) {
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    bool sawField = false, sawMime = false, first = true;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        // The head may stop in the middle of a line, so the last line without its line end is
        // neither counted nor held against the text.
        if (nl == std::string_view::npos) break;  // a line not yet ended says nothing
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (first && IsMboxSeparator(line)) {
            first = false;
            continue;
        }
        first = false;
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation line needs a field before it to continue; without one this is
            // ordinary indented text, not a mail header.
            if (!sawField) return false;
            continue;
        }
        const std::string_view name = FieldName(line);
        if (name.empty()) return false;
        sawField = true;
        if (EqualsNoCase(name, "content-type") || EqualsNoCase(name, "mime-version")) sawMime = true;
    }
    return sawField && sawMime;
}

// ---------------------------------------------------------------------------

MessageParser::MessageParser(PartSink& sink) : sink_(sink) { out_.resize(8192); }

// Collects bytes in line_ until a line end, so a line may be spread over any number of calls.
// line_ never grows beyond kMaxLine: a longer line is handed on in pieces, each with an empty
// `end` and `whole` false.
void MessageParser::Feed(std::span<const std::uint8_t> bytes) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    while (i < n) {
        const void* found = std::memchr(p + i, '\n', n - i);
        const std::size_t take =
            found ? std::size_t(static_cast<const char*>(found) - (p + i)) + 1 : n - i;
        const std::size_t room = kMaxLine - line_.size();
        if (take > room) {
            line_.append(p + i, room);
            i += room;
            // A piece of a long line goes on at once, but never ending
            // inside a "=XX" escape or between a CR and its LF.
            std::size_t cut = line_.size();
            // Looks for "=" in the last two bytes and cuts before the earliest. If the piece ends
            // in "=4", both characters wait in line_, and the next piece starts with the complete
            // "=41". At most two bytes stay behind, so each round makes room for more.
            for (std::size_t k = 1; k <= 2 && k <= line_.size(); ++k)
                if (line_[line_.size() - k] == '=') cut = line_.size() - k;
            if (cut == line_.size() && line_.back() == '\r') --cut;
            // The piece is a copy, because line_ is shortened before TakeLine reads it.
            const std::string piece = line_.substr(0, cut);
            line_.erase(0, cut);
            TakeLine(piece, {}, false);
            lineContinues = true;
            continue;
        }
        line_.append(p + i, take);
        i += take;
        if (found) {
            std::string_view line = line_;
            line.remove_suffix(1);
            std::string_view end = "\n";
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
                end = "\r\n";
            }
            // The last piece of a long line is passed as not whole, so its text is never compared
            // with a boundary although it ends in a line end. `line` points into line_, which
            // therefore may be cleared only after the call.
            TakeLine(line, end, !lineContinues);
            lineContinues = false;
            line_.clear();
        }
    }
}

// Boundaries are tested before the mode is looked at, so one can end a header block, a body or
// skipped text alike. That is also how reading resumes after a preamble, or after a nested part
// that was given up.
void MessageParser::TakeLine(std::string_view line, std::string_view end, bool whole) {
    if (whole && !levels_.empty() && BoundaryLine(line)) return;
    switch (mode_) {
    case Mode::kHeaders: HeaderLine(line, end, whole); break;
    case Mode::kBody: BodyLine(line, end, whole); break;
    case Mode::kSkip: break;
    }
}

bool MessageParser::BoundaryLine(std::string_view line) {
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return false;
    std::string_view rest = line.substr(2);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    // Goes from the innermost multipart outwards, so the boundary of an outer one also ends inner
    // ones that were never closed. For the boundary "ab", "--ab" starts a part and "--ab--" closes
    // the multipart, while "--abc" leaves the tail "c" and is tried against the next level out.
    for (std::size_t k = levels_.size(); k-- > 0;) {
        const std::string& b = levels_[k].boundary;
        if (rest.substr(0, b.size()) != b) continue;
        const std::string_view tail = rest.substr(b.size());
        const bool close = tail == "--";
        if (!tail.empty() && !close) continue;

        // The leaf ends before any level is removed, so the sink gets EndPart before the
        // EndAppleDouble of the group holding it.
        if (inLeaf_) EndLeaf(false);
        // A part whose header block the boundary cut off is an empty part.
        fields_.clear();
        headerBytes_ = 0;
        sawHeaderLine_ = false;
        // Removes just the levels inside the matching one, which stays open for its next part. A
        // closing boundary then removes that level as well.
        PopTo(k + 1);
        levels_[k].opened = true;
        if (close) {
            PopTo(k);
            mode_ = Mode::kSkip;  // the epilogue
        } else {
            mode_ = Mode::kHeaders;
            // Parts of a digest have another default type, which EndHeaders needs to know once the
            // part's header block is complete.
            digestPart_ = levels_[k].digest;
        }
        return true;
    }
    return false;
}

void MessageParser::PopTo(std::size_t count) {
    while (levels_.size() > count) {
        const Level& l = levels_.back();
        // Copied out because pop_back destroys the level that l refers to. Groups are numbered
        // from 1, so 0 can mean that there is nothing to report.
        const int group = l.appleDouble ? l.group : 0;
        levels_.pop_back();
        if (group) sink_.EndAppleDouble(group);
    }
}

void MessageParser::HeaderLine(std::string_view line, std::string_view end, bool whole) {
    if (!whole) {
        // A header line too long to keep whole: its pieces join the field.
        if (!fields_.empty() && headerBytes_ + line.size() <= kMaxHeaderBytes) {
            fields_.back().second += line;
            headerBytes_ += line.size();
        }
        return;
    }
    if (line.empty() && !lineContinues) {
        EndHeaders();
        return;
    }
    if (lineContinues) {
        // The end of a long line.
        if (!fields_.empty() && headerBytes_ + line.size() <= kMaxHeaderBytes) {
            fields_.back().second += line;
            headerBytes_ += line.size();
        }
        return;
    }
    // A mailbox separator is accepted only ahead of the first header line, with no multipart open
    // and no leaf begun. Anywhere else such a line is no field and ends the header block.
    if (!sawHeaderLine_ && levels_.empty() && leaves_ == 0 && fields_.empty() &&
        IsMboxSeparator(line))
        return;
    if (line[0] == ' ' || line[0] == '\t') {
        if (!fields_.empty() && headerBytes_ + line.size() <= kMaxHeaderBytes) {
            // Folded lines are joined with a single space, so "text/plain;" followed by a line
            // with a tab and "name=x" becomes "text/plain; name=x". A line of blanks alone is a
            // continuation too and does not end the block.
            fields_.back().second += ' ';
            fields_.back().second += Trim(line);
            headerBytes_ += line.size();
        }
        sawHeaderLine_ = true;
        return;
    }
    const std::string_view name = FieldName(line);
    if (name.empty()) {
        // No field: the header block has ended without its empty line, and
        // this line is the body's first.
        EndHeaders();
        // The first EndHeaders may have entered a carried message, which expects headers again.
        // The second finds no fields and no digest default, so it starts a text/plain leaf.
        if (mode_ == Mode::kHeaders) {
            // A message part reads its own header block; a line that is no
            // field ends that too.
            EndHeaders();
        }
        // After a multipart header the mode is kSkip instead, and the line is dropped as part of
        // the preamble.
        if (mode_ == Mode::kBody) BodyLine(line, end, true);
        return;
    }
    sawHeaderLine_ = true;
    if (fields_.size() >= kMaxFields || headerBytes_ + line.size() > kMaxHeaderBytes) return;
    const std::size_t colon = line.find(':');
    // Names are stored in lower case so that EndHeaders can compare them directly. The colon is
    // sure to be there, since FieldName found a name before it.
    fields_.push_back({LowerCopy(name), std::string(Trim(line.substr(colon + 1)))});
    headerBytes_ += line.size();
}

// Turns the collected fields into the next state: a multipart pushes a level and skips its
// preamble, a carried message returns to reading headers, and anything else begins a leaf. The
// fields are cleared first, so the next block starts empty.
void MessageParser::EndHeaders() {
    std::string contentType, transfer, disposition;
    bool haveType = false;
    for (const auto& [name, value] : fields_) {
        // The first Content-Type counts even when it is empty; for the other two the first value
        // that is not empty counts.
        if (name == "content-type" && !haveType) {
            contentType = value;
            haveType = true;
        } else if (name == "content-transfer-encoding" && transfer.empty()) {
            transfer = LowerCopy(Trim(value));
        } else if (name == "content-disposition" && disposition.empty()) {
            disposition = value;
        }
    }
    fields_.clear();
    headerBytes_ = 0;
    sawHeaderLine_ = false;
    // The digest default is used up by this block. A digest part without a type is thus entered as
    // a message, while that message's own headers, if they name no type, fall back to text/plain.
    const bool digest = digestPart_;
    digestPart_ = false;

    ContentField type = ParseContentField(contentType);
    // A type without its subtype, or none at all, is the default.
    if (type.value.find('/') == std::string::npos)
        type.value = digest ? "message/rfc822" : "text/plain";
    const bool identity = transfer.empty() || transfer == "7bit" || transfer == "8bit" ||
                          transfer == "binary";

    if (type.value.rfind("multipart/", 0) == 0) {
        const std::string boundary = type.Param("boundary");
        // Without a boundary the parts cannot be told apart, and the other two limits bound the
        // memory and the matching done per line. No level is pushed, so the boundaries of
        // enclosing multiparts are still recognized and their later parts are read.
        if (boundary.empty() || boundary.size() > kMaxBoundary ||
            levels_.size() >= std::size_t(kMaxDepth)) {
            // A multipart this reader cannot follow: what it holds is lost.
            sink_.MessageDamaged();
            mode_ = Mode::kSkip;
            return;
        }
        Level l;
        l.boundary = boundary;
        l.appleDouble = type.value == "multipart/appledouble";
        l.group = l.appleDouble ? ++groups_ : 0;
        l.digest = type.value == "multipart/digest";
        levels_.push_back(std::move(l));
        mode_ = Mode::kSkip;  // the preamble
        return;
    }
    // A carried message is entered only when its text is not transfer-encoded, since its lines are
    // then readable directly. An encoded one, or one past the limit, goes to the sink as a leaf of
    // type message/rfc822.
    if (type.value == "message/rfc822" && identity && messages_ < kMaxMessages) {
        // A message carried whole: its own header block follows.
        ++messages_;
        mode_ = Mode::kHeaders;
        return;
    }

    const ContentField disp = ParseContentField(disposition);
    PartInfo info;
    info.type = type.value;
    info.fileName = disp.Param("filename");
    // The disposition's file name takes precedence; the type's "name" parameter is the older way
    // to give one.
    if (info.fileName.empty()) info.fileName = type.Param("name");
    info.attachment = disp.value == "attachment";
    // A transfer encoding that is not listed leaves kIdentity in place, so the bytes are passed on
    // as they are.
    if (transfer == "base64") {
        info.encoding = Encoding::kBase64;
    } else if (transfer == "quoted-printable") {
        info.encoding = Encoding::kQuotedPrintable;
    } else if (transfer == "x-uuencode" || transfer == "x-uue" || transfer == "uuencode") {
        info.encoding = Encoding::kUuencode;
    }
    info.index = ++leaves_;
    // Only the innermost multipart counts: a leaf inside another multipart that itself lies in an
    // appledouble gets 0.
    if (!levels_.empty() && levels_.back().appleDouble) info.appleDouble = levels_.back().group;

    encoding_ = info.encoding;
    pendingEnd_.clear();
    // Decoder state lasts across lines but must not pass from one leaf to the next, where half a
    // base64 group or an old "begin" would spoil the new part.
    base64_ = Base64Decoder{};
    uuBegun_ = uuEnded_ = false;
    inLeaf_ = true;
    mode_ = Mode::kBody;
    sink_.BeginPart(info);
}

void MessageParser::Emit(std::string_view bytes) {
    if (!bytes.empty())
        sink_.PartBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void MessageParser::BodyLine(std::string_view line, std::string_view end, bool whole) {
    switch (encoding_) {
    case Encoding::kIdentity:
        // The line end before a boundary belongs to the boundary, so each
        // line end goes out only when the next line is known to be data.
        Emit(pendingEnd_);
        Emit(line);
        // For the lines "a" and "b" before a boundary the sink gets "a", the line end and "b"; the
        // last line end is dropped by EndLeaf. A piece of a long line has an empty `end`, so the
        // next piece follows it directly.
        pendingEnd_ = end;
        break;
    case Encoding::kQuotedPrintable: {
        Emit(pendingEnd_);
        pendingEnd_.clear();
        std::string_view l = line;
        // Blanks before a line end are not data in quoted-printable, and neither is a soft break's
        // "=". Both can be judged only where the line really ends; in a piece of a longer line the
        // blanks may be followed by more text.
        const bool ended = !end.empty();
        if (ended)
            while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
        bool soft = false;
        if (ended && !l.empty() && l.back() == '=') {
            soft = true;
            l.remove_suffix(1);
        }
        std::size_t o = 0;
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (o == out_.size()) {
                Emit({reinterpret_cast<const char*>(out_.data()), o});
                o = 0;
            }
            if (l[i] == '=' && i + 2 < l.size() + 0 && HexDigitValue(l[i + 1]) >= 0 &&
                HexDigitValue(l[i + 2]) >= 0) {
                out_[o++] = std::uint8_t(HexDigitValue(l[i + 1]) * 16 + HexDigitValue(l[i + 2]));
                i += 2;
            } else {
                out_[o++] = std::uint8_t(l[i]);
            }
        }
        Emit({reinterpret_cast<const char*>(out_.data()), o});
        // A soft break leaves pendingEnd_ empty, so "foo=" and "bar" on the next line come out as
        // "foobar".
        if (!soft) pendingEnd_ = end;
        break;
    }
    case Encoding::kBase64: {
        std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(line.data()),
                                         line.size());
        // base64_ keeps an unfinished group between calls, so groups may be split across lines.
        // Once endSeen is set, the rest of the part is ignored.
        while (!in.empty() && !base64_.endSeen) {
            const Base64Step r = DecodeBase64Chars(base64_, in, out_);
            Emit({reinterpret_cast<const char*>(out_.data()), r.produced});
            // Without this, a call that neither takes nor gives anything would repeat forever on
            // the same input.
            if (r.consumed == 0 && r.produced == 0) break;
            in = in.subspan(std::min(r.consumed, in.size()));
        }
        break;
    }
    case Encoding::kUuencode: {
        if (!whole) break;  // no line of uuencoding is this long
        if (!uuBegun_) {
            // Text before the "begin" line is skipped. The mode and name on that line are not
            // used; the part's name comes from its headers.
            if (line.substr(0, 6) == "begin ") uuBegun_ = true;
            break;
        }
        if (uuEnded_) break;
        // Tested before the length is read, since "e" would otherwise be taken as the count of a
        // data line.
        if (Trim(line) == "end") {
            uuEnded_ = true;
            break;
        }
        if (line.empty()) break;
        // The first character gives the number of decoded bytes: "M" is 77 - 32 = 45. The mask
        // turns "`" (96 - 32 = 64) into 0, the same as a space. At most 63 bytes result, well
        // within out_.
        const std::size_t count = std::size_t((std::uint8_t(line[0]) - 32) & 63);
        std::size_t o = 0;
        auto value = [&](std::size_t at) -> unsigned {
            // Characters missing at the end count as zero, which is also the value of a space, so
            // lines whose trailing spaces were stripped still decode.
            return at < line.size() ? unsigned((std::uint8_t(line[at]) - 32) & 63) : 0u;
        };
        for (std::size_t at = 1; o < count && o + 3 <= out_.size(); at += 4) {
            // Four 6-bit values make three bytes. In "#0V%T" the count is 3 and the values are 16,
            // 54, 5 and 52, which give 67, 97 and 116, or "Cat".
            const unsigned a = value(at), b = value(at + 1), c = value(at + 2), d = value(at + 3);
            const std::uint8_t bytes[3] = {std::uint8_t((a << 2) | (b >> 4)),
                                           std::uint8_t((b << 4) | (c >> 2)),
                                           std::uint8_t((c << 6) | d)};
            // The last group may hold padding, so copying stops at the count.
            for (int k = 0; k < 3 && o < count; ++k) out_[o++] = bytes[k];
        }
        Emit({reinterpret_cast<const char*>(out_.data()), o});
        break;
    }
    }
}

// The caller says whether the part was closed properly; the decoder state can add damage but never
// takes it away. Does nothing when no leaf is open, so each BeginPart gets one EndPart.
void MessageParser::EndLeaf(bool damaged) {
    if (!inLeaf_) return;
    inLeaf_ = false;
    // A base64 stream stopping inside a group lost its last bytes; a
    // uuencoded one that began and never reached its "end" was cut short.
    if (encoding_ == Encoding::kBase64 && base64_.groupPos != 0 && !base64_.endSeen) damaged = true;
    if (encoding_ == Encoding::kUuencode && uuBegun_ && !uuEnded_) damaged = true;
    pendingEnd_.clear();
    mode_ = Mode::kSkip;
    sink_.EndPart(damaged);
}

void MessageParser::Finish() {
    // A last line without a line end is still a line: a closing boundary at the very end of the
    // file has to be recognized before the state is judged below.
    if (!line_.empty()) {
        const std::string last = std::move(line_);
        line_.clear();
        TakeLine(last, {}, !lineContinues);
        lineContinues = false;
    }
    if (inLeaf_) {
        // A message of one part ends with the file, its last line end
        // included; inside a multipart, a part needs the boundary that
        // ends it.
        if (levels_.empty()) Emit(pendingEnd_);
        EndLeaf(!levels_.empty());
    } else if (mode_ == Mode::kHeaders) {
        // A header block that never ended; after a boundary with nothing
        // following, a missing closing boundary is tolerated.
        if (sawHeaderLine_ || !fields_.empty() || (levels_.empty() && leaves_ == 0))
            sink_.MessageDamaged();
    } else if (!levels_.empty() && !levels_.back().opened) {
        // A multipart whose first boundary never came.
        sink_.MessageDamaged();
    }
    // Multiparts still open are removed here, so the sink hears of the end of every appledouble
    // group. The mode then drops anything fed later; a parser serves one message.
    PopTo(0);
    mode_ = Mode::kSkip;
}

}  // namespace oxt::mail
