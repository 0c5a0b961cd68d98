// The reader of "SIT!" archives of version 2, whose entry headers carry the
// offset of the next entry and, for a folder, of its first entry. It walks
// the entry tree into the destination, making a folder for every folder
// entry and a file (plain, or MacBinary with both forks) for every file
// entry, and checks each fork's CRC.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <vector>

#include "engine/context.h"
#include "engine/types.h"
#include "stuffit/sit_ahead.h"
#include "stuffit/sit_decoder.h"

namespace oxt {

// The StuffIt handler: expands the archive `input` into `destination`; 0, or
// a result that was reported to the user.
int ExpandStuffIt(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                  FormatCode code);

namespace sit {

constexpr std::size_t kArchiveHeaderSize = 22;
constexpr std::size_t kEntryHeaderSize = 112;
// The message for a fork compressed by a method other than 13 where
// identification could not see it: "The StuffIt archive ... contains items
// compressed by methods that Oxtavel does not yet support."
constexpr int kMessageOtherMethod = 61236;

// Folders nest at most this deep; a deeper archive is taken as damaged.
constexpr int kMaxFolderDepth = 100;

// Results of the entry routines.
namespace result {
constexpr int kOk = 0;
constexpr int kEncrypted = 1;
constexpr int kEndOfList = 3;
constexpr int kDamaged = 4;
constexpr int kOtherMethod = 5;
constexpr int kResourceCrc = 6;
constexpr int kDataCrc = 7;
constexpr int kIncomplete = 8;
}  // namespace result

// Entry header fields (offsets into the 112 bytes).
namespace field {
constexpr std::size_t kResourceMethod = 0;
constexpr std::size_t kDataMethod = 1;
constexpr std::size_t kNameLength = 2;
constexpr std::size_t kName = 3;
constexpr std::size_t kMaxName = 31;
constexpr std::size_t kNameCrc = 34;
constexpr std::size_t kFlags = 36;
constexpr std::size_t kNext = 54;
constexpr std::size_t kFirstEntry = 62;  // folder entries
constexpr std::size_t kIconV = 62;       // file entries
constexpr std::size_t kIconH = 64;
constexpr std::size_t kType = 66;
constexpr std::size_t kCreator = 70;
constexpr std::size_t kFinderFlags = 74;
constexpr std::size_t kCreated = 76;
constexpr std::size_t kModified = 80;
constexpr std::size_t kResourceLength = 84;
constexpr std::size_t kDataLength = 88;
constexpr std::size_t kResourceCompressed = 92;
constexpr std::size_t kDataCompressed = 96;
constexpr std::size_t kResourceCrc = 100;
constexpr std::size_t kDataCrc = 102;
constexpr std::size_t kHeaderCrc = 110;
}  // namespace field

// Data fork method values that mark list structure rather than a file.
constexpr std::uint8_t kFolderStart = 0x20;
constexpr std::uint8_t kFolderStartAlt = 0x30;
constexpr std::uint8_t kEndOfList = 0x21;

struct ArchiveHeader {
    std::uint32_t signature = 0;   // "SIT!"
    std::uint16_t entries = 0;     // entries at the top level
    std::uint32_t length = 0;      // as stored; the file's real length is used
    std::uint32_t signature2 = 0;  // "rLau"
    std::uint8_t version = 0;
    std::uint32_t firstEntry = 0;
};

struct Entry {
    std::int64_t offset = 0;  // archive offset of the header
    std::array<std::uint8_t, kEntryHeaderSize> raw{};
    std::uint8_t resourceMethod = 0;
    std::uint8_t dataMethod = 0;
    std::string macName;  // Mac Roman, at most 31 characters
    std::uint32_t next = 0;
    std::uint32_t firstEntry = 0;
    std::uint16_t iconV = 0;
    std::uint16_t iconH = 0;
    OSType type = 0;
    OSType creator = 0;
    std::uint16_t finderFlags = 0;
    MacTime created = 0;
    MacTime modified = 0;
    std::uint32_t resourceLength = 0;
    std::uint32_t dataLength = 0;
    std::uint32_t resourceCompressed = 0;
    std::uint32_t dataCompressed = 0;
    std::uint16_t resourceCrc = 0;
    std::uint16_t dataCrc = 0;

    bool IsFolder() const { return dataMethod == kFolderStart || dataMethod == kFolderStartAlt; }
    bool EndsList() const { return dataMethod == kEndOfList; }
    bool IsEncrypted() const {
        return ((resourceMethod | dataMethod) & 0x90) != 0;
    }
    // The archive offset just past the entry's header and forks.
    std::int64_t End() const;
};

struct StuffItArchive {
    FileSpec spec;
    ArchiveHeader header;
    std::int64_t length = 0;  // the file's real length
    FileHandle handle = 0;
    ExpansionContext* ctx = nullptr;
    StuffItDecoder decoder;
    // Entries are read in file order: each starts at or after the end of
    // the one read before, which bounds the walk by the archive's length.
    std::int64_t frontier = 0;
    int entryCount = 0;

    // The entries ahead of the walk, read in its order by the same rules,
    // whose forks are given to the workers: `cursor` is the next header to
    // read (0 at a list's end), `resume` the offset to go on at after each
    // folder that is open.
    DecodeAhead ahead;
    struct {
        std::int64_t cursor = 0;
        std::int64_t frontier = 0;
        std::vector<std::int64_t> resume;
        bool done = true;
    } scout;
};

int ReadArchiveHeader(StuffItArchive& ar);
// The first entry of the list of `parent` (the top level when null).
int ReadFirstEntry(StuffItArchive& ar, const Entry* parent, Entry& entry);
int ReadNextEntry(StuffItArchive& ar, const Entry& current, Entry& next);
// Walks the list of `parent` into `folder`; `depth` counts the folders above.
int WalkEntryList(StuffItArchive& ar, const Entry* parent, const FileSpec& folder, int depth = 0);
int ExtractFileEntry(StuffItArchive& ar, const Entry& entry, const FileSpec& folder,
                     FileSpec& output);

// The entry's name as a file name: Mac Roman as UTF-8, with the characters a
// file name cannot hold replaced by "_".
std::string EntryFileName(const Entry& entry);

}  // namespace sit
}  // namespace oxt
