// Zip archives and gzip files, walked from the first byte.
//
// A Zip archive is read as the sequence of its local headers, each followed
// by the entry's data: the compressed size in the header leads to the next
// header. Entries whose sizes follow the data (general purpose bit 3, as
// streaming writers make them) are inflated to the end of their deflate
// stream, which tells where the data descriptor stands; other such entries
// take their sizes from the central directory. A gzip file is read as a
// sequence of members, each header, deflate data and 8-byte trailer.
#include "crc/crc.h"
#include "zip/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "engine/bytes.h"
#include "engine/host.h"
#include "engine/job.h"
#include "engine/messages.h"
#include "engine/names.h"
#include "engine/output.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "zip/inflate.h"

namespace oxt {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kMaxCommentLength = 65535;
constexpr std::size_t kHeaderWindow = 1024;  // one read covers the header and its name
constexpr std::size_t kMaxStoredNameLength = 512;
constexpr std::size_t kMaxGzipName = 1024;   // name bytes kept before the cut to a file name
constexpr std::size_t kWindowSize = kInflateMinWindow;  // the inflater's window, also the copy buffer

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64CountMarker = 0xFFFF;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

constexpr std::uint8_t kGzipMagic0 = 0x1F, kGzipMagic1 = 0x8B, kGzipDeflate = 8;
constexpr std::uint8_t kGzipHeaderCrc = 0x02;
constexpr std::uint8_t kGzipExtra = 0x04;
constexpr std::uint8_t kGzipName = 0x08;
constexpr std::uint8_t kGzipComment = 0x10;

// No size read from a header may push an offset past this, so that offset
// sums cannot overflow.
constexpr std::int64_t kMaxSize = std::int64_t(1) << 56;

// Reads up to `capacity` bytes at `offset`; `got` tells how many arrived.
int ReadAt(FileHandle handle, std::int64_t offset, std::uint8_t* to, std::size_t capacity,
           std::size_t& got) {
    got = 0;
    if (int r = SeekFile(handle, 0, offset)) return r;
    std::int64_t count = std::int64_t(capacity);
    const int r = ReadBytes(handle, count, to);
    if (r == -1) return r;
    got = std::size_t(std::max<std::int64_t>(count, 0));
    return 0;
}

bool IsHeaderSignature(std::uint32_t sig) {
    return sig == kLocalHeaderSignature || sig == kCentralHeaderSignature;
}

// A read of the archive that failed: told with the system's reason, and the
// expansion ends.
[[noreturn]] void FailRead(const ZipArchive& archive, int error) {
    if (error == 0) error = EIO;
    SetMessageParams(archive.inputPath, std::strerror(error));
    throw ExpandFailure{msg::kReadError, ResultFromErrno(error)};
}

// --- Names -------------------------------------------------------------------

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = std::uint8_t(ch);
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Cuts each level of a '/'-separated path to a file name's length, never
// inside a UTF-8 sequence.
std::string CutLevels(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view level = path.substr(start, end - start);
        if (level.size() > kMaxNameBytes) {
            std::size_t cut = kMaxNameBytes;
            while (cut > 0 && (std::uint8_t(level[cut]) & 0xC0) == 0x80) --cut;
            level = level.substr(0, cut);
        }
        if (!out.empty()) out += '/';
        out += level;
        start = end + 1;
    }
    return out;
}

// --- Output files ------------------------------------------------------------


// --- Data descriptors --------------------------------------------------------

// Reads the data descriptor after an entry's data: signature or not, 32-bit
// or ZIP64 sizes. The form whose sizes agree with what the data really
// occupied and gave wins; `length` receives the descriptor's size. When no
// form agrees, the CRC-32 is taken from where the form the signature
// suggests keeps it, and the CRC check decides.
void ReadDataDescriptor(FileHandle handle, std::int64_t at, std::int64_t compressed,
                        std::int64_t uncompressed, bool zip64, std::uint32_t& crc,
                        std::int64_t& length) {
    std::uint8_t d[24] = {};
    std::size_t got = 0;
    ReadAt(handle, at, d, sizeof d, got);
    const bool signature = got >= 4 && ReadLE32(d) == kDescriptorSignature;
    const auto c32 = std::uint32_t(compressed), u32 = std::uint32_t(uncompressed);
    const auto c64 = std::uint64_t(compressed), u64 = std::uint64_t(uncompressed);
    struct Form {
        std::size_t crcAt;
        std::size_t size;
        bool wide;
    };
    // With a signature the CRC follows it; without, the descriptor starts with it.
    const Form withSig32{4, 16, false}, withSig64{4, 24, true};
    const Form bare32{0, 12, false}, bare64{0, 20, true};
    const Form order[] = {zip64 ? withSig64 : withSig32, zip64 ? withSig32 : withSig64,
                          zip64 ? bare64 : bare32, zip64 ? bare32 : bare64};
    for (const Form& f : order) {
        if (f.crcAt == 4 && !signature) continue;
        if (got < f.size) continue;
        const std::uint8_t* sizes = d + f.crcAt + 4;
        const bool agree = f.wide ? ReadLE64(sizes) == c64 && ReadLE64(sizes + 8) == u64
                                  : ReadLE32(sizes) == c32 && ReadLE32(sizes + 4) == u32;
        if (!agree) continue;
        crc = ReadLE32(d + f.crcAt);
        length = std::int64_t(f.size);
        return;
    }
    const Form& guess = signature ? (zip64 ? withSig64 : withSig32) : (zip64 ? bare64 : bare32);
    crc = got >= guess.crcAt + 4 ? ReadLE32(d + guess.crcAt) : 0;
    length = std::int64_t(guess.size);
}

