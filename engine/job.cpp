/*
 * Records what a job makes in the JobLog the engine state points to, and does nothing when there
 * is none. LogItem appends a record and returns its id, which LogFacts and LogSize take later to
 * fill that record in; LogRemoved, LogMoved and LogExpandedFurther find records by path instead.
 * Paths are compared as plain text, so callers must spell them as LogItem was given them.
 */
#include "engine/job.h"

#include "engine/state.h"

namespace oxt {
namespace {

JobLog* Log() { return Engine().log; }

// The pointer goes into the items vector, so it holds only until an item is added or erased. Null
// for id 0 and for an item erased since.
ItemRecord* Find(std::uint64_t id) {
    JobLog* log = Log();
    if (!log || id == 0) return nullptr;
    // The item asked for is almost always the last one made.
    for (auto it = log->items.rbegin(); it != log->items.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

// The "/" test keeps "/out/ab" from counting as below "/out/a"; a folder is therefore passed
// without a trailing slash.
bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

JobMode CurrentJobMode() { return Engine().mode; }
bool Listing() { return Engine().mode == JobMode::List; }

const char* FormatName(FormatCode code) {
    switch (code) {
    case fmt::kStuffIt: return "StuffIt";
    case fmt::kStuffItV1: return "StuffIt 1";
    case fmt::kStuffItMethods: return "StuffIt (older methods)";
    case fmt::kStuffIt5: return "StuffIt 5";
    case fmt::kStuffItVersion: return "StuffIt (other version)";
    case fmt::kStuffItEncrypted: return "StuffIt (encrypted)";
    case fmt::kStuffItSegment: return "StuffIt segment";
    case fmt::kZip: return "Zip";
    case fmt::kGzip: return "gzip";
    case fmt::kMacBinary1: return "MacBinary I";
    case fmt::kMacBinary2: return "MacBinary II";
    case fmt::kMacBinary3: return "MacBinary III";
    case fmt::kBinHex: return "BinHex";
    case fmt::kMime: return "MIME";
    default: return "unknown";
    }
}

void LogFormat(FormatCode code) {
    if (JobLog* log = Log()) log->formats.emplace_back(FormatName(code));
}

std::uint64_t LogItem(const std::string& path, bool folder) {
    JobLog* log = Log();
    if (!log) return 0;
    ItemRecord r;
    // Counting up before use makes the first id 1 and leaves 0 to mean "no log". Removals never
    // lower the counter.
    r.id = ++log->lastId;
    r.path = path;
    r.folder = folder;
    r.level = Engine().level;
    log->items.push_back(std::move(r));
    return log->lastId;
}

void LogFacts(std::uint64_t id, const ItemFacts& f) {
    ItemRecord* found = Find(id);
    if (!found) return;
    ItemRecord& r = *found;
    r.dataLength = f.dataLength;
    r.resourceLength = f.resourceLength;
    r.packedData = f.packedData;
    r.packedResource = f.packedResource;
    // A std::string cannot be assigned from a null pointer.
    r.method = f.method ? f.method : "";
    r.modified = f.modified;
    r.type = f.type;
    r.creator = f.creator;
}

void LogSize(std::uint64_t id, std::int64_t size) {
    if (ItemRecord* r = Find(id)) r->size = size;
}

void LogRemoved(const std::string& path) {
    JobLog* log = Log();
    if (!log) return;
    // Later items move down in the vector; their ids still work because Find searches by id, not
    // by position.
    std::erase_if(log->items, [&](const ItemRecord& r) { return r.path == path || Below(r.path, path); });
}

void LogMoved(const std::string& from, const std::string& to) {
    JobLog* log = Log();
    if (!log) return;
    for (ItemRecord& r : log->items) {
        // Moving "/d/a" to "/d/b" turns "/d/a/x" into "/d/b" plus "/x".
        if (r.path == from) r.path = to;
        else if (Below(r.path, from)) r.path = to + r.path.substr(from.size());
    }
}

void LogExpandedFurther(const std::string& path) {
    JobLog* log = Log();
    if (!log) return;
    for (ItemRecord& r : log->items)
        if (r.path == path && !r.folder) r.expandedFurther = true;
}

void LogMessage(int id, std::string_view text, bool question) {
    if (JobLog* log = Log()) log->messages.push_back({id, std::string(text), question});
}

void LogHandedOver() {
    if (JobLog* log = Log()) log->handedOver = true;
}

}  // namespace oxt
