// The engine layer of the mail message reader: the parts of a message
// written into the destination folder, each through its own OutputFile.
//
//  - An attachment (a part with a file name, a part marked as attachment, or
//    any part that is not text) is written under its cleaned name; a part
//    without a name is "part-N" with an extension from its type.
//  - The first text part without a name is the message's text: it is kept
//    as "message.txt" (or ".html") only when the message has nothing else.
//  - application/mac-binhex40 parts are decoded as BinHex files are: the
//    data fork under the name the BinHex header gives.
//  - application/applefile parts (AppleSingle, or the header half of a
//    multipart/appledouble) are held in a scratch file beside the output
//    until the data fork is known; the item is then written plain or as
//    MacBinary, as the createMacBinary option says.
//  - A written StuffIt archive is expanded one level further, as the
//    single-stream decoder's "mime.out" is.
#include "macenc/mime_message.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/driver.h"
#include "engine/dry_run.h"
#include "engine/files.h"
#include "engine/host.h"
#include "engine/identify.h"
#include "engine/messages.h"
#include "engine/names.h"
#include "engine/other_program.h"
#include "engine/output.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "macenc/binhex.h"
#include "macenc/item_output.h"
#include "macenc/macbinary.h"

namespace oxt {

namespace {

using mail::PartInfo;

constexpr std::size_t kHeadBytes = 512;        // kept of each item to identify it
constexpr std::size_t kMaxNameBytes = 200;     // of a name taken from a part
constexpr std::size_t kCopyChunk = 65536;

// A few common types and the extensions of their unnamed parts.
struct TypeExtension {
    const char* type;
    const char* extension;
};
constexpr TypeExtension kTypeExtensions[] = {
    {"text/plain", "txt"},          {"text/html", "html"},        {"text/enriched", "txt"},
    {"text/rtf", "rtf"},            {"application/rtf", "rtf"},   {"application/pdf", "pdf"},
    {"application/zip", "zip"},     {"application/gzip", "gz"},   {"application/x-gzip", "gz"},
    {"application/x-stuffit", "sit"}, {"application/mac-binhex40", "hqx"},
    {"application/macbinary", "bin"}, {"application/x-macbinary", "bin"},
    {"image/jpeg", "jpg"},          {"image/png", "png"},         {"image/gif", "gif"},
    {"image/tiff", "tif"},          {"audio/mpeg", "mp3"},        {"message/rfc822", "eml"},
    {"application/postscript", "ps"}, {"application/msword", "doc"},
};

std::string UnnamedPartName(int index, std::string_view type) {
    std::string name = "part-" + std::to_string(index);
    for (const auto& row : kTypeExtensions)
        if (type == row.type) return name + "." + row.extension;
    return name;
}

// Cuts a name to kMaxNameBytes at a character boundary, keeping a short
// extension.
std::string FitName(std::string name) {
    if (name.size() <= kMaxNameBytes) return name;
    std::string ext(ExtensionOf(name));
    if (ext.size() > 16) ext.clear();
    std::size_t keep = kMaxNameBytes - ext.size();
    while (keep > 0 && (std::uint8_t(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + ext;
}

// A name from a part header as a file name in the destination: the same
// rules as every archive name (no "..", no folder, no character a name
// cannot hold); of a path only the last component is kept. Empty when
// nothing is left.
std::string CleanPartName(std::string_view utf8) {
    std::string path = ContainedRelativePath(utf8);
    if (const std::size_t slash = path.rfind('/'); slash != std::string::npos)
        path.erase(0, slash + 1);
    return FitName(std::move(path));
}

// A UTF-8 name as Mac Roman for a MacBinary header: ASCII as it is, anything
// else "_".
std::string AsciiMacName(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const std::uint8_t c = std::uint8_t(utf8[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c & 0xC0) != 0x80) {
            out += '_';
        }
    }
    return out;
}

void WriteAll(FileHandle handle, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (int rc = WriteForkData(handle, bytes.size(), bytes.data()); rc != 0) FailWrite(rc);
}

// Reads exactly `count` bytes at `offset`; false when the file has fewer.
bool ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count) {
    if (SeekFile(handle, 0, offset) != 0) return false;
    std::int64_t n = std::int64_t(count);
    return ReadBytes(handle, n, buffer) == 0 && n == std::int64_t(count);
}

// AppleSingle and AppleDouble: magic, version, 16 filler bytes, the entry
// count, then 12-byte entries (id, offset, length).
constexpr std::uint32_t kAppleSingleMagic = 0x00051600;
constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
constexpr std::size_t kAppleHeader = 26;
constexpr std::size_t kAppleEntry = 12;
constexpr std::uint16_t kMaxAppleEntries = 64;
namespace entry {
constexpr std::uint32_t kData = 1;
constexpr std::uint32_t kResource = 2;
constexpr std::uint32_t kRealName = 3;
constexpr std::uint32_t kFinderInfo = 9;
}  // namespace entry

struct AppleFile {
    bool single = false;
    std::int64_t dataOffset = 0, dataLength = 0;
    std::int64_t rsrcOffset = 0, rsrcLength = 0;
    std::string macName;  // Mac Roman, from the real name entry
    OSType type = 0, creator = 0;
    std::uint16_t finderFlags = 0;
};

// Reads the header of an AppleSingle or AppleDouble file of `length` bytes;
// false when it is none or an entry lies outside it.
bool ReadAppleFile(FileHandle handle, std::int64_t length, AppleFile& a) {
    std::uint8_t h[kAppleHeader];
    if (length < std::int64_t(kAppleHeader) || !ReadAt(handle, 0, h, sizeof h)) return false;
    const std::uint32_t magic = ReadBE32(h);
    if (magic != kAppleSingleMagic && magic != kAppleDoubleMagic) return false;
    a.single = magic == kAppleSingleMagic;
    const std::uint16_t count = ReadBE16(h + 24);
    if (count > kMaxAppleEntries) return false;
    std::vector<std::uint8_t> entries(std::size_t(count) * kAppleEntry);
    if (count && !ReadAt(handle, std::int64_t(kAppleHeader), entries.data(), entries.size()))
        return false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* e = entries.data() + k * kAppleEntry;
        const std::uint32_t id = ReadBE32(e);
        const std::int64_t offset = ReadBE32(e + 4), len = ReadBE32(e + 8);
        if (offset + len > length) return false;
        switch (id) {
        case entry::kData:
            a.dataOffset = offset;
            a.dataLength = len;
            break;
        case entry::kResource:
            a.rsrcOffset = offset;
            a.rsrcLength = len;
            break;
        case entry::kRealName: {
            std::string name(std::size_t(std::min<std::int64_t>(len, 255)), '\0');
            if (!name.empty() && !ReadAt(handle, offset, name.data(), name.size())) return false;
            a.macName = std::move(name);
            break;
        }
        case entry::kFinderInfo:
            if (len >= 10) {
                std::uint8_t f[10];
                if (!ReadAt(handle, offset, f, sizeof f)) return false;
                a.type = ReadBE32(f);
                a.creator = ReadBE32(f + 4);
                a.finderFlags = ReadBE16(f + 8);
            }
            break;
        default: break;
        }
    }
    return true;
}

// A file beside the output that holds a part until its item is written; it
// goes whatever happens.
struct Scratch {
    OutputFile file;
    std::int64_t length = 0;
    void Create(const FileSpec& destination) {
        FileSpec spec = destination;
        spec.path = JoinPath(destination.path, ".mime-part.tmp");
        dry::KeepBytesOfNextFile();  // read back when its item is written
        if (int rc = file.Create(spec); rc != 0) throw ExpandFailure{msg::kExpandError, rc};
        length = 0;
    }
    void Write(std::span<const std::uint8_t> bytes) {
        WriteAll(file.Handle(), bytes);
        length += std::int64_t(bytes.size());
    }
};

// The BinHex stream of a part, through the BinHex decoder's core: the
// header, then the data fork with its CRC; the resource fork is not written,
// as with a BinHex file.
struct BinHexPart {
    enum class Phase : std::uint8_t { kSeekColon, kHeader, kData, kCrc, kDone, kBad };
    Phase phase = Phase::kSeekColon;
    bool lineStart = true;
    BinHexDecoder core;
    std::vector<std::uint8_t> header;
    std::uint8_t crcBytes[2] = {};
    std::size_t crcHave = 0;
    std::uint16_t crc = 0;
    std::string macName;
    OSType type = 0, creator = 0;
    std::int64_t dataLength = 0, written = 0;
};

}  // namespace

class MessageWriter final : public mail::PartSink {
public:
    MessageWriter(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx)
        : input_(input), destination_(destination), ctx_(ctx), decoded_(8192) {}
    // Text conversion, on for a Macintosh text item, never outlives it.
    ~MessageWriter() { TextConversion(false); }

