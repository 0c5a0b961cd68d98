// The destination of a test or a listing: files and folders kept in memory
// below a root that stands for the destination folder, so that naming, unique
// names, folders made and moved, and the lengths written behave as on disk
// while nothing is written anywhere. A file's bytes are dropped as they are
// written, except for a file that a later level reads back (an archive
// decoded from BinHex, say): that one is held in an unnamed temporary file,
// which no folder shows and which goes with the job.
//
// The file primitives of files.h call these for every path below the root
// and every handle of such a file; nothing else needs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/files.h"
#include "engine/types.h"

namespace oxt::dry {

// The folder that stands for the destination in a test or a listing.
constexpr std::string_view kRoot = "/oxtavel-dry-run";

// Starts an empty destination (the engine's mode says a test or a listing);
// End forgets it and every file held for it.
void Begin();
void End();
// True while a dry destination is active and `path` is its root or below it.
bool Owns(std::string_view path);
// Handles of files kept here are negative.
inline bool IsDryHandle(FileHandle h) { return h < 0; }

// The next file created keeps its bytes, to be read back.
void KeepBytesOfNextFile();

int CreateFile(FileSpec& spec, FileHandle* handle);
int OpenFile(std::string_view path, FileHandle& handle);
int Close(FileHandle h);
int Read(FileHandle h, std::int64_t& count, void* buffer);
int Write(FileHandle h, std::int64_t& count, const void* buffer);
int Seek(FileHandle h, int origin, std::int64_t offset);
int SetLength(FileHandle h, std::int64_t length);
int GetLength(FileHandle h, std::int64_t& length);
int GetPosition(FileHandle h, std::int64_t& position);
int Identity(FileHandle h, std::uint64_t& device, std::uint64_t& inode);
int PathIdentity(std::string_view path, std::uint64_t& device, std::uint64_t& inode);

bool Exists(std::string_view path);
bool IsFolder(std::string_view path);
int PathLength(std::string_view path, std::int64_t& length);
// Removes a file, or a folder with nothing in it.
int Remove(std::string_view path);
int MakeFolder(std::string_view path);  // EEXIST-like -1 when taken
int Move(std::string_view from, std::string_view to);  // never replaces
int SoleEntry(std::string_view folder, std::string& name);

}  // namespace oxt::dry
