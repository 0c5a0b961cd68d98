// The Zip and gzip reader: walks an archive's local headers (or a gzip file's
// members) from its first byte and writes every entry into a new folder
// named after the archive, which is flattened when it ends up holding one
// item. The central directory's first header ends the walk; the directory
// is read only for what the local headers cannot tell: the sizes of an entry
// whose local header leaves them to a data descriptor that nothing finds,
// and whether bytes that are no local header follow the last entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"
#include "engine/files.h"
#include "engine/types.h"

namespace oxt {

// Walker results.
namespace zip_walk {
constexpr int kEntry = 0;    // an entry was delivered
constexpr int kEnd = 3;      // no further entry
constexpr int kDamaged = 4;  // the archive is damaged
}  // namespace zip_walk

// Extraction results besides 0, the engine's -12 (damaged entry data) and
// -13 (unsupported method), and the codes of the file primitives.
namespace zip_extract {
constexpr int kEncrypted = 1;
constexpr int kCrcMismatch = 7;
}  // namespace zip_extract

namespace zip_kind {
constexpr std::uint8_t kFolder = 1;
constexpr std::uint8_t kFile = 2;
}  // namespace zip_kind

// One central directory header, as far as the walk needs it.
struct ZipDirectoryRecord {
    std::int64_t headerOffset = 0;     // of the local header in the file
    std::uint64_t compressedSize = 0;  // as stored: may exceed what the reader takes
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;
};

// What the end of a Zip archive tells, looked for once when the walk first
// needs it: the end of central directory record (and the ZIP64 one it points
// to), then, when sizes are wanted, the directory's headers.
struct ZipDirectory {
    bool looked = false;
    bool found = false;                // a record whose directory stands where it says
    std::uint64_t entryCount = 0;      // the entries the archive holds
    std::int64_t offset = 0;           // of the directory's first header in the file
    std::int64_t size = 0;
    std::int64_t shift = 0;            // bytes before the archive, added to stored offsets
    bool recordsRead = false;
    std::vector<ZipDirectoryRecord> records;  // by headerOffset
};

struct ZipArchive {
    ExpansionContext* ctx = nullptr;  // lends the input buffer and the window
    FileHandle handle = 0;
    std::int64_t length = 0;
    std::string folderPath;           // the folder made for this archive
    FormatCode code = 0;              // fmt::kGzip selects the gzip walk
    std::string inputPath;            // names gzip members that carry no name; told in messages
    std::int64_t entriesWalked = 0;   // local headers read so far
    ZipDirectory directory;
};

struct ZipEntry {
    std::string name;                  // path inside the archive's folder, '/' between levels
    std::uint8_t kind = 0;             // zip_kind
    std::int64_t headerOffset = 0;
    std::int64_t dataStart = 0;
    std::int64_t nextHeaderOffset = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;           // general purpose bits; bit 0 encrypted, bit 3 sizes follow the data
    std::uint16_t method = 0;          // 0 stored, 8 deflated
    MacTime time = 0;                  // 0: none
    std::uint32_t crc32 = 0;
    std::int64_t compressedSize = 0;
    std::int64_t uncompressedSize = 0;
    bool zip64 = false;                // the local header carried ZIP64 sizes
    bool sizesFromDirectory = false;   // the sizes and CRC-32 are the central directory's
};

// The handler for the Zip family (Zip archives and gzip files).
int ExpandZip(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
              FormatCode code);

// Delivers the entry after `previous` (the first with none); on kEntry the
// archive is positioned at the entry's data. A gzip entry is a member with
// the members after it that store no name: they continue its file.
int ReadZipEntry(ZipArchive& archive, const ZipEntry* previous, ZipEntry& entry);

// Writes one file entry below `folder`; `written` receives the file's path.
// An entry of a method other than stored and deflated is refused with
// err::kBadMethod before any file is made. A failed read of the archive
// throws ExpandFailure{msg::kReadError, errno}.
int ExtractZipEntry(ZipArchive& archive, ZipEntry& entry, const FileSpec& folder,
                    FileSpec& written);

// Helpers of the walker, open for the tests.

// A DOS date and time, read as local time, as an engine time value; 0 for
// fields that name no valid time or a time the engine cannot hold.
MacTime DosTimeToMacTime(std::uint16_t date, std::uint16_t time);

// A stored entry name as a path inside the archive's folder: UTF-8 when it
// is valid UTF-8 (as general purpose bit 11 promises), else code page 437;
// no level may leave the folder, and each is cut to a file name's length.
std::string ZipEntryPath(std::span<const std::uint8_t> raw);

// The name of a gzip member that stores none: the file's own name less a
// final ".gz" or ".gZ".
std::string GzipNameFromFileName(std::string_view leaf);

}  // namespace oxt
