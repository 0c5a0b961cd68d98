#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bytes.h"
#include "platform/home_folders.h"
#include "platform/text_file.h"

namespace oxt::reg {

namespace {

// The first line of every store file; a file without it is not ours.
constexpr std::string_view kHeader = "oxtavel-store 1";
// The last line; a file that lacks it was cut short.
constexpr std::string_view kTrailer = "E";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        return a.size() < b.size();
    }
};

struct Value {
    ValueType type = ValueType::String;
    std::string text;
    std::uint32_t number = 0;
};

struct Node {
    std::map<std::string, Value, CaseLess> values;
    std::map<std::string, std::unique_ptr<Node>, CaseLess> children;
};

// What a file looked like when we read or wrote it, to notice another
// process replacing it.
struct FileId {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileId&) const = default;
};

struct RootStore {
    std::string file;  // where `tree` came from
    FileId id;
    bool loaded = false;
    // A damaged file that could not be moved aside: it is never written
    // over, so every change fails until it is dealt with.
    bool blocked = false;
    // Changed in memory by the open batch and not written yet.
    bool dirty = false;
    Node tree;
};

RootStore gStores[3];
std::uint64_t gChanges = 0;
std::vector<std::string> gDamage;

const char* FileName(Root root) {
    switch (root) {
    case Root::CurrentUser: return "current-user.reg";
    case Root::ClassesRoot: return "classes-root.reg";
    case Root::LocalMachine: return "local-machine.reg";
    }
    return "unknown.reg";
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Splits a key path into its names; false for an empty name, a name that is
// too long, or a path that is too deep.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
    if (path.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        std::string_view name = path.substr(start, end - start);
        if (name.empty() || name.size() > kMaxKeyNameBytes || HasNul(name)) return false;
        parts.push_back(name);
        if (parts.size() > kMaxKeyDepth) return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

std::string JoinKeyPath(std::string_view parent, std::string_view sub) {
    if (parent.empty()) return std::string(sub);
    if (sub.empty()) return std::string(parent);
    std::string out(parent);
    out += '\\';
    out += sub;
    return out;
}

Node* Walk(Node& from, const std::vector<std::string_view>& parts) {
    Node* n = &from;
    for (std::string_view name : parts) {
        auto it = n->children.find(name);
        if (it == n->children.end()) return nullptr;
        n = it->second.get();
    }
    return n;
}

FileId Identify(const std::string& file) {
    FileId id;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Anything but absence counts as present, so that reading it is
        // tried and fails as damage instead of being taken for "empty".
        id.present = errno != ENOENT && errno != ENOTDIR;
        return id;
    }
    id.present = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    return id;
}

// ---- the text format ---------------------------------------------------
// Line records separated by '\n', fields by '\t':
//   K[\tname]...      a key, by the names from the root down; "K" is the root
//   S\tname\tdata     a string value of the key above
//   D\tname\tdecimal  a 32-bit integer value of the key above
// Names and data escape '\\', tab, newline, carriage return as \\ \t \n \r
// and the other control bytes as \xHH.

void Escape(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
}

bool Unescape(std::string_view in, std::string& out, std::size_t limit) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;  // raw control bytes are never written
        if (c != '\\') {
            out += c;
        } else {
            if (++i >= in.size()) return false;
            switch (in[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                if (i + 2 >= in.size()) return false;
                const int hi = HexDigitValue(in[i + 1]), lo = HexDigitValue(in[i + 2]);
                if (hi < 0 || lo < 0) return false;
                const char b = char(hi * 16 + lo);
                if (b == '\0') return false;
                out += b;
                i += 2;
                break;
            }
            default: return false;
            }
        }
        if (out.size() > limit) return false;
    }
    return true;
}

void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(line.find('\t', start), line.size());
        fields.push_back(line.substr(start, end - start));
        if (end == line.size()) return;
        start = end + 1;
    }
}

bool ParseDecimal(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFu || (s.size() > 1 && s[0] == '0')) return false;
    out = std::uint32_t(v);
    return true;
}

