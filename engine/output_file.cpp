#include "engine/output_file.h"

#include "engine/state.h"

namespace oxt {

OutputFile::~OutputFile() {
    if (IsOpen()) Discard();
}

int OutputFile::Create(FileSpec& spec) {
    if (IsOpen()) Discard();
    FileHandle handle = 0;
    if (int rc = CreateNewFile(spec, handle); rc != 0) return rc;
    std::uint64_t device = 0, inode = 0;
    if (int rc = FileIdentity(handle, device, inode); rc != 0) {
        // Without its identity the file could not be told from a stranger
        // later; it is still surely ours now.
        CloseFile(handle);
        DeleteSpecFile(spec);
        return rc;
    }
    spec_ = spec;
    handle_ = handle;
    device_ = dev_t(device);
    inode_ = ino_t(inode);
    Engine().openOutput = this;
    logId_ = LogItem(spec_.path, false);
    return 0;
}

void OutputFile::Describe(const ItemFacts& facts) { LogFacts(logId_, facts); }

int OutputFile::SetInfo(MacTime modified, std::uint8_t attributes) {
    return SetOpenFileInfo(handle_, modified, attributes);
}

void OutputFile::Release() {
    auto& e = Engine();
    if (e.openOutput == this) e.openOutput = nullptr;
    handle_ = 0;
}

int OutputFile::Keep() {
    if (!IsOpen()) return 0;
    // A write still to be stored can fail yet, and a close can report that
    // data never reached the disk: either way the file goes.
    int rc = FinishWrites(handle_);
    if (rc == 0) {
        // The size written, for the job's record when it keeps one.
        std::int64_t length = 0;
        if (logId_ != 0 && GetFileLength(handle_, length) == 0) LogSize(logId_, length);
        rc = CloseFile(handle_);
    } else {
        CloseFile(handle_);
    }
    if (rc != 0) {
        handle_ = 0;
        std::uint64_t device = 0, inode = 0;
        if (PathIdentity(spec_.path, device, inode) == 0 && device == device_ && inode == inode_)
            DeleteSpecFile(spec_);
        Release();
        return rc;
    }
    Release();
    return 0;
}

int OutputFile::KeepListed(std::int64_t size) {
    if (!IsOpen()) return 0;
    CloseFile(handle_);
    LogSize(logId_, size);
    Release();
    return 0;
}

void OutputFile::Discard() {
    if (!IsOpen()) return;
    std::uint64_t device = 0, inode = 0;
    const bool stillOurs =
        PathIdentity(spec_.path, device, inode) == 0 && device == device_ && inode == inode_;
    // Once the name is gone nothing can read what was still to be written.
    if (stillOurs && DeleteSpecFile(spec_) == 0) DropPendingWrites(handle_);
    CloseFile(handle_);
    Release();
}

MadeFolder::~MadeFolder() {
    // Only an empty folder goes: rmdir refuses any other.
    if (!path_.empty()) RemoveEmptyFolder(path_);
}

void DiscardOpenOutput() {
    if (OutputFile* open = Engine().openOutput) open->Discard();
}

}  // namespace oxt
