// The file primitives through which the driver and every format handler touch
// the file system. They return the engine's result codes and never throw: 0
// success, -39 a short read, or a negative code in the Macintosh style for
// what the system refused (err::kNotFound, err::kPermission, ...; -1 for
// anything without a code of its own). The system's own reason for the last
// failure stays available to tell the user.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace oxt {

// An open file; 0 stands for no file. Never -1.
using FileHandle = int;

// Host limits on names and paths. A path that does not fit is refused, never
// cut: PathFits tells, and the primitives that create answer ENAMETOOLONG.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxPathBytes = 4095;
bool PathFits(std::string_view path);

enum OpenMode { kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2 };

int OpenDataFork(const FileSpec* spec, int mode, FileHandle& handle);
// Host files have one fork, so this opens the same file.
int OpenResourceFork(const FileSpec* spec, int mode, FileHandle& handle);
// Creates an empty file exclusively for reading and writing, never
// overwriting and never following a symbolic link; a taken name is made
// unique first. 0 or a result code; `handle` receives the open file. Output
// files are made through OutputFile, which keeps this descriptor.
int CreateNewFile(FileSpec& spec, FileHandle& handle);
// The same, closing the file again: it only reserves the name.
int CreateNewFile(FileSpec& spec);
int CloseFile(FileHandle handle);
// 0 all read, -39 fewer (count tells how many), -1 error (count 0; the
// reason is kept for LastSystemReason).
int ReadBytes(FileHandle handle, std::int64_t& count, void* buffer);
// 0 when every byte was stored; -1 on an error or a short write (a full
// disk), with count the bytes that were stored.
//
// Past the first mebibyte of a regular file the bytes are taken (count all
// of them) and written behind, on a thread of their own: a failure of those
// is the result of the next WriteBytes to the handle (count 0), or of
// FinishWrites, or else of CloseFile, with its reason kept. Every other
// primitive given the handle, and every one that opens, moves or looks at a
// file by path, sees the file with all the bytes taken.
int WriteBytes(FileHandle handle, std::int64_t& count, const void* buffer);
// Waits until every byte WriteBytes took for `handle` is stored: 0, or the
// failure of a write behind not reported yet, as WriteBytes would give it.
int FinishWrites(FileHandle handle);
// For a file already removed, whose bytes no one is to read: the bytes taken
// that were not stored yet are dropped. A failure is still the close's.
void DropPendingWrites(FileHandle handle);
// Copies `count` bytes of `from`, starting at `offset`, to the position of
// `to` inside the system (without passing them through this process),
// moving `to` on but not `from`. 0 when every byte was copied; err::kEndOfFile
// when `from` ended first, -1 when the system would not copy (between file
// systems, on a system without the call, for some kinds of file) or failed;
// `count` tells the bytes copied either way. A caller falls back to reading
// and writing for the rest, which also reports any real failure.
int CopyFileBytes(FileHandle from, std::int64_t offset, FileHandle to, std::int64_t& count);
// True for an open regular file (no pipe, device or terminal).
bool IsRegularFile(FileHandle handle);
// The system's descriptor of an open file, for mapping it; -1 for none and
// for the engine's in-memory files.
int SystemDescriptor(FileHandle handle);
// Whether CopyFileBytes from `fromOffset` to `to` (at its position) is worth
// trying in place of reading and writing: when both offsets are the same
// within a page, so that the system moves whole pages (or shares blocks),
// or when `to` is on a network file system, whose server copies without
// the bytes crossing the network. A copy between pages of different offsets
// is slower than reading and writing through a large buffer.
bool SystemCopyPays(std::int64_t fromOffset, FileHandle to);
int SeekFile(FileHandle handle, int origin, std::int64_t offset);
int SetFileLength(FileHandle handle, std::int64_t length);
int GetFileLength(FileHandle handle, std::int64_t& length);
int GetFileLengthByPath(const FileSpec& spec, std::int64_t& length);
int GetFilePosition(FileHandle handle, std::int64_t& position);
int DeleteSpecFile(const FileSpec& spec);

struct FileInfo {
    std::string name;  // leaf name without its extension
    OSType type = 0;
    OSType creator = 0;
    std::uint16_t finderFlags = 0;
    std::int64_t dataLength = 0;
    std::int64_t resourceLength = 0;
};
int GetFileInfo(const FileSpec& spec, FileInfo* info);