    void BeginPart(const PartInfo& part) override;
    void PartBytes(std::span<const std::uint8_t> bytes) override;
    void EndPart(bool damaged) override;
    void EndAppleDouble(int group) override;
    void MessageDamaged() override { Damage(input_.path); }

    // Keeps or removes the message text, expands the archives written; the
    // handler's result.
    int Finish();

private:
    enum class Kind : std::uint8_t { kIgnore, kFile, kText, kBinHex, kAppleFile, kAppleData };

    void Damage(const std::string& name, int id = msg::kDamaged);
    // Line-end conversion for the item being written: only Macintosh items
    // (BinHex and AppleDouble ones) are converted, as their own formats'
    // files are; the parts of the mail are in this system's form already.
    void TextConversion(bool on) {
        if (on || (ctx_.itemFlags & item::kConvertText)) SetTextConversion(ctx_, on);
    }
    void Keep(OutputFile& file, const std::string& name, OSType type, OSType creator);
    void StartFile(OutputFile& file, const std::string& name);
    void BinHexBytes(std::span<const std::uint8_t> bytes);
    void BinHexDecoded(std::span<const std::uint8_t> bytes);
    void EndBinHex(bool damaged);
    void WriteAppleItem(const std::string& partName, Scratch* dataSource);

    const FileSpec& input_;
    const FileSpec& destination_;
    ExpansionContext& ctx_;

