// Small whole files of our own: settings stores, desktop entries, the
// desktop's lists. Read at once with a size limit, and replaced through a
// temporary file beside them, so that a reader never sees half a file and a
// crash leaves either the old or the new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace oxt {

// Reads the whole file `path` into `out` when it holds at most `limit`
// bytes. An absent file (no such file, or a path through something that is
// not a folder) reads as empty with `present` false and gives true. False
// for a file that cannot be opened (`present` false) or that cannot be read
// to its end or is larger than `limit` (`present` true).
bool ReadSmallFile(const std::string& path, std::string& out, bool& present, std::size_t limit);

// Makes `folder` and any missing folders above it (mode 0700 for new ones);
// true when it then is a folder. `folder` is an absolute path.
bool MakeFolders(const std::string& folder);

// Replaces `path` with a file of mode `mode` that holds `text`: written to a
// temporary file in the same folder, synced, renamed over `path`, then the
// folder synced. The folder must exist; a symbolic link at `path` is itself
// replaced. Gives 0, or the errno of the step that failed (EIO when the data
// could not be synced or closed, ENOSPC for a write that made no progress);
// the temporary file never stays behind.
int WriteFileAtomically(const std::string& path, std::string_view text, mode_t mode);

// The lock that the desktop's settings writers take before they rewrite a
// file of theirs: a file `<path>.lock` beside it, made only when absent,
// holding the process id, the program's name and the host name on three
// lines, and kept flock()ed by its owner. A lock file that nobody holds with
// flock() is stale when its process is gone (a process of this host) or when
// it is older than half a minute; it is then taken over.
class FileLock {
public:
    // Waits up to `wait` for the lock of `path` (the file the lock is for;
    // its folder must exist).
    FileLock(const std::string& path, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    std::string lockPath_;
    int fd_ = -1;
};

}  // namespace oxt