// Parses a whole store file; false for anything we would not have written.
bool Parse(std::string_view text, Node& root) {
    root = Node{};
    std::set<const Node*> declared;
    Node* current = nullptr;
    std::vector<std::string_view> fields;
    std::string name, data;
    std::size_t pos = 0, lineNo = 0;
    bool ended = false;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return false;  // every line ends with '\n'
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (ended) return false;  // nothing may follow the trailer
        if (lineNo++ == 0) {
            if (line != kHeader) return false;
            continue;
        }
        if (line == kTrailer) {
            ended = true;
            continue;
        }
        SplitFields(line, fields);
        if (fields[0] == "K") {
            if (fields.size() - 1 > kMaxKeyDepth) return false;
            Node* n = &root;
            for (std::size_t i = 1; i < fields.size(); ++i) {
                if (!Unescape(fields[i], name, kMaxKeyNameBytes) || name.empty() ||
                    name.find('\\') != std::string::npos)
                    return false;
                auto it = n->children.find(name);
                if (it == n->children.end()) {
                    if (n->children.size() >= kMaxSubkeys) return false;
                    it = n->children.emplace(name, std::make_unique<Node>()).first;
                }
                n = it->second.get();
            }
            if (!declared.insert(n).second) return false;  // the same key twice
            current = n;
        } else if (fields[0] == "S" || fields[0] == "D") {
            if (!current || fields.size() != 3) return false;
            if (!Unescape(fields[1], name, kMaxValueNameBytes)) return false;
            if (current->values.count(name) || current->values.size() >= kMaxValues) return false;
            Value v;
            if (fields[0] == "S") {
                if (!Unescape(fields[2], data, kMaxStringBytes)) return false;
                v.type = ValueType::String;
                v.text = data;
            } else {
                if (!ParseDecimal(fields[2], v.number)) return false;
                v.type = ValueType::Dword;
            }
            current->values.emplace(name, std::move(v));
        } else {
            return false;
        }
    }
    return ended;
}

void SerializeNode(const Node& n, std::vector<std::string>& path, std::string& out) {
    out += 'K';
    for (const std::string& name : path) {
        out += '\t';
        Escape(out, name);
    }
    out += '\n';
    for (const auto& [name, v] : n.values) {
        out += v.type == ValueType::String ? "S\t" : "D\t";
        Escape(out, name);
        out += '\t';
        if (v.type == ValueType::String) Escape(out, v.text);
        else out += std::to_string(v.number);
        out += '\n';
    }
    for (const auto& [name, child] : n.children) {
        path.push_back(name);
        SerializeNode(*child, path, out);
        path.pop_back();
    }
}

std::string Serialize(const Node& root) {
    std::string out(kHeader);
    out += '\n';
    std::vector<std::string> path;
    SerializeNode(root, path, out);
    out += kTrailer;
    out += '\n';
    return out;
}

// ---- files ------------------------------------------------------------

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Renames a damaged file to a name of its own; the damaged file is never
// replaced and never replaces anything. Returns the new name or empty.
std::string MoveAside(const std::string& file) {
    const std::string base = file + ".damaged-" + Timestamp();
    for (int n = 0; n < 100; ++n) {
        const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            return target;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: rename, after looking first.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), target.c_str()) == 0) return target;
        return {};
    }
    return {};
}

void Load(RootStore& s, const std::string& file, const FileId& id) {
    s.file = file;
    s.id = id;
    s.loaded = true;
    s.blocked = false;
    s.tree = Node{};
    if (!id.present) return;
    std::string text;
    bool present;
    // It was there a moment ago: gone by now, it is one that cannot be read.
    if (ReadSmallFile(file, text, present, kMaxFileBytes) && present && Parse(text, s.tree)) return;
    s.tree = Node{};
    const std::string aside = MoveAside(file);
    if (!aside.empty()) {
        gDamage.push_back("the settings file " + file + " could not be read; it was moved to " +
                          aside + " and the defaults are used");
        s.id = Identify(file);
        return;
    }
    gDamage.push_back("the settings file " + file +
                      " could not be read and could not be moved aside; it is left as it is, "
                      "the defaults are used and nothing is saved");
    s.blocked = true;
}

RootStore& Fresh(Root root) {
    RootStore& s = gStores[static_cast<int>(root)];
    const std::string file = StoreFile(root);
    if (file.empty()) {
        // No home folder: an empty store that cannot be written.
        s.file.clear();
        s.tree = Node{};
        s.loaded = true;
        s.blocked = true;
        return s;
    }
    // The open batch holds the lock, and its changes are newer than the file.
    if (s.dirty) return s;
    const FileId id = Identify(file);
    if (!s.loaded || s.file != file || !(s.id == id)) Load(s, file, id);
    return s;
}

int ErrnoResult(int e) {
    return e == EACCES || e == EPERM || e == EROFS ? kAccessDenied : kCantWrite;
}

// The store files hold the user's settings: readable by the user alone.
int WriteAtomically(const std::string& file, const std::string& text) {
    const int e = WriteFileAtomically(file, text, 0600);
    return e == 0 ? kSuccess : ErrnoResult(e);
}

// Holds the store folder's lock file, so that two processes changing the
// store one after the other each build on the other's change.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

