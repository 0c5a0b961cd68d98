// The Zip and gzip reader: walks an archive's local headers (or a gzip file's
// members) from its first byte and writes every entry into a new folder
// named after the archive, which is flattened when it ends up holding one
// item. The central directory is never read: its first header ends the walk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

struct ZipArchive {
    ExpansionContext* ctx = nullptr;  // lends the input buffer and the window
    FileHandle handle = 0;
    std::int64_t length = 0;
    std::string folderPath;           // the folder made for this archive
    FormatCode code = 0;              // fmt::kGzip selects the gzip walk
    std::string inputPath;            // names gzip members that carry no name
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
};

// The handler for the Zip family (Zip archives and gzip files).
int ExpandZip(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
              FormatCode code);

// Delivers the entry after `previous` (the first with none); on kEntry the
// archive is positioned at the entry's data.
int ReadZipEntry(ZipArchive& archive, const ZipEntry* previous, ZipEntry& entry);

// Writes one file entry below `folder`; `written` receives the file's path.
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