// --- gzip members ------------------------------------------------------------

// Sequential reading of a gzip header, which may run past one window.
class HeaderCursor {
public:
    HeaderCursor(FileHandle handle, std::int64_t offset) : handle_(handle), pos_(offset) {}
    bool Next(std::uint8_t& b) {
        if (at_ == fill_ && !Load()) return false;
        b = buf_[at_++];
        ++pos_;
        return true;
    }
    bool Skip(std::int64_t n) {
        std::uint8_t b;
        while (n-- > 0)
            if (!Next(b)) return false;
        return true;
    }
    std::int64_t position() const { return pos_; }
    // The errno of a read that failed; 0 when the bytes just ran out.
    int failure() const { return failure_; }

private:
    bool Load() {
        std::size_t got = 0;
        if (ReadAt(handle_, pos_, buf_, sizeof buf_, got) != 0) {
            failure_ = errno != 0 ? errno : EIO;
            return false;
        }
        if (got == 0) return false;
        fill_ = got;
        at_ = 0;
        return true;
    }
    FileHandle handle_;
    std::int64_t pos_;
    std::uint8_t buf_[kHeaderWindow];
    std::size_t fill_ = 0, at_ = 0;
    int failure_ = 0;
};

// A gzip member header: where its deflate data starts and the name it
// stores, if any.
struct GzipHeader {
    std::int64_t dataStart = 0;
    bool named = false;
    std::string name;  // the stored bytes, before any cut or conversion
    int readError = 0; // the errno of a read that failed
};

// The member header under the cursor, as ReadGzipHeader tells it.
int ParseGzipHeader(HeaderCursor& c, GzipHeader& header) {
    std::uint8_t fixed[10];
    for (std::size_t i = 0; i < sizeof fixed; ++i) {
        if (c.Next(fixed[i])) continue;
        return i < 3 ? zip_walk::kEnd : zip_walk::kDamaged;
    }
    if (fixed[0] != kGzipMagic0 || fixed[1] != kGzipMagic1 || fixed[2] != kGzipDeflate)
        return zip_walk::kEnd;
    const std::uint8_t flags = fixed[3];
    if (flags & kGzipExtra) {
        std::uint8_t lo, hi;
        if (!c.Next(lo) || !c.Next(hi) || !c.Skip(lo | (hi << 8))) return zip_walk::kDamaged;
    }
    header = GzipHeader{};
    if (flags & kGzipName) {
        header.named = true;
        for (std::uint8_t b;;) {
            if (!c.Next(b)) return zip_walk::kDamaged;
            if (b == 0) break;
            if (header.name.size() < kMaxGzipName) header.name += char(b);
        }
    }
    if (flags & kGzipComment) {
        for (std::uint8_t b;;) {
            if (!c.Next(b)) return zip_walk::kDamaged;
            if (b == 0) break;
        }
    }
    if ((flags & kGzipHeaderCrc) && !c.Skip(2)) return zip_walk::kDamaged;
    header.dataStart = c.position();
    return zip_walk::kEntry;
}

// Reads the member header at `offset`: kEntry, kEnd when no member starts
// there (the end of the file, or bytes after the last member that are none:
// zero padding, a line end, a signature), kDamaged for a header cut short,
// err::kFailed when a read failed.
int ReadGzipHeader(FileHandle handle, std::int64_t offset, GzipHeader& header) {
    HeaderCursor c(handle, offset);
    const int r = ParseGzipHeader(c, header);
    // A failed read is no damage: the caller tells it.
    if (c.failure() == 0) return r;
    header.readError = c.failure();
    return err::kFailed;
}

int ReadGzipMember(ZipArchive& archive, std::int64_t offset, ZipEntry& entry) {
    GzipHeader header;
    const int r = ReadGzipHeader(archive.handle, offset, header);
    // Identification checked the first member's magic and method.
    if (r != zip_walk::kEntry) return offset == 0 && r == zip_walk::kEnd ? zip_walk::kDamaged : r;

    // RFC 1952 stores names in ISO 8859-1; a name that is valid UTF-8 was
    // written by a system that names its files so.
    const std::string& stored = header.name;
    std::string name;
    if (!stored.empty())
        name = ContainedRelativePath(IsValidUtf8(stored) ? stored : Latin1ToUtf8(stored));
    if (name.empty()) name = SanitizeName(GzipNameFromFileName(LeafName(archive.inputPath)));

    entry = ZipEntry{};
    entry.name = CutLevels(name);
    entry.kind = zip_kind::kFile;
    entry.method = kMethodDeflated;
    entry.headerOffset = offset;
    entry.dataStart = header.dataStart;
    entry.compressedSize = std::max<std::int64_t>(archive.length - entry.dataStart, 0);
    entry.nextHeaderOffset = entry.dataStart + entry.compressedSize;
    return SeekFile(archive.handle, 0, entry.dataStart);
}

// --- Zip local headers -------------------------------------------------------

// The data of the first extra field block with `id`; false when there is
// none. A block that claims more bytes than remain ends the search.
bool FindExtraBlock(std::span<const std::uint8_t> extra, std::uint16_t id,
                    std::span<const std::uint8_t>& block) {
    std::size_t at = 0;
    while (extra.size() - at >= 4) {
        const std::uint16_t blockId = ReadLE16(extra.data() + at);
        const std::uint16_t size = ReadLE16(extra.data() + at + 2);
        at += 4;
        if (size > extra.size() - at) return false;
        if (blockId == id) {
            block = extra.subspan(at, size);
            return true;
        }
        at += size;
    }
    return false;
}

