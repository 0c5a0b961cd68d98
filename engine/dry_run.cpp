/*
 * Holds a small file system in memory: one sorted map from full path to a shared node, and a list
 * of open slots in which each handle has its own position on such a node. Begin makes the table
 * and End drops it whole; in between, calls with a path look the node up in the map, and calls
 * with a handle reach it through Slot. Because the map and the slots share nodes, a file that is
 * removed or moved stays usable through handles already open. Calls that take a path, except Owns
 * and CreateFile, do not test for a missing table, so Owns must have said yes first.
 */
#include "engine/dry_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "engine/state.h"

namespace oxt::dry {
namespace {

// An unnamed file holding the bytes of a file that is read back.
struct Bytes {
    // Closed with the last reference to the node, whether that is the map entry or an open slot;
    // the file has no name, so its space goes then too.
    int fd = -1;
    ~Bytes() {
        if (fd >= 0) ::close(fd);
    }
};

// The length is counted here and not asked of a file, since a node whose bytes are dropped has
// none. The id plays the part of an inode number and is not given twice within one table.
struct Node {
    bool folder = false;
    std::int64_t length = 0;
    std::uint64_t id = 0;
    std::shared_ptr<Bytes> bytes;  // null: written bytes are dropped
};

// Two opens of one path share the node, and so its length and bytes, but each reads and writes at
// its own position.
struct Opened {
    std::shared_ptr<Node> node;
    std::int64_t position = 0;
};

struct Table {
    // The sorted order keeps all keys that begin with "a/" next to each other, which Remove, Move
    // and SoleEntry rely on. The transparent comparison allows a lookup by string_view.
    std::map<std::string, std::shared_ptr<Node>, std::less<>> nodes;
    std::vector<Opened> open;  // slot i is handle -(i + 2); a free slot has no node
    std::uint64_t nextId = 1;
    bool keepNext = false;
};

// Null while no test or listing runs.
std::unique_ptr<Table> gTable;

// Keys carry no trailing slash, so a path has to pass through here before it is compared with one.
// A lone "/" stays as it is.
std::string Clean(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// "/a/b" gives "/a", and "/a" gives "/". The view points into the argument and lives no longer
// than it.
std::string_view Parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos || slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// The root has no node in the map, so it is answered before the lookup.
bool FolderThere(std::string_view path) {
    if (path == kRoot) return true;
    const auto it = gTable->nodes.find(path);
    return it != gTable->nodes.end() && it->second->folder;
}

// Handle -2 is slot 0, -3 is slot 1. For 0 and -1 the index wraps to a huge number, but they are
// refused before it is used. The pointer holds only until OpenSlot lets the vector grow.
Opened* Slot(FileHandle h) {
    const std::size_t i = std::size_t(-h - 2);
    if (!gTable || h >= -1 || i >= gTable->open.size() || !gTable->open[i].node) return nullptr;
    return &gTable->open[i];
}

// Takes the first free slot, so the number of a closed handle comes back for the next file opened.
FileHandle OpenSlot(std::shared_ptr<Node> node) {
    auto& open = gTable->open;
    std::size_t i = 0;
    while (i < open.size() && open[i].node) ++i;
    if (i == open.size()) open.emplace_back();
    open[i].node = std::move(node);
    open[i].position = 0;
    return -FileHandle(i) - 2;
}

// An unnamed file in the temporary folder, or in memory where that cannot be.
int UnnamedFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    // Not every file system supports O_TMPFILE; the memory file below has the same property of
    // vanishing with its last descriptor.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) fd = ::memfd_create("oxtavel-dry-run", MFD_CLOEXEC);
    return fd;
}

}  // namespace

void Begin() { gTable = std::make_unique<Table>(); }
void End() { gTable.reset(); }

bool Owns(std::string_view path) {
    // The character after the root decides: "/oxtavel-dry-run2" begins with the same letters but
    // lies outside.
    if (!gTable || path.substr(0, kRoot.size()) != kRoot) return false;
    return path.size() == kRoot.size() || path[kRoot.size()] == '/';
}

void KeepBytesOfNextFile() {
    if (gTable) gTable->keepNext = true;
}

// On success spec.path holds the name really used, which may be a numbered one. MakeUniquePath
// comes back to Exists here for each candidate, because the path lies below the root.
int CreateFile(FileSpec& spec, FileHandle* handle) {
    if (!gTable) return err::kFailed;
    spec.path = Clean(spec.path);
    if (!PathFits(spec.path)) {
        errno = ENAMETOOLONG;
        return err::kBadName;
    }
    if (!FolderThere(Parent(spec.path))) {
        errno = ENOENT;
        return err::kNotFound;
    }
    if (Exists(spec.path)) {
        MakeUniquePath(spec.path);
        if (Exists(spec.path)) {
            errno = EEXIST;
            return err::kDuplicateName;
        }
    }
    auto node = std::make_shared<Node>();
    node->id = gTable->nextId++;
    if (gTable->keepNext) {
        // Cleared before the unnamed file is opened, so the request is used up by this file even
        // if that fails. The early return also leaves no entry in the map.
        gTable->keepNext = false;
        auto bytes = std::make_shared<Bytes>();
        bytes->fd = UnnamedFile();
        if (bytes->fd < 0) return err::kFailed;
        node->bytes = std::move(bytes);
    }
    gTable->nodes[spec.path] = node;
    // Without a handle only the entry is made, and no slot is taken.
    if (handle) *handle = OpenSlot(std::move(node));
    return 0;
}

int OpenFile(std::string_view path, FileHandle& handle) {
    const auto it = gTable->nodes.find(Clean(path));
    if (it == gTable->nodes.end()) {
        errno = ENOENT;
        return err::kNotFound;
    }
    if (it->second->folder) {
        errno = EISDIR;
        return err::kFailed;
    }
    handle = OpenSlot(it->second);
    return 0;
}

int Close(FileHandle h) {
    Opened* f = Slot(h);
    if (!f) return err::kFailed;
    // Frees the slot; the node itself lives on while the map or another slot holds it.
    f->node.reset();
    return 0;
}

// count is the number wanted on entry and the number read on return. With 10 bytes left and 16
// wanted it becomes 10 and the result is kEndOfFile. A file whose bytes were dropped cannot be
// read at all.
int Read(FileHandle h, std::int64_t& count, void* buffer) {
    Opened* f = Slot(h);
    if (!f || !f->node->bytes) {
        count = 0;
        errno = EBADF;
        return -1;
    }
    const std::int64_t want = count;
    std::int64_t got = 0;
    while (got < want) {
        // Reads at an explicit offset, because handles of one node share the descriptor and must
        // not move each other.
        const ssize_t n = ::pread(f->node->bytes->fd, static_cast<char*>(buffer) + got,
                                  std::size_t(want - got), f->position + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            count = 0;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    f->position += got;
    count = got;
    return got < want ? err::kEndOfFile : 0;
}

int Write(FileHandle h, std::int64_t& count, const void* buffer) {
    Opened* f = Slot(h);
    if (!f) {
        count = 0;
        return -1;
    }
    // Without kept bytes the buffer is not looked at; only the position and the length below
    // change.
    if (f->node->bytes) {
        std::int64_t put = 0;
        while (put < count) {
            const ssize_t n = ::pwrite(f->node->bytes->fd, static_cast<const char*>(buffer) + put,
                                       std::size_t(count - put), f->position + put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that stores nothing more is a full disk.
                if (n == 0) errno = ENOSPC;
                count = put;
                return errno == ENOSPC || errno == EDQUOT ? err::kDiskFull : -1;
            }
            put += n;
        }
    }
    f->position += count;
    // Writing inside the file leaves its length alone: 10 bytes at position 0 of a 100 byte file
    // keep it at 100.
    if (f->position > f->node->length) f->node->length = f->position;
    return 0;
}

int Seek(FileHandle h, int origin, std::int64_t offset) {
    Opened* f = Slot(h);
    if (!f) return -1;
    // Origin 0 counts from the start, 1 from the position, anything else from the end. A position
    // beyond the end is accepted, and the length follows only at the next write.
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? f->position : f->node->length;
    if (base + offset < 0) return -1;
    f->position = base + offset;
    return 0;
}

int SetLength(FileHandle h, std::int64_t length) {
    Opened* f = Slot(h);
    if (!f || length < 0) return -1;
    // The kept bytes are cut or extended first, so a failure leaves length and position as they
    // were.
    if (f->node->bytes && ::ftruncate(f->node->bytes->fd, length) != 0) return -1;
    f->node->length = length;
    f->position = length;
    return 0;
}

int GetLength(FileHandle h, std::int64_t& length) {
    Opened* f = Slot(h);
    if (!f) return -1;
    length = f->node->length;
    return 0;
}

int GetPosition(FileHandle h, std::int64_t& position) {
    Opened* f = Slot(h);
    if (!f) return -1;
    position = f->position;
    return 0;
}

int Identity(FileHandle h, std::uint64_t& device, std::uint64_t& inode) {
    Opened* f = Slot(h);
    if (!f) return err::kFailed;
    device = 0;
    inode = f->node->id;
    return 0;
}

int PathIdentity(std::string_view path, std::uint64_t& device, std::uint64_t& inode) {
    const auto it = gTable->nodes.find(Clean(path));
    if (it == gTable->nodes.end()) return err::kNotFound;
    device = 0;
    inode = it->second->id;
    return 0;
}

bool Exists(std::string_view path) {
    const std::string p = Clean(path);
    return p == kRoot || gTable->nodes.count(p) != 0;
}

bool IsFolder(std::string_view path) { return FolderThere(Clean(path)); }

int PathLength(std::string_view path, std::int64_t& length) {
    const auto it = gTable->nodes.find(Clean(path));
    if (it == gTable->nodes.end() || it->second->folder) return -1;
    length = it->second->length;
    return 0;
}

int Remove(std::string_view path) {
    const std::string p = Clean(path);
    const auto it = gTable->nodes.find(p);
    if (it == gTable->nodes.end()) return err::kNotFound;
    if (it->second->folder) {
        // The first key not below "a/" is a child exactly when it begins with "a/"; otherwise the
        // folder is empty.
        const std::string below = p + "/";
        const auto child = gTable->nodes.lower_bound(below);
        if (child != gTable->nodes.end() && child->first.compare(0, below.size(), below) == 0)
            return err::kFailed;  // not empty
    }
    gTable->nodes.erase(it);
    return 0;
}

int MakeFolder(std::string_view path) {
    const std::string p = Clean(path);
    // One -1 covers a bad name, a taken name and a missing parent; MakeOneFolder in files.cpp
    // works out which errno to set.
    if (!PathFits(p) || Exists(p) || !FolderThere(Parent(p))) return -1;
    auto node = std::make_shared<Node>();
    node->folder = true;
    node->id = gTable->nextId++;
    gTable->nodes[p] = std::move(node);
    return 0;
}

int Move(std::string_view from, std::string_view to) {
    const std::string a = Clean(from), b = Clean(to);
    if (!Exists(a) || a == kRoot || Exists(b) || !FolderThere(Parent(b))) return -1;
    if (b.compare(0, a.size() + 1, a + "/") == 0) return -1;  // into itself
    // The node itself, then everything below it ("a/..." sorts apart from
    // "a" when names such as "a.x" lie between).
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
    const auto self = gTable->nodes.find(a);
    moved.emplace_back(b, self->second);
    // Entries leave the map first and return under their new names only after the scan, so the
    // scan cannot meet a key it has just made.
    gTable->nodes.erase(self);
    const std::string below = a + "/";
    for (auto it = gTable->nodes.lower_bound(below); it != gTable->nodes.end();) {
        if (it->first.compare(0, below.size(), below) != 0) break;
        // Moving "/r/a" to "/r/c" turns "/r/a/x" into "/r/c/x".
        moved.emplace_back(b + it->first.substr(a.size()), it->second);
        it = gTable->nodes.erase(it);
    }
    for (auto& [path, node] : moved) gTable->nodes[path] = std::move(node);
    return 0;
}

int SoleEntry(std::string_view folder, std::string& name) {
    const std::string p = Clean(folder) + "/";
    int seen = 0;
    std::string found;
    for (auto it = gTable->nodes.lower_bound(p); it != gTable->nodes.end(); ++it) {
        if (it->first.compare(0, p.size(), p) != 0) break;
        const std::string rest = it->first.substr(p.size());
        // Deeper entries such as "a/b" are passed over; their folder "a" has an entry of its own
        // and is counted there.
        if (rest.find('/') != std::string::npos) continue;
        if (++seen > 1) return 0;
        found = rest;
    }
    if (seen != 1) return 0;
    name = found;
    return 1;
}

}  // namespace oxt::dry