    Kind kind_ = Kind::kIgnore;
    std::string name_;       // the current part's file name
    OutputFile file_;        // the current attachment
    std::vector<std::uint8_t> head_;

    OutputFile text_;        // the message's text, until the end tells
    bool haveText_ = false;

    std::unique_ptr<BinHexPart> binhex_;
    std::vector<std::uint8_t> decoded_;

    // multipart/appledouble: the header half waiting for its data.
    Scratch appleHeader_;
    int appleGroup_ = 0;
    std::string appleName_;
    Scratch appleData_;

    int written_ = 0;
    bool damaged_ = false;
    struct Archive {
        FileSpec spec;
        FormatCode code;
    };
    std::vector<Archive> archives_;
};

void MessageWriter::Damage(const std::string& name, int id) {
    damaged_ = true;
    SetMessageParams(name);
    ShowAlert(IconId::Caution, id, 0);
}

void MessageWriter::StartFile(OutputFile& file, const std::string& name) {
    FileSpec spec = destination_;
    spec.path = JoinPath(destination_.path, name);
    // Testing or listing, a part's bytes are held: it may turn out to be an
    // archive that is read back.
    dry::KeepBytesOfNextFile();
    if (int rc = file.Create(spec); rc != 0) {
        SetMessageParams(name);
        throw ExpandFailure{msg::kExpandError, rc};
    }
    ProgressSetItem(std::string(LeafName(spec.path)));
    head_.clear();
}

void MessageWriter::Keep(OutputFile& file, const std::string& name, OSType type, OSType creator) {
    const FileSpec spec = file.Spec();
    std::int64_t length = 0;
    GetFileLength(file.Handle(), length);
    CheckInputWhole(ctx_);
    if (int rc = file.Keep(); rc != 0) FailWrite(rc);
    (void)name;
    ++written_;
    ctx_.outSpec = spec;
    const FormatCode code = IdentifyFormat(spec, type, creator, head_, length);
    if (code != 0 && fmt::Family(code) == fmt::kFamilyStuffIt &&
        (code & (fmt::kExpandHere | fmt::kOtherProgram)))
        archives_.push_back({spec, code});
}

void MessageWriter::BeginPart(const PartInfo& part) {
    const std::string cleaned = CleanPartName(part.fileName);
    const bool text = part.type.rfind("text/", 0) == 0;
    name_ = cleaned.empty() ? UnnamedPartName(part.index, part.type) : cleaned;

    if (part.type == "application/mac-binhex40") {
        kind_ = Kind::kBinHex;
        binhex_ = std::make_unique<BinHexPart>();
    } else if (part.type == "application/applefile") {
        kind_ = Kind::kAppleFile;
        // A header half whose data never came is written now, resource fork
        // only.
        if (appleGroup_ != 0) EndAppleDouble(appleGroup_);
        appleGroup_ = part.appleDouble;
        appleName_ = cleaned;
        appleHeader_.Create(destination_);
    } else if (part.appleDouble != 0 && part.appleDouble == appleGroup_) {
        kind_ = Kind::kAppleData;
        if (!cleaned.empty()) appleName_ = cleaned;
        appleData_.Create(destination_);
    } else if (!cleaned.empty() || part.attachment || !text) {
        kind_ = Kind::kFile;
        StartFile(file_, name_);
    } else if (!haveText_) {
        kind_ = Kind::kText;
        haveText_ = true;
        name_ = part.type == "text/html" ? "message.html" : "message.txt";
        StartFile(text_, name_);
    } else {
        kind_ = Kind::kIgnore;  // a further text, such as the other half of an alternative
    }
}

void MessageWriter::PartBytes(std::span<const std::uint8_t> bytes) {
    switch (kind_) {
    case Kind::kFile:
        if (head_.size() < kHeadBytes) {
            const std::size_t n = std::min(bytes.size(), kHeadBytes - head_.size());
            head_.insert(head_.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        }
        WriteAll(file_.Handle(), bytes);
        break;
    case Kind::kText: WriteAll(text_.Handle(), bytes); break;
    case Kind::kBinHex: BinHexBytes(bytes); break;
    case Kind::kAppleFile: appleHeader_.Write(bytes); break;
    case Kind::kAppleData: appleData_.Write(bytes); break;
    case Kind::kIgnore: break;
    }
}

void MessageWriter::EndPart(bool damaged) {
    const Kind kind = kind_;
    kind_ = Kind::kIgnore;
    switch (kind) {
    case Kind::kFile:
        if (damaged) {
            // What was decoded is not the file: it goes as a failed item does.
            file_.Discard();
            Damage(name_);
        } else {
            Keep(file_, name_, 0, 0);
        }
        break;
    case Kind::kText:
        if (damaged) {
            text_.Discard();
            Damage(name_);
        }
        break;
    case Kind::kBinHex: EndBinHex(damaged); break;
    case Kind::kAppleFile:
        if (damaged) {
            appleHeader_.file.Discard();
            appleGroup_ = 0;
            Damage(appleName_.empty() ? name_ : appleName_);
        } else if (appleGroup_ == 0) {
            // AppleSingle on its own: the data fork is in it.
            WriteAppleItem(name_, nullptr);
        }
        break;
    case Kind::kAppleData:
        if (damaged) {
            appleData_.file.Discard();
            appleHeader_.file.Discard();
            appleGroup_ = 0;
            Damage(name_);
        } else {
            WriteAppleItem(name_, &appleData_);
        }
        break;
    case Kind::kIgnore: break;
    }
}

void MessageWriter::EndAppleDouble(int group) {
    if (group == 0 || group != appleGroup_) return;
    if (appleHeader_.file.IsOpen()) WriteAppleItem(appleName_, nullptr);
    appleGroup_ = 0;
}

void MessageWriter::WriteAppleItem(const std::string& partName, Scratch* dataSource) {
    appleGroup_ = 0;
    AppleFile a;
    if (!appleHeader_.file.IsOpen() ||
        !ReadAppleFile(appleHeader_.file.Handle(), appleHeader_.length, a)) {
        appleHeader_.file.Discard();
        if (dataSource) dataSource->file.Discard();
        Damage(appleName_.empty() ? partName : appleName_);
        return;
    }
    // The data fork: the data half of the pair, or the AppleSingle's entry.
    FileHandle dataHandle = 0;
    std::int64_t dataOffset = 0, dataLength = 0;
    if (dataSource) {
        dataHandle = dataSource->file.Handle();
        dataLength = dataSource->length;
    } else if (a.single) {
        dataHandle = appleHeader_.file.Handle();
        dataOffset = a.dataOffset;
        dataLength = a.dataLength;
    }
    if (dataLength > 0xFFFFFFFFll) dataLength = 0xFFFFFFFFll;

    std::string name = CleanPartName(appleName_);
    if (name.empty() && !a.macName.empty()) name = CleanPartName(MacRomanToUtf8(a.macName));
    if (name.empty()) name = partName;
    const ExpandOptions& o = CurrentHost().options();
    const bool macBinary = o.createMacBinary == 1 || (o.createMacBinary == 2 && a.rsrcLength != 0);
    std::string fileName = name;
    if (macBinary) {
        fileName += kMacBinarySuffix;
    } else if (o.addExtension) {
        AddExtension(fileName, a.type, a.creator);
    }

    OutputFile out;
    StartFile(out, fileName);
    const FileHandle h = out.Handle();
    if (macBinary) {
        const std::string macName = a.macName.empty() ? AsciiMacName(name) : a.macName;
        if (int rc = WriteMacBinaryHeader(h, macName, a.type, a.creator, a.finderFlags, 0, 0,
                                          std::uint32_t(dataLength), std::uint32_t(a.rsrcLength),
                                          0, 0);
            rc != 0)
            FailWrite(rc);
    }
    std::vector<std::uint8_t> buffer(kCopyChunk);
    auto copy = [&](FileHandle from, std::int64_t offset, std::int64_t length, bool keepHead) {
        if (length <= 0) return;
        if (SeekFile(from, 0, offset) != 0) FailWrite(err::kFailed);
        while (length > 0) {
            std::int64_t n = std::min<std::int64_t>(length, std::int64_t(buffer.size()));
            const std::int64_t want = n;
            if (ReadBytes(from, n, buffer.data()) != 0 || n != want) FailWrite(err::kFailed);
            if (keepHead && head_.size() < kHeadBytes) {
                const std::size_t k = std::min(std::size_t(n), kHeadBytes - head_.size());
                head_.insert(head_.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(k));
            }
            WriteAll(h, {buffer.data(), std::size_t(n)});
            length -= n;
        }
    };
    if (macBinary) {
        if (SeekFile(h, 0, kMacBinaryHeaderSize) != 0) FailWrite(err::kFailed);
        copy(dataHandle, dataOffset, dataLength, false);
        if (SeekFile(h, 0, MacBinaryResourceOffset(dataLength)) != 0) FailWrite(err::kFailed);
        copy(appleHeader_.file.Handle(), a.rsrcOffset, a.rsrcLength, false);
        if (SetFileLength(h, MacBinaryFileLength(dataLength, a.rsrcLength)) != 0)
            FailWrite(err::kFailed);
    } else {
        if (o.convertText && IsTextItem(fileName, a.type, {}, 1) == 1) TextConversion(true);
        copy(dataHandle, dataOffset, dataLength, true);
        TextConversion(false);
    }
    appleHeader_.file.Discard();
    if (dataSource) dataSource->file.Discard();
    // A MacBinary item stays as it is; a plain data fork may be an archive.
    if (macBinary) head_.clear();
    Keep(out, fileName, a.type, a.creator);
}

void MessageWriter::BinHexBytes(std::span<const std::uint8_t> bytes) {
    BinHexPart& b = *binhex_;
    std::size_t i = 0;
    if (b.phase == BinHexPart::Phase::kSeekColon) {
        // The stream opens with a colon at the start of a line; the text
        // before it is the usual notice.
        for (; i < bytes.size(); ++i) {
            const std::uint8_t c = bytes[i];
            if (c == ':' && b.lineStart) {
                ++i;
                b.phase = BinHexPart::Phase::kHeader;
                break;
            }
            b.lineStart = c == '\n' || c == '\r';
        }
    }
    while (i < bytes.size() && !b.core.endSeen && b.phase != BinHexPart::Phase::kDone &&
           b.phase != BinHexPart::Phase::kBad && b.phase != BinHexPart::Phase::kSeekColon) {
        const BinHexStep r = DecodeBinHexChars(b.core, bytes.subspan(i), decoded_);
        i += r.consumed;
        BinHexDecoded({decoded_.data(), r.produced});
        if (r.consumed == 0 && r.produced == 0) break;
    }
}

void MessageWriter::BinHexDecoded(std::span<const std::uint8_t> bytes) {
    BinHexPart& b = *binhex_;
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (b.phase) {
        case BinHexPart::Phase::kHeader: {
            // Name length n (1 to 63), name, version, type, creator, flags,
            // the fork lengths and the CRC of the n + 20 bytes before it.
            b.header.push_back(bytes[i++]);
            const std::size_t n = b.header[0];
            if (n < 1 || n > 63) {
                b.phase = BinHexPart::Phase::kBad;
                return;
            }
            if (b.header.size() < n + 22) break;
            const std::uint8_t* f = b.header.data() + 1 + n + 1;
            if (UpdateCrc16Xmodem({b.header.data(), n + 20}, 0) != ReadBE16(f + 18)) {
                b.phase = BinHexPart::Phase::kBad;
                return;
            }
            b.macName.assign(reinterpret_cast<const char*>(b.header.data() + 1), n);
            b.type = ReadBE32(f);
            b.creator = ReadBE32(f + 4);
            b.dataLength = ReadBE32(f + 10);
            name_ = macenc::ItemFileName(b.macName, b.type, b.creator);
            if (b.dataLength == 0) {
                b.phase = BinHexPart::Phase::kCrc;
                break;
            }
            StartFile(file_, name_);
            if (CurrentHost().options().convertText && IsTextItem(name_, b.type, {}, 1) == 1)
                TextConversion(true);
            b.phase = BinHexPart::Phase::kData;
            break;
        }
        case BinHexPart::Phase::kData: {
            const std::size_t n = std::size_t(
                std::min<std::int64_t>(std::int64_t(bytes.size() - i), b.dataLength - b.written));
            const std::span<const std::uint8_t> chunk = bytes.subspan(i, n);
            if (head_.size() < kHeadBytes) {
                const std::size_t k = std::min(n, kHeadBytes - head_.size());
                head_.insert(head_.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(k));
            }
            WriteAll(file_.Handle(), chunk);
            b.crc = UpdateCrc16Xmodem(chunk, b.crc);
            b.written += std::int64_t(n);
            i += n;
            if (b.written >= b.dataLength) b.phase = BinHexPart::Phase::kCrc;
            break;
        }
        case BinHexPart::Phase::kCrc:
            b.crcBytes[b.crcHave++] = bytes[i++];
            if (b.crcHave == 2) b.phase = BinHexPart::Phase::kDone;
            break;
        default: return;  // the resource fork and what follows are not read
        }
    }
}

void MessageWriter::EndBinHex(bool damaged) {
    BinHexPart& b = *binhex_;
    TextConversion(false);
    if (b.phase == BinHexPart::Phase::kDone && b.dataLength == 0) {
        Damage(name_, msg::kEmptyDataFork);
    } else if (b.phase != BinHexPart::Phase::kDone) {
        // Cut short, or no BinHex at all: nothing of it is kept.
        file_.Discard();
        Damage(name_);
    } else {
        if (ReadBE16(b.crcBytes) != b.crc) {
            // Kept, and told, as a BinHex file's damaged data fork is.
            Damage(name_, msg::kDataForkDamaged);
        }
        Keep(file_, name_, b.type, b.creator);
    }
    (void)damaged;  // the BinHex CRCs tell better than the part's end
    binhex_.reset();
}

int MessageWriter::Finish() {
    CheckInputWhole(ctx_);
    if (text_.IsOpen()) {
        if (written_ == 0) {
            if (int rc = text_.Keep(); rc != 0) FailWrite(rc);
            ++written_;
        } else {
            text_.Discard();
        }
    }
    if (appleGroup_ != 0) EndAppleDouble(appleGroup_);
    if (written_ == 0 && !damaged_) MessageDamaged();

    // One level more: each StuffIt archive written is expanded in turn.
    int result = 0;
    for (const Archive& a : archives_) {
        const int rc = ExpandDecodedArchive(a.spec, a.code, ctx_);
        if (rc != 0 && result == 0) result = rc;
    }
    if (damaged_) return -1;
    return result;
}

int ExpandMimeMessage(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx) {
    ctx.outSpec = destination;
    MessageWriter writer(input, destination, ctx);
    mail::MessageParser parser(writer);
    for (;;) {
        if (ctx.inPos < ctx.inEnd) {
            const std::size_t n = ctx.inEnd - ctx.inPos;
            parser.Feed({ctx.inBuffer + ctx.inPos, n});
            ctx.inPos = ctx.inEnd;
            ctx.inConsumed += std::int64_t(n);
        }
        if (ctx.inConsumed >= ctx.inLength) break;
        const int rc = RefillInput(ctx);
        if (rc == err::kEndOfFile && ctx.inPos >= ctx.inEnd) break;
    }
    parser.Finish();
    return writer.Finish();
}

}  // namespace oxt