// Takes the next 8-byte value of a ZIP64 block for a field marked with all
// ones; the field keeps its value when the block has no more.
void TakeZip64Value(std::span<const std::uint8_t> block, std::size_t& at, std::uint64_t& field) {
    if (block.size() - at < 8) return;
    field = ReadLE64(block.data() + at);
    at += 8;
}

// Reads the ZIP64 sizes of a local header's extra field; the extra field is
// looked at only as far as the header window holds it. False for a size
// beyond what the reader takes, which no real archive holds.
bool ReadZip64Sizes(std::span<const std::uint8_t> extra, std::uint32_t compressed32,
                    std::uint32_t uncompressed32, ZipEntry& entry) {
    std::span<const std::uint8_t> block;
    if (!FindExtraBlock(extra, kZip64ExtraId, block)) return true;
    // The sizes that the header marks with all ones follow in order:
    // uncompressed size, then compressed size.
    entry.zip64 = true;
    std::uint64_t uncompressed = uncompressed32, compressed = compressed32;
    std::size_t at = 0;
    if (uncompressed32 == kZip64Marker) TakeZip64Value(block, at, uncompressed);
    if (compressed32 == kZip64Marker) TakeZip64Value(block, at, compressed);
    if (uncompressed > std::uint64_t(kMaxSize) || compressed > std::uint64_t(kMaxSize)) return false;
    entry.uncompressedSize = std::int64_t(uncompressed);
    entry.compressedSize = std::int64_t(compressed);
    return true;
}

// --- The end of the archive ----------------------------------------------------

// Reads `size` bytes at `at` whole; false when fewer arrived.
bool ReadWhole(FileHandle handle, std::int64_t at, std::uint8_t* to, std::size_t size) {
    std::size_t got = 0;
    return at >= 0 && ReadAt(handle, at, to, size, got) == 0 && got == size;
}

bool CentralHeaderAt(FileHandle handle, std::int64_t at) {
    std::uint8_t sig[4];
    return ReadWhole(handle, at, sig, sizeof sig) && ReadLE32(sig) == kCentralHeaderSignature;
}

// Takes the end of central directory record at `endAt` (and the ZIP64
// record that its locator points to when its fields are marked so) when the
// directory it describes stands where it says, or right before the record:
// the archive was then put behind other bytes, and every stored offset is
// shifted by as many.
bool TakeEndRecord(ZipArchive& archive, std::int64_t endAt, const std::uint8_t* end) {
    std::uint64_t count = ReadLE16(end + 10);
    std::uint64_t size = ReadLE32(end + 12);
    std::uint64_t offset = ReadLE32(end + 16);
    std::int64_t directoryEnd = endAt;
    if (count == kZip64CountMarker || size == kZip64Marker || offset == kZip64Marker) {
        std::uint8_t locator[kZip64LocatorSize], record[kZip64EndSize];
        const std::int64_t locatorAt = endAt - std::int64_t(kZip64LocatorSize);
        if (ReadWhole(archive.handle, locatorAt, locator, sizeof locator) &&
            ReadLE32(locator) == kZip64LocatorSignature) {
            const std::uint64_t recordAt = ReadLE64(locator + 8);
            if (locatorAt < std::int64_t(kZip64EndSize) ||
                recordAt > std::uint64_t(locatorAt) - kZip64EndSize ||
                !ReadWhole(archive.handle, std::int64_t(recordAt), record, sizeof record) ||
                ReadLE32(record) != kZip64EndSignature)
                return false;
            count = ReadLE64(record + 32);
            size = ReadLE64(record + 40);
            offset = ReadLE64(record + 48);
            directoryEnd = std::int64_t(recordAt);
        }
    }
    if (size > std::uint64_t(directoryEnd) || offset > std::uint64_t(kMaxSize)) return false;
    ZipDirectory& d = archive.directory;
    const std::int64_t before = directoryEnd - std::int64_t(size);
    std::int64_t start = std::int64_t(offset);
    if (count > 0 && !(std::uint64_t(start) <= std::uint64_t(before) &&
                       CentralHeaderAt(archive.handle, start))) {
        if (!CentralHeaderAt(archive.handle, before)) return false;
        start = before;
    }
    d.found = true;
    d.entryCount = count;
    d.offset = start;
    d.size = std::int64_t(size);
    d.shift = start - std::int64_t(offset);
    return true;
}

// Looks for the end of central directory record once: the last one in the
// final 64 KiB and 22 bytes whose comment fits the file.
void FindDirectory(ZipArchive& archive) {
    ZipDirectory& d = archive.directory;
    if (d.looked) return;
    d.looked = true;
    const std::int64_t span = std::min<std::int64_t>(archive.length, kEndRecordSize + kMaxCommentLength);
    if (span < std::int64_t(kEndRecordSize)) return;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(span));
    const std::int64_t tailAt = archive.length - span;
    if (!ReadWhole(archive.handle, tailAt, tail.data(), tail.size())) return;
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        const std::uint8_t* end = tail.data() + at;
        if (ReadLE32(end) != kEndSignature) continue;
        if (ReadLE16(end + 20) > tail.size() - kEndRecordSize - at) continue;
        if (TakeEndRecord(archive, tailAt + std::int64_t(at), end)) return;
    }
}

