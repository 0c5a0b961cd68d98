// What a job does with its output, and what it records of it.
//
// A job expands (its items go to the files), tests (every item of every
// level is decoded and checked, and nothing is written anywhere) or lists
// (the items are named as an expansion would name them; archives whose
// headers tell every length are walked without decoding their data). The
// format handlers do not know which: in a test or a listing the file layer
// keeps the destination in memory (see dry_run.h), so every handler runs its
// one path. Listing is the only case a handler asks about, to pass over an
// entry's data it does not need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/types.h"

namespace oxt {

enum class JobMode { Expand, Test, List };

// One file or folder that the job made (or, testing and listing, would
// make), in the order they were made.
struct ItemRecord {
    std::uint64_t id = 0;     // for the one that made it; never reused in a log
    std::string path;         // full path; below the destination
    bool folder = false;
    int level = 0;            // 0 for the file's own items, 1 for those of an archive decoded from it...
    bool expandedFurther = false;  // an archive decoded on the way and expanded in turn
    std::int64_t size = -1;   // bytes of the file as written; -1 when not known (a listing)
    // What the format says of the item, where it says it; -1 and 0 unknown.
    std::int64_t dataLength = -1, resourceLength = -1;
    std::int64_t packedData = -1, packedResource = -1;
    std::string method;       // "stored", "deflate", "method 13", ... or empty
    MacTime modified = 0;     // local Macintosh time, 0 unknown
    OSType type = 0, creator = 0;
};

// A notice shown or a question asked while the job ran.
struct MessageRecord {
    int id = 0;
    std::string text;
    bool question = false;
};

// What one input file gave: its format at each level, the items and the
// messages. The front-end owns it and points the engine at it for a job.
struct JobLog {
    std::string destination;           // the folder the items go into
    std::vector<std::string> formats;  // outermost first: "BinHex", then "StuffIt"
    std::vector<ItemRecord> items;
    std::vector<MessageRecord> messages;
    bool handedOver = false;
    std::uint64_t lastId = 0;  // the file went to another program (not when testing or listing)
};

// The facts a handler knows of the item it is about to write.
struct ItemFacts {
    std::int64_t dataLength = -1, resourceLength = -1;
    std::int64_t packedData = -1, packedResource = -1;
    const char* method = nullptr;
    MacTime modified = 0;
    OSType type = 0, creator = 0;
};

JobMode CurrentJobMode();
bool Listing();  // the job only lists

// The name of a format code for listings ("StuffIt", "Zip", "gzip", ...).
const char* FormatName(FormatCode code);

// Recording, each a no-op without a log.
void LogFormat(FormatCode code);
// Returns the item's id in the log, or 0 without a log.
std::uint64_t LogItem(const std::string& path, bool folder);
void LogFacts(std::uint64_t id, const ItemFacts& facts);
void LogSize(std::uint64_t id, std::int64_t size);
void LogRemoved(const std::string& path);  // a file or folder removed again
void LogMoved(const std::string& from, const std::string& to);  // and everything below it
void LogExpandedFurther(const std::string& path);
void LogMessage(int id, std::string_view text, bool question);
void LogHandedOver();

}  // namespace oxt
