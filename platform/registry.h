// A small hierarchical key store in place of the system registry: three roots,
// keys named by paths with '\' between their names, and in each key a default
// value (the empty name) and named values, each a string or a 32-bit integer.
// Key and value names are compared without regard to ASCII case and keep the
// case they were created with.
//
// Each root lives in one text file under $XDG_CONFIG_HOME/oxtavel/ (by default
// ~/.config/oxtavel/). Every change is written at once, to a temporary file that
// then replaces the old one, so a crash leaves either the old or the new store.
// The file is re-read when another process has replaced it. A file that cannot
// be read or does not parse is moved aside under a ".damaged-<time>" name and
// the root starts empty; it is never overwritten.
//
// Results are 0 or Win32-style error codes, so that code written against the
// system registry reads the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oxt::reg {

// Result codes (the values of their Win32 namesakes).
constexpr int kSuccess = 0;
constexpr int kFileNotFound = 2;        // no such key or value
constexpr int kAccessDenied = 5;        // the store cannot be written, or the key has subkeys
constexpr int kInvalidParameter = 87;   // an empty, too long or malformed name or value
constexpr int kMoreData = 234;          // the value does not fit the caller's buffer
constexpr int kNoMoreItems = 259;       // enumeration past the last entry
constexpr int kBadKey = 1010;
constexpr int kCantWrite = 1013;        // writing the store failed
constexpr int kKeyDeleted = 1018;       // the key was deleted since it was opened
constexpr int kUnsupportedType = 1630;  // the value has another type than asked for

enum class Root : std::uint8_t { CurrentUser, ClassesRoot, LocalMachine };

enum class ValueType : std::uint32_t { String = 1, Dword = 4 };

// An open key: its root and its path below the root ("" is the root itself).
// A key stays usable as long as the key exists; opening costs nothing, so
// there is nothing to close.
struct Key {
    Root root = Root::CurrentUser;
    std::string path;
};

inline const Key kCurrentUser{Root::CurrentUser, {}};
inline const Key kClassesRoot{Root::ClassesRoot, {}};
inline const Key kLocalMachine{Root::LocalMachine, {}};

// Bounds on what the store holds; the same bounds apply to a file being read.
constexpr std::size_t kMaxKeyNameBytes = 255;
constexpr std::size_t kMaxKeyDepth = 64;
constexpr std::size_t kMaxValueNameBytes = 16383;
constexpr std::size_t kMaxStringBytes = 65535;
constexpr std::size_t kMaxSubkeys = 65536;  // per key
constexpr std::size_t kMaxValues = 65536;   // per key
constexpr std::size_t kMaxFileBytes = 16u << 20;

// Opens the key `subkey` below `parent`; kFileNotFound when it does not exist.
// An empty subkey opens `parent` itself.
int OpenKey(const Key& parent, std::string_view subkey, Key& out);
// Opens the key, creating it and any missing keys above it. `created` tells
// whether the key is new.
int CreateKey(const Key& parent, std::string_view subkey, Key& out, bool* created = nullptr);
// Deletes the key `subkey` below `parent`, which must have no subkeys
// (kAccessDenied otherwise, as the system does).
int DeleteKey(const Key& parent, std::string_view subkey);
// The name of the subkey at `index` in name order; kNoMoreItems past the end.
int EnumKey(const Key& key, std::uint32_t index, std::string& name);
// The name of the value at `index` in name order ("" is the default value).
int EnumValue(const Key& key, std::uint32_t index, std::string& name);

// Reads a string value. `capacity` counts the terminating zero the way the
// system's buffers do: a value of capacity bytes or more is kMoreData.
int QueryString(const Key& key, std::string_view name, std::string& out,
                std::size_t capacity = kMaxStringBytes + 1);
int QueryDword(const Key& key, std::string_view name, std::uint32_t& out);
// The type of a value, or kFileNotFound.
int QueryType(const Key& key, std::string_view name, ValueType& type);

int SetString(const Key& key, std::string_view name, std::string_view data);
int SetDword(const Key& key, std::string_view name, std::uint32_t data);
int DeleteValue(const Key& key, std::string_view name);

// Groups changes: while a batch is alive the store's lock is held from the
// first change on, changes are kept in memory, and each changed root is
// written once when the outermost batch ends. A failure at that point is
// not reported (the settings code reports none), and the next read sees
// the file as it is.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

// The folder that holds the store files: $XDG_CONFIG_HOME/oxtavel, or
// ~/.config/oxtavel; empty when neither can be found.
std::string StoreFolder();
// The file that holds one root.
std::string StoreFile(Root root);

// Counts the changes written since the process started; a caller compares
// two readings to learn whether anything changed in between.
std::uint64_t ChangeCount();

// Store files found damaged and moved aside since the last call: for each, a
// line naming the file and where it went. The front-ends show them.
std::vector<std::string> TakeDamageReports();

}  // namespace oxt::reg