// Reads the central directory's headers once, as far as they are whole.
void ReadDirectoryRecords(ZipArchive& archive) {
    ZipDirectory& d = archive.directory;
    if (d.recordsRead) return;
    d.recordsRead = true;
    FindDirectory(archive);
    if (!d.found) return;
    HeaderCursor c(archive.handle, d.offset);
    const std::int64_t end = d.offset + d.size;
    std::vector<std::uint8_t> extra;
    std::vector<ZipDirectoryRecord> records;
    while (records.size() < d.entryCount && c.position() + std::int64_t(kCentralHeaderSize) <= end) {
        std::uint8_t h[kCentralHeaderSize];
        bool whole = true;
        for (std::uint8_t& b : h) whole = whole && c.Next(b);
        if (!whole || ReadLE32(h) != kCentralHeaderSignature) break;
        const std::uint16_t nameLength = ReadLE16(h + 28), extraLength = ReadLE16(h + 30),
                            commentLength = ReadLE16(h + 32);
        extra.resize(extraLength);
        if (!c.Skip(nameLength)) break;
        for (std::uint8_t& b : extra) whole = whole && c.Next(b);
        if (!whole || !c.Skip(commentLength)) break;
        ZipDirectoryRecord r;
        r.crc32 = ReadLE32(h + 16);
        r.compressedSize = ReadLE32(h + 20);
        r.uncompressedSize = ReadLE32(h + 24);
        std::uint64_t headerOffset = ReadLE32(h + 42);
        std::span<const std::uint8_t> block;
        if (FindExtraBlock(extra, kZip64ExtraId, block)) {
            // In order: uncompressed size, compressed size, header offset.
            std::size_t at = 0;
            if (r.uncompressedSize == kZip64Marker) TakeZip64Value(block, at, r.uncompressedSize);
            if (r.compressedSize == kZip64Marker) TakeZip64Value(block, at, r.compressedSize);
            if (headerOffset == kZip64Marker) TakeZip64Value(block, at, headerOffset);
        }
        if (headerOffset > std::uint64_t(kMaxSize)) continue;
        r.headerOffset = std::int64_t(headerOffset) + d.shift;
        records.push_back(r);
    }
    std::sort(records.begin(), records.end(),
              [](const ZipDirectoryRecord& a, const ZipDirectoryRecord& b) {
                  return a.headerOffset < b.headerOffset;
              });
    d.records = std::move(records);
}

// The central directory's header of the entry whose local header stands at
// `headerOffset`, or null.
const ZipDirectoryRecord* DirectoryRecordFor(ZipArchive& archive, std::int64_t headerOffset) {
    ReadDirectoryRecords(archive);
    const auto& records = archive.directory.records;
    auto it = std::lower_bound(
        records.begin(), records.end(), headerOffset,
        [](const ZipDirectoryRecord& r, std::int64_t at) { return r.headerOffset < at; });
    return it != records.end() && it->headerOffset == headerOffset ? &*it : nullptr;
}

// True when the walk has met as many local headers as the end of central
// directory record says the archive holds: what follows the last entry (an
// APK's signing block, say) is no entry.
bool EveryEntrySeen(ZipArchive& archive) {
    FindDirectory(archive);
    return archive.directory.found && std::uint64_t(archive.entriesWalked) >= archive.directory.entryCount;
}

// --- The walk --------------------------------------------------------------------

// A stored entry whose sizes follow its data and that the central directory
// does not describe cannot be walked over: nothing tells where its data
// ends. Only an empty one, its descriptor right after the header, can be
// taken.
bool IsEmptyDescriptorAt(FileHandle handle, std::int64_t at) {
    std::uint8_t d[20] = {};
    std::size_t got = 0;
    if (ReadAt(handle, at, d, sizeof d, got) != 0) return false;
    if (got >= 16 && ReadLE32(d) == kDescriptorSignature)
        return ReadLE32(d + 4) == 0 && ReadLE32(d + 8) == 0 && ReadLE32(d + 12) == 0;
    return got >= 16 && ReadLE32(d) == 0 && ReadLE32(d + 4) == 0 && ReadLE32(d + 8) == 0 &&
           IsHeaderSignature(ReadLE32(d + 12));
}

// Takes the sizes of an entry whose local header leaves them to a data
// descriptor and whose data no deflate stream ends: from the central
// directory, when it describes the entry. False for sizes beyond what the
// reader takes.
bool TakeDirectorySizes(ZipArchive& archive, ZipEntry& entry) {
    const ZipDirectoryRecord* r = DirectoryRecordFor(archive, entry.headerOffset);
    if (!r) return true;
    if (r->compressedSize > std::uint64_t(kMaxSize) || r->uncompressedSize > std::uint64_t(kMaxSize))
        return false;
    entry.compressedSize = std::int64_t(r->compressedSize);
    entry.uncompressedSize = std::int64_t(r->uncompressedSize);
    entry.crc32 = r->crc32;
    entry.sizesFromDirectory = true;
    entry.nextHeaderOffset = entry.dataStart + entry.compressedSize;
    return true;
}