int gBatchDepth = 0;
std::unique_ptr<FolderLock> gBatchLock;

int WriteRoot(RootStore& s) {
    const std::string text = Serialize(s.tree);
    const int rc = text.size() > kMaxFileBytes ? kCantWrite : WriteAtomically(s.file, text);
    if (rc != kSuccess) {
        s.loaded = false;  // the change did not land: read the file again next time
        return rc;
    }
    s.id = Identify(s.file);
    return kSuccess;
}

// Runs `change` on the current tree and writes the result. `change` returns
// 0 after changing the tree, or an error code after leaving it alone.
template <typename Change>
int Mutate(Root root, Change change) {
    const std::string folder = StoreFolder();
    if (folder.empty() || !MakeFolders(folder)) return kAccessDenied;
    std::unique_ptr<FolderLock> lock;
    if (gBatchDepth == 0) lock = std::make_unique<FolderLock>(folder);
    else if (!gBatchLock) gBatchLock = std::make_unique<FolderLock>(folder);
    RootStore& s = Fresh(root);
    if (s.blocked) return kAccessDenied;
    if (int rc = change(s.tree); rc != kSuccess) return rc;
    if (gBatchDepth > 0) {
        s.dirty = true;
        ++gChanges;
        return kSuccess;
    }
    const int rc = WriteRoot(s);
    if (rc == kSuccess) ++gChanges;
    return rc;
}

// The node of an open key, or null when the key has gone.
Node* NodeOf(Node& tree, const Key& key) {
    std::vector<std::string_view> parts;
    if (!SplitPath(key.path, parts)) return nullptr;
    return Walk(tree, parts);
}

bool ValidValueName(std::string_view name) {
    return name.size() <= kMaxValueNameBytes && !HasNul(name);
}

}  // namespace

Batch::Batch() { ++gBatchDepth; }

Batch::~Batch() {
    if (--gBatchDepth > 0) return;
    for (RootStore& s : gStores) {
        if (!s.dirty) continue;
        s.dirty = false;
        WriteRoot(s);
    }
    gBatchLock.reset();
}

std::string StoreFolder() {
    const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
    return config.empty() ? config : config + "/oxtavel";
}

std::string StoreFile(Root root) {
    std::string folder = StoreFolder();
    if (folder.empty()) return {};
    return folder + "/" + FileName(root);
}

std::uint64_t ChangeCount() { return gChanges; }

std::vector<std::string> TakeDamageReports() {
    std::vector<std::string> out;
    out.swap(gDamage);
    return out;
}

int OpenKey(const Key& parent, std::string_view subkey, Key& out) {
    std::vector<std::string_view> parts;
    if (!SplitPath(parent.path, parts) || !SplitPath(subkey, parts)) return kInvalidParameter;
    RootStore& s = Fresh(parent.root);
    if (!NodeOf(s.tree, parent)) return kKeyDeleted;
    if (!Walk(s.tree, parts)) return kFileNotFound;
    out = Key{parent.root, JoinKeyPath(parent.path, subkey)};
    return kSuccess;
}

int CreateKey(const Key& parent, std::string_view subkey, Key& out, bool* created) {
    std::vector<std::string_view> parts;
    if (!SplitPath(parent.path, parts) || !SplitPath(subkey, parts)) return kInvalidParameter;
    if (created) *created = false;
    {
        RootStore& s = Fresh(parent.root);
        if (!NodeOf(s.tree, parent)) return kKeyDeleted;
        if (Walk(s.tree, parts)) {
            out = Key{parent.root, JoinKeyPath(parent.path, subkey)};
            return kSuccess;
        }
    }
    int rc = Mutate(parent.root, [&](Node& tree) {
        if (!NodeOf(tree, parent)) return kKeyDeleted;
        // Check the whole chain first so that a refusal changes nothing.
        Node* n = &tree;
        std::size_t i = 0;
        for (; i < parts.size(); ++i) {
            auto it = n->children.find(parts[i]);
            if (it == n->children.end()) break;
            n = it->second.get();
        }
        if (i < parts.size() && n->children.size() >= kMaxSubkeys) return kInvalidParameter;
        for (; i < parts.size(); ++i)
            n = n->children.emplace(std::string(parts[i]), std::make_unique<Node>())
                    .first->second.get();
        return kSuccess;
    });
    if (rc != kSuccess) return rc;
    if (created) *created = true;
    out = Key{parent.root, JoinKeyPath(parent.path, subkey)};
    return kSuccess;
}

