// One output file of a job, from its exclusive creation to the moment it is
// kept or removed. Every format writes its items through this, so that:
//  - the file is created exclusively and never through a link, and every
//    write, length and time goes through the descriptor of that create, so a
//    name swapped or linked elsewhere meanwhile is never written through;
//  - a file that fails is removed only while its name still names the file
//    that was created, never what someone put there since;
//  - a failure anywhere in the job (an ExpandFailure the driver catches, or
//    the user's Stop) removes the file that was being written.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "engine/files.h"
#include "engine/job.h"
#include "engine/types.h"

namespace oxt {

class OutputFile {
public:
    OutputFile() = default;
    // A file neither kept nor discarded is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `spec` for reading and writing; a taken name is made unique
    // first and `spec` receives the name used. 0, or an engine result code.
    // Until Keep or Discard the file is the job's open output.
    int Create(FileSpec& spec);

    bool IsOpen() const { return handle_ != 0; }
    FileHandle Handle() const { return handle_; }
    const FileSpec& Spec() const { return spec_; }

    // What the format says of the item, for listings and reports.
    void Describe(const ItemFacts& facts);

    // The modification time (0 leaves it), and with bit 7 of `attributes`
    // no write permission; both through the descriptor.
    int SetInfo(MacTime modified, std::uint8_t attributes);

    // Closes the file and keeps it; 0, or the close's failure, after which
    // the file is removed like a discarded one.
    int Keep();
    // A listing's item, whose data was passed over: kept as it is, its size
    // the one given (-1 when it cannot be told without decoding).
    int KeepListed(std::int64_t size);
    // Closes the file and removes it while its name still names it.
    void Discard();

private:
    void Release();

    FileSpec spec_;
    FileHandle handle_ = 0;
    std::uint64_t logId_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// A folder made to hold an archive's items. When the archive fails (the
// handler returns without Succeeded, or a failure unwinds it) and the folder
// is still empty, it is removed again.
class MadeFolder {
public:
    MadeFolder() = default;
    ~MadeFolder();
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    void Set(std::string path) { path_ = std::move(path); }
    void Succeeded() { path_.clear(); }

private:
    std::string path_;
};

// Removes the job's open output file, if there is one (the driver, when a
// failure ends the job).
void DiscardOpenOutput();

}  // namespace oxt