// Sets the times (engine time values, 0 leaves a time alone) and, with bit 7
// of `attributes`, makes the file read-only. Type, creator, Finder flags and
// icon position have no place on this file system and are accepted only.
int SetFileInfo(const FileSpec& spec, OSType type, OSType creator,
                std::uint16_t finderFlags, std::uint32_t iconPosition,
                MacTime created, MacTime modified, std::uint8_t attributes);
// The same for an open file, through its descriptor.
int SetOpenFileInfo(FileHandle handle, MacTime modified, std::uint8_t attributes);

// The engine's code for a system error number.
int ResultFromErrno(int error);
// The system's words for the last failure of a primitive ("No such file or
// directory"), or for the code when no failure was kept.
std::string LastSystemReason();
// Keeps `error` (an errno) as the last failure, for a failure that another
// thread of the job met and hands over.
void KeepSystemError(int error);
std::string ReasonOf(int code);
// The device and inode of an open file, or of a path without following a
// final link; 0 or a result code.
int FileIdentity(FileHandle handle, std::uint64_t& device, std::uint64_t& inode);
int PathIdentity(std::string_view path, std::uint64_t& device, std::uint64_t& inode);

// The calendar fields (year, month, day, time of day) that a local
// Macintosh date names, as they stand, with no time zone; false when the
// system cannot break the date down.
bool MacTimeFields(MacTime t, struct tm& fields);
// The POSIX time of the instant that a local Macintosh date names in the
// user's time zone.
std::int64_t MacTimeToUnix(MacTime t);

// 1 when the folder cannot be written by the user or cannot be examined.
int IsLocked(const FileSpec& spec);
// 0 when the folder exists and the user may write into it, else the code of
// what stands in the way (err::kNotFound, err::kPermission, ...).
int FolderAccess(const FileSpec& spec);

int PathExists(std::string_view path);
int IsFolder(std::string_view path);
int HasFreeSpace(const FileSpec& folder, std::uint64_t needed);
int SoleFolderEntry(std::string_view folder, std::string& name);

// A path that is free: the path itself when nothing stands there, else the
// first free "name.N.ext" (N from 1, before the last extension; a folder's
// or extensionless name gets "name.N"). Within a job the search for a name
// goes on from the number it gave last, so many items of one name cost no
// more than one each; whatever stands there is still checked. When the
// numbered form no longer fits the host's limits it is given as it is, for
// the create that follows to refuse. A plain check: the create must still be
// exclusive.
void MakeUniqueName(FileSpec& spec);
void MakeUniquePath(std::string& path);
// Forgets the numbers given: the driver calls it as each file's job starts.
void ResetUniqueNames();
// Creates the folder `name` in `parent` (the parent itself when `name` is
// empty) under its first free name: a name taken, even between the check
// and the creation, moves on to the next. 0, or -1 when none can be made.
int CreateUniqueFolder(const FileSpec& parent, FileSpec& out, std::string_view name);
// Creates each level of `relative` below `parent`; a level that is a folder
// already is passed through (a symbolic link is not), the last one must be
// new. 0, or -1 (with `out` naming the whole path all the same).
int CreateFolderPath(const FileSpec& parent, FileSpec& out, std::string_view relative);

// Moves a file or folder, never replacing what stands at the target; 0 or -1.
int MovePath(const std::string& from, const std::string& to);
// Removes a folder that holds nothing; 0 or -1.
int RemoveEmptyFolder(const std::string& path);

// Path text helpers ('/' separates).
std::string JoinPath(std::string_view folder, std::string_view name);
std::string_view LeafName(std::string_view path);
std::string_view ParentFolder(std::string_view path);  // without the final '/'
// The extension of the leaf name, from its last dot, dot included; empty
// when the leaf has no dot.
std::string_view ExtensionOf(std::string_view path);
// The extension without its dot, letters a to z upper-cased.
std::string UpperExtension(std::string_view path);

// The path made absolute (from the working folder) and lexically normal: no
// empty or "." components, each ".." takes away the one before it (never
// above "/"), no '/' at the end. Empty for an empty path.
std::string NormalPath(std::string_view path);
// True when `path` is `folder` or lies below it, comparing whole components
// of both in their normal forms, and again with the part of each that exists
// resolved through its symbolic links. Never for an empty path or folder.
bool IsInsideFolder(std::string_view path, std::string_view folder);
// True when `path` lies in a web browser's cache or temporary download
// folder, or in `hostFolder` (the host's own answer; may be empty), where
// expanded files would be taken for the browser's and cleared away.
bool IsInCacheFolder(std::string_view path, std::string_view hostFolder);

}  // namespace oxt