int ReadLocalHeader(ZipArchive& archive, std::int64_t offset, ZipEntry& entry) {
    std::uint8_t window[kHeaderWindow];
    std::size_t got = 0;
    if (int r = ReadAt(archive.handle, offset, window, sizeof window, got)) return r;
    if (got == 0) return zip_walk::kEnd;

    std::uint32_t sig = got >= 4 ? ReadLE32(window) : 0;
    if (!IsHeaderSignature(sig)) {
        // A data descriptor may stand between an entry's data and the next
        // header: 16 bytes with its signature (24 with ZIP64 sizes), 12 or
        // 20 without.
        if (offset == 0) return zip_walk::kDamaged;
        bool found = false;
        for (std::int64_t skip : {16, 12, 24, 20}) {
            if (int r = ReadAt(archive.handle, offset + skip, window, sizeof window, got)) return r;
            if (got >= 4 && IsHeaderSignature(ReadLE32(window))) {
                offset += skip;
                sig = ReadLE32(window);
                found = true;
                break;
            }
        }
        if (!found) return EveryEntrySeen(archive) ? zip_walk::kEnd : zip_walk::kDamaged;
    }
    if (sig == kCentralHeaderSignature) return zip_walk::kEnd;
    if (got < kLocalHeaderSize) return zip_walk::kDamaged;

    const std::size_t nameLength = ReadLE16(window + 26);
    const std::size_t extraLength = ReadLE16(window + 28);
    if (nameLength > kMaxStoredNameLength) return zip_walk::kDamaged;
    if (kLocalHeaderSize + nameLength > got) return zip_walk::kDamaged;  // the name is cut off

    entry = ZipEntry{};
    entry.headerOffset = offset;
    entry.versionNeeded = ReadLE16(window + 4);
    entry.flags = ReadLE16(window + 6);
    entry.method = ReadLE16(window + 8);
    entry.crc32 = ReadLE32(window + 14);
    const std::uint32_t compressed32 = ReadLE32(window + 18);
    const std::uint32_t uncompressed32 = ReadLE32(window + 22);
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;
    if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker) {
        const std::size_t extraAt = kLocalHeaderSize + nameLength;
        const std::size_t inWindow = std::min(extraLength, got - extraAt);
        if (!ReadZip64Sizes({window + extraAt, inWindow}, compressed32, uncompressed32, entry))
            return zip_walk::kDamaged;
    }

    const std::span<const std::uint8_t> raw(window + kLocalHeaderSize, nameLength);
    const bool folder = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
    entry.name = ZipEntryPath(raw);
    entry.kind = folder ? zip_kind::kFolder : zip_kind::kFile;
    entry.dataStart = offset + std::int64_t(kLocalHeaderSize + nameLength + extraLength);
    entry.nextHeaderOffset = entry.dataStart + entry.compressedSize;
    if (!folder) entry.time = DosTimeToMacTime(ReadLE16(window + 12), ReadLE16(window + 10));
    // Deflated data ends itself; other data whose sizes follow it needs the
    // central directory to tell where it ends.
    if ((entry.flags & kFlagDataDescriptor) && entry.method != kMethodDeflated &&
        entry.compressedSize == 0) {
        if (!TakeDirectorySizes(archive, entry)) return zip_walk::kDamaged;
        if (!entry.sizesFromDirectory && !folder && entry.method == kMethodStored &&
            !(entry.flags & kFlagEncrypted)) {
            if (!IsEmptyDescriptorAt(archive.handle, entry.dataStart)) return zip_walk::kDamaged;
            entry.crc32 = 0;
        }
    }
    ++archive.entriesWalked;
    return SeekFile(archive.handle, 0, entry.dataStart);
}

// --- Extraction ----------------------------------------------------------------

void CopyStored(ZipArchive& archive, const ZipEntry& entry, FileHandle out, std::uint32_t& crc) {
    std::uint8_t* const buffer = archive.ctx->outBuffer;
    crc = 0;
    std::int64_t left = entry.compressedSize;
    while (left > 0) {
        const std::int64_t asked = std::min<std::int64_t>(left, std::int64_t(kWindowSize));
        std::int64_t count = asked;
        if (ReadBytes(archive.handle, count, buffer) == -1) FailRead(archive, errno);
        if (count <= 0) break;
        crc = UpdateCrc32(crc, {buffer, std::size_t(count)});
        if (int r = WriteForkData(out, std::size_t(count), buffer)) FailWrite(r);
        ProgressAdvance(count);
        left -= count;
        if (count < asked) break;  // the archive ends inside the entry: the CRC check tells
    }
}

// Inflates one deflate stream at `start`, reading at most `limit` bytes;
// req tells what the stream occupied and gave. True when it decoded; false
// for damaged data, with req.inputLimit where the data stopped making sense.
bool InflateStream(ZipArchive& archive, std::int64_t start, std::int64_t limit, FileHandle out,
                   InflateRequest& req, int& failure) {
    ExpansionContext& ctx = *archive.ctx;
    failure = 0;
    if (int r = SeekFile(archive.handle, 0, start)) {
        failure = r;
        return false;
    }
    req = InflateRequest{};
    req.operation = inflate_op::kStream;
    req.inputLimit = std::max<std::int64_t>(limit, 0);
    req.input = archive.handle;
    req.output = out;
    req.inputBuffer = {ctx.inStorage, ctx.inAllocated};
    req.window = {ctx.outBuffer, kWindowSize};
    switch (const int r = Inflate(req)) {
    case inflate_result::kOk: return true;
    case inflate_result::kIncompleteCode:
    case inflate_result::kOversubscribedCode:
    case inflate_result::kBadDynamicHeader:
    case inflate_result::kBadCode:
    case inflate_result::kReservedBlockType:
    case inflate_result::kBadStoredLength: failure = err::kBadEntryData; return false;
    case inflate_result::kReadError: FailRead(archive, InflateReadError());
    default: failure = r; return false;
    }
}

