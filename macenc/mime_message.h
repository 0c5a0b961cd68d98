// MIME files that are saved mail messages: the header block, the parts of
// multipart bodies and their transfer encodings, read as a stream.
//
// The reader is two layers. MessageParser works on bytes alone: it is fed
// the file in pieces of any size, keeps no more than one bounded line and one
// bounded header block, and tells a PartSink where each leaf part begins,
// what its decoded bytes are and how it ended. ExpandMimeMessage drives it
// through the engine's input buffer and writes the parts into the
// destination folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "engine/types.h"
#include "macenc/mime.h"

namespace oxt {

namespace mail {

// Bounds of the reader.
constexpr std::size_t kMaxLine = 4096;          // longer lines go on in pieces
constexpr std::size_t kMaxHeaderBytes = 65536;  // header text kept per block
constexpr std::size_t kMaxFields = 256;         // header fields kept per block
constexpr int kMaxDepth = 8;                    // nested multiparts
constexpr std::size_t kMaxBoundary = 200;       // RFC 2046 allows 70
constexpr int kMaxMessages = 64;                // message/rfc822 parts entered

// True when the bytes begin with a mail header block: header fields (with
// their folded continuation lines) up to an empty line or the end of the
// bytes, a Content-Type or MIME-Version field among them.
bool LooksLikeMessage(std::span<const std::uint8_t> head);

// A Content-Type or Content-Disposition value: the lower-cased value before
// the first ";" and its parameters, names lower-cased, RFC 2231 sections
// joined and their charsets converted to UTF-8.
struct ContentField {
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;
    // The parameter's value, or empty.
    std::string Param(std::string_view name) const;
    bool HasParam(std::string_view name) const;
};
ContentField ParseContentField(std::string_view text);

// Text in a named character set as UTF-8: UTF-8 and US-ASCII as they are,
// ISO-8859-1 (and its Windows variant), Mac Roman; bytes of an unknown set
// stay when they are UTF-8 already, else are read as ISO-8859-1.
std::string CharsetToUtf8(std::string_view charset, std::string_view bytes);

// RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") decoded
// to UTF-8; the white space between two adjacent encoded words goes.
std::string DecodeEncodedWords(std::string_view text);

enum class Encoding : std::uint8_t { kIdentity, kBase64, kQuotedPrintable, kUuencode };

// What a leaf part's header says.
struct PartInfo {
    std::string type = "text/plain";  // lower-cased type/subtype
    std::string fileName;             // UTF-8, as the header gives it
    bool attachment = false;          // Content-Disposition: attachment
    Encoding encoding = Encoding::kIdentity;
    int index = 0;                    // 1 for the first leaf of the message, 2 ...
    int appleDouble = 0;              // the multipart/appledouble holding it, or 0
};

// Receives the leaf parts in order. A part's bytes come between its
// BeginPart and its EndPart, decoded, in pieces of any size.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual void BeginPart(const PartInfo& part) = 0;
    virtual void PartBytes(std::span<const std::uint8_t> bytes) = 0;
    // `damaged`: the part was cut short (no boundary closed it, or its
    // encoding stopped inside a group).
    virtual void EndPart(bool damaged) = 0;
    // A multipart/appledouble (numbered as in PartInfo::appleDouble) ended.
    virtual void EndAppleDouble(int group) { (void)group; }
    // Damage that no part owns: a header block cut short, a multipart whose
    // first boundary never came, nesting beyond kMaxDepth.
    virtual void MessageDamaged() = 0;
};

class MessageParser {
public:
    explicit MessageParser(PartSink& sink);
    void Feed(std::span<const std::uint8_t> bytes);
    // The end of the message.
    void Finish();

private:
    enum class Mode : std::uint8_t { kHeaders, kBody, kSkip };
    struct Level {
        std::string boundary;
        bool appleDouble = false;
        int group = 0;
        bool digest = false;
        bool opened = false;  // its first boundary was met
    };

    void TakeLine(std::string_view line, std::string_view end, bool whole);
    bool BoundaryLine(std::string_view line);
    void HeaderLine(std::string_view line, std::string_view end, bool whole);
    void EndHeaders();
    // `whole`: the line came in one piece (see kMaxLine).
    void BodyLine(std::string_view line, std::string_view end, bool whole);
    void Emit(std::string_view bytes);
    void EndLeaf(bool damaged);
    void PopTo(std::size_t levels);

    PartSink& sink_;
    std::string line_;         // the bytes of the line not yet ended
    bool lineContinues = false;  // line_ goes on a line taken in pieces already
    Mode mode_ = Mode::kHeaders;
    bool inLeaf_ = false;
    std::vector<Level> levels_;
    int messages_ = 0;         // message/rfc822 parts entered
    int leaves_ = 0;
    int groups_ = 0;
    bool digestPart_ = false;  // the headers read are those of a digest's part

    // The header block being read.
    std::vector<std::pair<std::string, std::string>> fields_;
    std::size_t headerBytes_ = 0;
    bool sawHeaderLine_ = false;

    // The leaf being decoded.
    Encoding encoding_ = Encoding::kIdentity;
    std::string pendingEnd_;   // the line end before the next body line
    Base64Decoder base64_;
    bool uuBegun_ = false;
    bool uuEnded_ = false;
    std::vector<std::uint8_t> out_;
};

}  // namespace mail

// Expands a ".mim" file whose first bytes LooksLikeMessage accepted; the
// input buffer holds them. 0 when every part came out whole.
int ExpandMimeMessage(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx);

}  // namespace oxt