int DeleteKey(const Key& parent, std::string_view subkey) {
    if (subkey.empty()) return kBadKey;
    std::vector<std::string_view> parts;
    if (!SplitPath(parent.path, parts) || !SplitPath(subkey, parts)) return kInvalidParameter;
    {
        RootStore& s = Fresh(parent.root);
        if (!NodeOf(s.tree, parent)) return kKeyDeleted;
        Node* n = Walk(s.tree, parts);
        if (!n) return kFileNotFound;
        if (!n->children.empty()) return kAccessDenied;
    }
    return Mutate(parent.root, [&](Node& tree) {
        std::vector<std::string_view> above(parts.begin(), parts.end() - 1);
        Node* up = Walk(tree, above);
        if (!up) return kFileNotFound;
        auto it = up->children.find(parts.back());
        if (it == up->children.end()) return kFileNotFound;
        if (!it->second->children.empty()) return kAccessDenied;
        up->children.erase(it);
        return kSuccess;
    });
}

namespace {
// The name at `index` in a key's subkeys or values, in name order.
template <typename Map>
int NameAt(const Map& entries, std::uint32_t index, std::string& name) {
    if (index >= entries.size()) return kNoMoreItems;
    name = std::next(entries.begin(), index)->first;
    return kSuccess;
}

// The value `name` of an open key; valid until the store is next read.
int FindValue(const Key& key, std::string_view name, const Value*& value) {
    Node* n = NodeOf(Fresh(key.root).tree, key);
    if (!n) return kKeyDeleted;
    auto it = n->values.find(name);
    if (it == n->values.end()) return kFileNotFound;
    value = &it->second;
    return kSuccess;
}
}  // namespace

int EnumKey(const Key& key, std::uint32_t index, std::string& name) {
    Node* n = NodeOf(Fresh(key.root).tree, key);
    return n ? NameAt(n->children, index, name) : kKeyDeleted;
}

int EnumValue(const Key& key, std::uint32_t index, std::string& name) {
    Node* n = NodeOf(Fresh(key.root).tree, key);
    return n ? NameAt(n->values, index, name) : kKeyDeleted;
}

int QueryType(const Key& key, std::string_view name, ValueType& type) {
    const Value* v = nullptr;
    if (int rc = FindValue(key, name, v); rc != kSuccess) return rc;
    type = v->type;
    return kSuccess;
}

int QueryString(const Key& key, std::string_view name, std::string& out, std::size_t capacity) {
    const Value* v = nullptr;
    if (int rc = FindValue(key, name, v); rc != kSuccess) return rc;
    if (v->type != ValueType::String) return kUnsupportedType;
    if (v->text.size() + 1 > capacity) return kMoreData;
    out = v->text;
    return kSuccess;
}

int QueryDword(const Key& key, std::string_view name, std::uint32_t& out) {
    const Value* v = nullptr;
    if (int rc = FindValue(key, name, v); rc != kSuccess) return rc;
    if (v->type != ValueType::Dword) return kUnsupportedType;
    out = v->number;
    return kSuccess;
}

namespace {
int SetValue(const Key& key, std::string_view name, Value v) {
    if (!ValidValueName(name)) return kInvalidParameter;
    if (v.type == ValueType::String && (v.text.size() > kMaxStringBytes || HasNul(v.text)))
        return kInvalidParameter;
    if (!NodeOf(Fresh(key.root).tree, key)) return kKeyDeleted;
    return Mutate(key.root, [&](Node& tree) {
        Node* n = NodeOf(tree, key);
        if (!n) return kKeyDeleted;
        auto it = n->values.find(name);
        if (it != n->values.end()) {
            it->second = v;
            return kSuccess;
        }
        if (n->values.size() >= kMaxValues) return kInvalidParameter;
        n->values.emplace(std::string(name), v);
        return kSuccess;
    });
}
}  // namespace

int SetString(const Key& key, std::string_view name, std::string_view data) {
    Value v;
    v.type = ValueType::String;
    v.text = data;
    return SetValue(key, name, std::move(v));
}

int SetDword(const Key& key, std::string_view name, std::uint32_t data) {
    Value v;
    v.type = ValueType::Dword;
    v.number = data;
    return SetValue(key, name, std::move(v));
}

int DeleteValue(const Key& key, std::string_view name) {
    if (!ValidValueName(name)) return kInvalidParameter;
    {
        Node* n = NodeOf(Fresh(key.root).tree, key);
        if (!n) return kKeyDeleted;
        if (!n->values.count(name)) return kFileNotFound;
    }
    return Mutate(key.root, [&](Node& tree) {
        Node* n = NodeOf(tree, key);
        if (!n) return kKeyDeleted;
        auto it = n->values.find(name);
        if (it == n->values.end()) return kFileNotFound;
        n->values.erase(it);
        return kSuccess;
    });
}

}  // namespace oxt::reg