int InflateZipEntry(ZipArchive& archive, ZipEntry& entry, FileHandle out, std::uint32_t& crc) {
    const bool sizesFollow = (entry.flags & kFlagDataDescriptor) && !entry.sizesFromDirectory;
    const std::int64_t limit = sizesFollow ? archive.length - entry.dataStart : entry.compressedSize;
    InflateRequest req;
    int failure = 0;
    if (!InflateStream(archive, entry.dataStart, limit, out, req, failure)) {
        // Past damaged data whose length no header gives, the walk looks
        // where the data stopped making sense.
        if (failure == err::kBadEntryData && sizesFollow)
            entry.nextHeaderOffset = entry.dataStart + req.inputLimit;
        return failure;
    }
    crc = InflateCrc32();
    if (entry.flags & kFlagDataDescriptor) {
        const std::int64_t used = sizesFollow ? req.inputLimit : entry.compressedSize;
        std::int64_t descriptor = 0;
        ReadDataDescriptor(archive.handle, entry.dataStart + used, used, req.bytesWritten,
                           entry.zip64, entry.crc32, descriptor);
        entry.compressedSize = used;
        entry.uncompressedSize = req.bytesWritten;
        entry.nextHeaderOffset = entry.dataStart + used + descriptor;
    }
    return 0;
}

// Inflates a gzip member and each member after it that stores no name: a
// file compressed in blocks of members (BGZF, pigz --independent, a file
// appended to with gzip) is one file, as gzip itself makes of it. The first
// wrong CRC-32 is kept for the check.
int InflateGzipEntry(ZipArchive& archive, ZipEntry& entry, FileHandle out, std::uint32_t& crc) {
    bool mismatch = false;
    std::int64_t start = entry.dataStart;
    for (;;) {
        InflateRequest req;
        int failure = 0;
        if (!InflateStream(archive, start, archive.length - start, out, req, failure)) {
            // Past damaged data a gzip file has nothing more to find.
            if (failure == err::kBadEntryData) entry.nextHeaderOffset = archive.length;
            return failure;
        }
        const std::uint32_t made = InflateCrc32();
        std::uint8_t trailer[8];
        for (std::uint8_t& b : trailer) b = InflateNextByte();
        if (int e = InflateReadError()) FailRead(archive, e);
        const std::uint32_t stored = ReadLE32(trailer);  // the size modulo 2^32 is not compared
        if (!mismatch) {
            entry.crc32 = stored;
            crc = made;
            mismatch = stored != made;
        }
        entry.nextHeaderOffset = start + req.inputLimit + 8;
        entry.compressedSize = entry.nextHeaderOffset - entry.dataStart;
        GzipHeader next;
        const int r = ReadGzipHeader(archive.handle, entry.nextHeaderOffset, next);
        if (r == err::kFailed) FailRead(archive, next.readError);
        if (r != zip_walk::kEntry || next.named) return 0;
        start = next.dataStart;
    }
}

// Finds where an entry that is not written ends (a folder's data, an entry
// refused): deflated data whose sizes follow it is decoded without output.
// Any other descriptor after the data is found by the walk.
void SkipZipEntry(ZipArchive& archive, ZipEntry& entry) {
    if (entry.method != kMethodDeflated || !(entry.flags & kFlagDataDescriptor) ||
        entry.sizesFromDirectory || (entry.flags & kFlagEncrypted))
        return;
    std::uint32_t crc = 0;
    InflateZipEntry(archive, entry, 0, crc);  // damage shows where the walk goes on
}

}  // namespace

// --- Exposed helpers -------------------------------------------------------------

MacTime DosTimeToMacTime(std::uint16_t date, std::uint16_t time) {
    const int year = 1980 + (date >> 9);
    const unsigned month = (date >> 5) & 15, day = date & 31;
    const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return 0;
    // Days from 1904-01-01 by the civil calendar; the engine's time value
    // counts local seconds from then.
    auto daysFromCivil = [](int y, unsigned m, unsigned d) {
        y -= m <= 2;
        const int era = y / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return std::int64_t(era) * 146097 + std::int64_t(doe);
    };
    const std::int64_t days = daysFromCivil(year, month, day) - daysFromCivil(1904, 1, 1);
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    if (seconds <= 0 || seconds > std::int64_t(std::numeric_limits<MacTime>::max())) return 0;
    return MacTime(seconds);
}

std::string ZipEntryPath(std::span<const std::uint8_t> raw) {
    const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
    // General purpose bit 11 promises UTF-8, and names without it that are
    // valid UTF-8 were written by systems that name their files so. A name
    // that is not valid UTF-8, flagged or not, is read as code page 437, in
    // which every byte is a character.
    const std::string text = IsValidUtf8(bytes) ? std::string(bytes) : Cp437ToUtf8(bytes);
    return CutLevels(ContainedRelativePath(text));
}

std::string GzipNameFromFileName(std::string_view leaf) {
    if (leaf.size() >= 3 && leaf[leaf.size() - 3] == '.' && leaf[leaf.size() - 2] == 'g' &&
        (leaf.back() == 'z' || leaf.back() == 'Z'))
        leaf.remove_suffix(3);
    return std::string(leaf);
}

// --- Walker and extraction -------------------------------------------------------

int ReadZipEntry(ZipArchive& archive, const ZipEntry* previous, ZipEntry& entry) {
    const std::int64_t offset = previous ? previous->nextHeaderOffset : 0;
    if (!previous) archive.entriesWalked = 0;
    if (archive.code == fmt::kGzip) return ReadGzipMember(archive, offset, entry);
    return ReadLocalHeader(archive, offset, entry);
}

int ExtractZipEntry(ZipArchive& archive, ZipEntry& entry, const FileSpec& folder,
                    FileSpec& written) {
    if (entry.flags & kFlagEncrypted) return zip_extract::kEncrypted;
    // An entry of another method leaves no file behind.
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) return err::kBadMethod;
    ExpansionContext& ctx = *archive.ctx;
    const bool text = CurrentHost().options().convertText != 0 && IsTextItem(entry.name, 0, {}, 0) == 1;
    SetTextConversion(ctx, text);

    written = folder;
    written.path = JoinPath(folder.path, entry.name);
    ProgressSetItem(entry.name);
    // Discarded on every way out but the kept one below.
    OutputFile out;
    if (int r = out.Create(written)) return r;
    const bool sizesKnown =
        archive.code != fmt::kGzip && (!(entry.flags & kFlagDataDescriptor) || entry.sizesFromDirectory);
    out.Describe({sizesKnown ? entry.uncompressedSize : -1, -1, sizesKnown ? entry.compressedSize : -1, -1,
                  entry.method == kMethodDeflated ? "deflate" : "stored", entry.time, 0, 0});
    // A listing passes over data whose sizes the headers give; lines made
    // CR LF change a text file's size.
    if (Listing() && sizesKnown) {
        const bool crlf = text && CurrentHost().options().textLineEnd == LineEnd::CRLF;
        return out.KeepListed(crlf ? -1 : entry.uncompressedSize);
    }
    if (int r = SeekFile(archive.handle, 0, entry.dataStart)) return r;

    std::uint32_t crc = 0;
    if (archive.code == fmt::kGzip) {
        if (int r = InflateGzipEntry(archive, entry, out.Handle(), crc)) return r;
    } else if (entry.method == kMethodDeflated) {
        if (int r = InflateZipEntry(archive, entry, out.Handle(), crc)) return r;
    } else {
        CopyStored(archive, entry, out.Handle(), crc);
        if (entry.flags & kFlagDataDescriptor) {
            std::int64_t descriptor = 0;
            ReadDataDescriptor(archive.handle, entry.dataStart + entry.compressedSize,
                               entry.compressedSize, entry.compressedSize, entry.zip64,
                               entry.crc32, descriptor);
            entry.nextHeaderOffset = entry.dataStart + entry.compressedSize + descriptor;
        }
    }

    // The last bytes may still be on their way: a failure of theirs is a
    // failed write like any other.
    if (int r = FinishWrites(out.Handle())) FailWrite(r);
    // A file whose CRC disagrees is kept: the user is asked about it.
    int result = 0;
    if (entry.time != 0) result = out.SetInfo(entry.time, 0);
    if (int r = out.Keep()) return r;
    if (entry.crc32 != crc) return zip_extract::kCrcMismatch;
    return result;
}

namespace {

// Creates every level of `relative` below the archive's folder; a level
// that exists already as a folder is fine.
int MakeFolders(const FileSpec& archiveFolder, const std::string& relative) {
    FileSpec made;
    if (CreateFolderPath(archiveFolder, made, relative) == 0) return 0;
    return IsFolder(made.path) ? 0 : -1;
}

int RunEntryLoop(ZipArchive& archive, const FileSpec& archiveFolder) {
    std::string lastFolder = archive.folderPath;
    bool refused = false;  // an entry of an unsupported method was passed over
    ZipEntry entry;
    int walk = ReadZipEntry(archive, nullptr, entry);
    while (walk == zip_walk::kEntry) {
        if (entry.kind == zip_kind::kFolder) {
            if (!entry.name.empty() && MakeFolders(archiveFolder, entry.name) != 0) {
                SetMessageParams(entry.name);
                ShowAlert(IconId::Caution, msg::kUnknownError, -1);
                return -1;
            }
            SkipZipEntry(archive, entry);  // a folder may have data (a jar's META-INF/ has)
        } else {
            if (entry.name.empty()) entry.name.push_back('_');  // a name of nothing but dots and slashes
            // An entry of a method we cannot expand is refused by name
            // below, whatever size it claims.
            const bool known =
                entry.method == kMethodStored || entry.method == kMethodDeflated;
            if (known && !HasFreeSpace(archiveFolder, std::uint64_t(entry.uncompressedSize))) {
                SetMessageParams(entry.name);
                ShowAlert(IconId::Caution, msg::kDiskFull, err::kDiskFull);
                return err::kDiskFull;
            }
            const std::string full = JoinPath(archive.folderPath, entry.name);
            const std::string parent(ParentFolder(full));
            if (parent != lastFolder) {
                lastFolder = parent;
                if (!PathExists(parent))
                    MakeFolders(archiveFolder, std::string(ParentFolder(entry.name)));
            }
            FileSpec written;
            const int r = ExtractZipEntry(archive, entry, archiveFolder, written);
            if (r != 0) {
                SetMessageParams(entry.name);
                switch (r) {
                case err::kBadMethod:
                    SetMessageParams(archive.inputPath, entry.name, std::to_string(entry.method));
                    ShowAlert(IconId::Caution, msg::kZipItemUnsupportedMethod, 0);
                    refused = true;
                    SkipZipEntry(archive, entry);
                    break;
                case err::kBadEntryData:
                case zip_extract::kCrcMismatch:
                    if (AskYesNo(r == err::kBadEntryData ? msg::kDamagedContinue
                                                          : msg::kDataForkUnverified) == 2) {
                        Engine().messageState = 2;  // nothing more is shown for this file
                        return err::kStopped;
                    }
                    break;
                case zip_extract::kEncrypted: return zip_extract::kEncrypted;
                default:
                    ShowAlert(IconId::Caution, msg::kUnknownError, r);
                    return r;
                }
            }
        }
        ZipEntry next;
        walk = ReadZipEntry(archive, &entry, next);
        entry = std::move(next);
    }
    if (walk == zip_walk::kEnd) return refused ? err::kBadMethod : 0;
    // Damage is told by the caller; anything else is the disk's read failing
    // under the walk, which must not end the job without a word.
    if (walk != zip_walk::kDamaged) ShowAlert(IconId::Caution, msg::kDiskError, walk);
    return walk;
}

// Moves the one item of the archive's folder up into the destination. The
// folder is renamed first, so that an item named like its folder (the rule
// for gzip files) can take the folder's place.
void FlattenSoleItem(const FileSpec& archiveFolder, const FileSpec& destination,
                     ExpansionContext& ctx) {
    std::string item;
    if (!SoleFolderEntry(archiveFolder.path, item)) return;
    std::string temporary = archiveFolder.path + "TEMP";
    MakeUniquePath(temporary);
    if (MovePath(archiveFolder.path, temporary) != 0) return;
    std::string target = JoinPath(destination.path, item);
    MakeUniquePath(target);
    if (MovePath(JoinPath(temporary, item), target) != 0) {
        MovePath(temporary, archiveFolder.path);  // put the folder back as it was
        return;
    }
    RemoveEmptyFolder(temporary);
    ctx.outSpec.path = target;
}

// Closes what the handler opened, on every way out.
class HandlerResources {
public:
    ~HandlerResources() {
        if (ownArchive_ && archive_) CloseFile(archive_);
        InflateRequest close;
        close.operation = inflate_op::kClose;
        Inflate(close);
        if (ctx_) SetTextConversion(*ctx_, false);
    }
    void OwnArchive(FileHandle h) {
        archive_ = h;
        ownArchive_ = true;
    }
    int CloseArchive() {
        if (!ownArchive_) return 0;
        ownArchive_ = false;
        return CloseFile(archive_);
    }
    void Context(ExpansionContext* ctx) { ctx_ = ctx; }

private:
    FileHandle archive_ = 0;
    bool ownArchive_ = false;
    ExpansionContext* ctx_ = nullptr;
};

}  // namespace

int ExpandZip(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
              FormatCode code) {
    InflateRequest open;
    open.operation = inflate_op::kOpen;
    HandlerResources resources;
    if (int r = Inflate(open)) throw ExpandFailure{msg::kDiskError, r};
    // The first 64 KiB of the output buffer are the inflater's window and the
    // copy buffer; text conversion borrows the buffer's second half.
    if (!ctx.outBuffer || ctx.outAllocated < 2 * kWindowSize || !ctx.inStorage ||
        ctx.inAllocated <= kInflateKeptBytes)
        throw ExpandFailure{msg::kDiskError, err::kFailed};
    resources.Context(&ctx);

    ZipArchive archive;
    archive.ctx = &ctx;
    archive.code = code;
    archive.inputPath = input.path;
    if (ctx.inHandle != 0) {
        archive.handle = ctx.inHandle;
    } else {
        if (int r = OpenDataFork(&input, kOpenRead, archive.handle))
            throw ExpandFailure{msg::kDiskError, r};
        resources.OwnArchive(archive.handle);
    }
    if (int r = GetFileLength(archive.handle, archive.length)) throw ExpandFailure{msg::kDiskError, r};
    ProgressRestart(archive.length);

    // The folder is named after the archive less its last extension:
    // bundle.zip gives bundle, foo.tar.gz gives foo.tar.
    const std::string_view leaf = LeafName(input.path);
    const std::string base = SanitizeName(leaf.substr(0, leaf.size() - ExtensionOf(leaf).size()));
    FileSpec folder;
    if (int r = CreateUniqueFolder(destination, folder, base)) throw ExpandFailure{msg::kDiskError, r};
    MadeFolder made;
    made.Set(folder.path);
    archive.folderPath = folder.path;
    ctx.outSpec = folder;

    const int noticesBefore = Engine().noticeCount;
    const int result = RunEntryLoop(archive, folder);
    if (result == zip_extract::kEncrypted || result == zip_walk::kDamaged) {
        SetMessageParams(input.path);
        ShowAlert(IconId::Caution, result == zip_extract::kEncrypted ? msg::kZipEncrypted : msg::kDamaged, 0);
    }
    if (int r = resources.CloseArchive()) throw ExpandFailure{msg::kDiskError, r};
    if (result == 0) {
        made.Succeeded();
        // A Zip archive that raised a question keeps its folder, where the
        // user looks for what came out of it; a gzip file's one file always
        // takes the folder's place.
        if (code == fmt::kGzip || Engine().noticeCount == noticesBefore)
            FlattenSoleItem(folder, destination, ctx);
    }
    return result;
}

}  // namespace oxt
