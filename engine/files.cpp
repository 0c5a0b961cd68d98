/*
 * Provides the file, folder and path operations of the engine, sent either to the system or, for a
 * path below the dry-run root or a negative handle, to the in-memory destination. File writes pass
 * through write_behind, so an operation that depends on a file's bytes, position or times drains
 * them before it asks the system. Where a failure is kept, its errno stays in one shared variable,
 * which LastSystemReason turns into words next to the engine code returned. Numbered names are
 * proposed by looking at what exists and then claimed by an exclusive create, which asks for
 * another name when the first was taken in between.
 */
#include "engine/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/dry_run.h"
#include "engine/job.h"
#include "engine/state.h"
#include "engine/write_behind.h"
#include "platform/home_folders.h"

namespace oxt {

namespace {
// Handles are descriptors plus one, so that 0 can stand for no file even
// where descriptor 0 is a file.
int Fd(FileHandle h) { return h - 1; }
FileHandle Handle(int fd) { return fd + 1; }

// Takes off one slash and leaves "/" whole. The callers that use lstat need this: with a trailing
// slash the system would follow a symbolic link instead of looking at the link itself.
std::string StripTrailingSlash(std::string_view path) {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// The errno of the last primitive that failed; one job runs at a time.
int gLastErrno = 0;

// Keeps errno as the last failure and gives its engine code.
int Failed() {
    // errno is copied before anything else runs, since a later library call may change it.
    gLastErrno = errno;
    return ResultFromErrno(gLastErrno);
}

// The system error number that stands for an engine code.
int ErrnoOf(int code) {
    // Reverses ResultFromErrno with one number per code, so the exact cause can be lost: EDQUOT
    // becomes kDiskFull, which comes back as ENOSPC. A result of 0 tells ReasonOf that no system
    // text fits.
    switch (code) {
    case err::kDiskFull: return ENOSPC;
    case err::kIoError: return EIO;
    case err::kBadName: return ENAMETOOLONG;
    case err::kTooManyOpen: return EMFILE;
    case err::kNotFound: return ENOENT;
    case err::kWriteProtected: return EROFS;
    case err::kDuplicateName: return EEXIST;
    case err::kPermission: return EACCES;
    default: return 0;
    }
}
}  // namespace

// Several system errors share one engine code, and a number without a case, such as EISDIR,
// becomes kFailed. Code that shows a reason to the user should therefore prefer LastSystemReason,
// which still has the exact errno.
int ResultFromErrno(int error) {
    switch (error) {
    case 0: return 0;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return err::kDiskFull;
    case EIO: return err::kIoError;
    case ENAMETOOLONG:
    case EILSEQ: return err::kBadName;
    case EMFILE:
    case ENFILE: return err::kTooManyOpen;
    case ENOENT:
    case ENOTDIR: return err::kNotFound;
    case EROFS: return err::kWriteProtected;
    case EEXIST: return err::kDuplicateName;
    case EACCES:
    case EPERM: return err::kPermission;
    default: return err::kFailed;
    }
}

std::string ReasonOf(int code) {
    const int e = ErrnoOf(code);
    if (e != 0) return std::strerror(e);
    if (code == err::kEndOfFile) return "the file ends too early";
    return "unknown error";
}

void KeepSystemError(int error) { gLastErrno = error; }

// Successful calls do not clear the kept number, so this describes a failure only when asked right
// after it. With nothing kept it falls back to the text for kFailed.
std::string LastSystemReason() {
    return gLastErrno != 0 ? std::string(std::strerror(gLastErrno)) : ReasonOf(err::kFailed);
}

int FileIdentity(FileHandle handle, std::uint64_t& device, std::uint64_t& inode) {
    if (dry::IsDryHandle(handle)) return dry::Identity(handle, device, inode);
    write_behind::Drain(handle);
    struct stat st;
    if (handle == 0 || ::fstat(Fd(handle), &st) != 0) return handle == 0 ? err::kFailed : Failed();
    device = std::uint64_t(st.st_dev);
    inode = std::uint64_t(st.st_ino);
    return 0;
}

// lstat gives a symbolic link its own identity, so a link put under a file's name does not compare
// equal to the open file that FileIdentity describes.
int PathIdentity(std::string_view path, std::uint64_t& device, std::uint64_t& inode) {
    if (dry::Owns(path)) return dry::PathIdentity(path, device, inode);
    struct stat st;
    if (::lstat(std::string(path).c_str(), &st) != 0) return Failed();
    device = std::uint64_t(st.st_dev);
    inode = std::uint64_t(st.st_ino);
    return 0;
}

// Lengths are counted in bytes, for the whole path and for each piece between slashes. For "a/bb"
// the pieces are 0 to 1 and 2 to 4; then start becomes 5, past the size of 4, and the loop ends.
// Empty pieces, as after a trailing slash, pass.
bool PathFits(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end - start > kMaxNameBytes) return false;
        start = end + 1;
    }
    return true;
}

int OpenDataFork(const FileSpec* spec, int mode, FileHandle& handle) {
    if (!spec) return err::kFailed;
    if (!PathFits(spec->path)) {
        // No system call has failed here, so the reason is set by hand for LastSystemReason.
        gLastErrno = ENAMETOOLONG;
        return err::kBadName;
    }
    if (dry::Owns(spec->path)) {
        const int rc = dry::OpenFile(spec->path, handle);
        if (rc != 0) gLastErrno = errno;
        return rc;
    }
    // What a file opened shows includes every byte written to it.
    write_behind::DrainAll();
    int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
    // A file opened to be written is one this program created: a symbolic
    // link put in its place since then is not followed.
    if (mode != kOpenRead) flags |= O_NOFOLLOW;
    int fd = ::open(spec->path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return Failed();
    // A folder opens for reading but is not a file to expand.
    struct stat st;
    if (mode == kOpenRead && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could change errno. The code returned is the general kFailed,
        // but the kept reason says that the path is a folder.
        errno = EISDIR;
        return Failed();
    }
    handle = Handle(fd);
    return 0;
}

// Both forks lead to the same file, and GetFileInfo reports a resource length of 0 to match.
int OpenResourceFork(const FileSpec* spec, int mode, FileHandle& handle) {
    return OpenDataFork(spec, mode, handle);
}

// On success spec.path holds the name really created, which may differ from the one asked for, so
// the caller must use it from here on. With "a.txt" taken, the next create tries "a.1.txt"; if
// that is taken too by then, the search starts from "a.txt" again and can give "a.2.txt".
int CreateNewFile(FileSpec& spec, FileHandle& handle) {
    // A name taken meanwhile moves on to the next number of the name asked
    // for, never to a number of the numbered name ("a.1.1.txt").
    if (dry::Owns(spec.path)) {
        const int rc = dry::CreateFile(spec, &handle);
        if (rc != 0) gLastErrno = errno;
        return rc;
    }
    write_behind::DrainAll();
    const std::string asked = spec.path;
    for (;;) {
        if (!PathFits(spec.path)) {
            gLastErrno = ENAMETOOLONG;
            return err::kBadName;
        }
        // Exclusive, and a symbolic link planted under the name is never
        // followed: it counts as a taken name.
        int fd = ::open(spec.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (fd >= 0) {
            handle = Handle(fd);
            return 0;
        }
        if (errno != EEXIST) return Failed();
        std::string next = asked;
        MakeUniquePath(next);
        // Being offered the name that was just refused ends the loop, which could otherwise go
        // round without end.
        if (next == spec.path) return Failed();
        spec.path = std::move(next);
    }
}

int CreateNewFile(FileSpec& spec) {
    FileHandle handle = 0;
    const int rc = CreateNewFile(spec, handle);
    if (rc == 0) CloseFile(handle);
    return rc;
}

// Handle 0 is accepted and does nothing, so a caller such as ExpandFileList can close without
// checking whether it still has a file open.
int CloseFile(FileHandle handle) {
    if (handle == 0) return 0;
    if (dry::IsDryHandle(handle)) return dry::Close(handle);
    // A write behind that failed and was not reported yet is the close's
    // failure, as it would have been the write's.
    int writeError = 0;
    // This has to come before the close: afterwards the system may give the same descriptor
    // number, and with it the same handle value, to the next file opened.
    const int written = write_behind::Forget(handle, writeError);
    // The descriptor is gone either way; a failure says data may not have
    // reached the disk.
    const int closed = ::close(Fd(handle)) == 0 || errno == EINTR ? 0 : Failed();
    if (written != 0) {
        if (writeError != 0) gLastErrno = writeError;
        return written;
    }
    return closed;
}

// `count` goes in as the bytes wanted and comes out as the bytes read. With 131072 wanted and 1000
// left, it returns kEndOfFile and a count of 1000, and those bytes are valid; RefillInput relies
// on this for the last part of a file. A read error gives -1 and a count of 0, even when earlier
// rounds had read something.
int ReadBytes(FileHandle handle, std::int64_t& count, void* buffer) {
    if (dry::IsDryHandle(handle)) {
        const int rc = dry::Read(handle, count, buffer);
        if (rc == -1) gLastErrno = errno;
        return rc;
    }
    write_behind::Drain(handle);
    std::int64_t want = count, got = 0;
    auto* p = static_cast<char*>(buffer);
    while (got < want) {
        ssize_t n = ::read(Fd(handle), p + got, std::size_t(want - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            gLastErrno = errno;
            count = 0;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    count = got;
    return got < want ? err::kEndOfFile : 0;
}

// A success here need not mean that the bytes have reached the file, as they may still wait
// behind. Their failure can come out of a later call, at the latest from CloseFile.
int WriteBytes(FileHandle handle, std::int64_t& count, const void* buffer) {
    if (dry::IsDryHandle(handle)) {
        const int rc = dry::Write(handle, count, buffer);
        if (rc != 0) gLastErrno = errno;
        return rc;
    }
    int error = 0;
    const int rc = write_behind::Write(handle, Fd(handle), count, buffer, error);
    if (error != 0) gLastErrno = error;
    return rc;
}

// Lets a caller learn how its queued writes ended while the file stays open. Dry files have
// nothing to finish, because WriteBytes hands their bytes over directly.
int FinishWrites(FileHandle handle) {
    if (handle == 0 || dry::IsDryHandle(handle)) return 0;
    int error = 0;
    const int rc = write_behind::Finish(handle, error);
    if (error != 0) gLastErrno = error;
    return rc;
}

void DropPendingWrites(FileHandle handle) {
    if (handle != 0 && !dry::IsDryHandle(handle)) write_behind::Drop(handle);
}

// Works on real descriptors only. The source is read at `offset` without moving its own position,
// while the target is written at its current position, which moves along. Both are drained first,
// so the source bytes are there and the copy lands after what was written before it.
int CopyFileBytes(FileHandle from, std::int64_t offset, FileHandle to, std::int64_t& count) {
    write_behind::Drain(from);
    write_behind::Drain(to);
    const std::int64_t want = count;
    std::int64_t done = 0;
    loff_t at = offset;
    while (done < want) {
        const ssize_t n = ::copy_file_range(Fd(from), &at, Fd(to), nullptr,
                                            std::size_t(want - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            gLastErrno = errno;
            // The count of what was copied survives the failure, so a caller can go on from there:
            // if 60 of 100 bytes went over, count is 60 and the target stands 60 bytes further.
            count = done;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    count = done;
    return done < want ? err::kEndOfFile : 0;
}

// A dry handle turns into a negative descriptor, on which fstat fails, so the answer for it is
// false.
bool IsRegularFile(FileHandle handle) {
    write_behind::Drain(handle);
    struct stat st;
    return handle != 0 && ::fstat(Fd(handle), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives -1 for no file and for a dry file alike. Nothing is drained here, so whoever uses the
// descriptor directly must see to pending writes first.
int SystemDescriptor(FileHandle handle) {
    return handle > 0 ? Fd(handle) : -1;
}

// Offsets at the same place within a page let a file system that shares blocks do so instead of
// copying them. With pages of 4096 bytes, a source offset of 8292 and a target position of 4196
// both leave 100, so the answer is true.
bool SystemCopyPays(std::int64_t fromOffset, FileHandle to) {
    write_behind::Drain(to);
    const off_t toOffset = ::lseek(Fd(to), 0, SEEK_CUR);
    if (toOffset < 0) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0 && fromOffset % page == toOffset % page) return true;
    // Offsets that do not line up can still pay on a network file system, where the server may
    // copy without sending the bytes to this machine and back.
    struct statfs fs;
    if (::fstatfs(Fd(to), &fs) != 0) return false;
    // NFS, SMB 2 and CIFS.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969ul: case 0xFE534D42ul: case 0xFF534D42ul: return true;
        default: return false;
    }
}

// Origin 0 counts from the start, 1 from the current position and any other value from the end.
// Draining first keeps the caller's order: bytes written before the seek land before the position
// moves.
int SeekFile(FileHandle handle, int origin, std::int64_t offset) {
    if (dry::IsDryHandle(handle)) return dry::Seek(handle, origin, offset);
    write_behind::Drain(handle);
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(Fd(handle), offset, whence) < 0 ? -1 : 0;
}

// Leaves the position at the new end, so the next write continues there. The seek comes first
// because it refuses a negative length before the file is touched; a length beyond the present end
// fills the gap with zeros.
int SetFileLength(FileHandle handle, std::int64_t length) {
    if (dry::IsDryHandle(handle)) return dry::SetLength(handle, length);
    write_behind::Drain(handle);
    if (::lseek(Fd(handle), length, SEEK_SET) < 0) return -1;
    return ::ftruncate(Fd(handle), length) == 0 ? 0 : -1;
}

int GetFileLength(FileHandle handle, std::int64_t& length) {
    if (dry::IsDryHandle(handle)) return dry::GetLength(handle, length);
    write_behind::Drain(handle);
    struct stat st;
    if (handle == 0 || ::fstat(Fd(handle), &st) != 0) return -1;
    length = st.st_size;
    return 0;
}

// Opens the file instead of asking for its status, so a folder or an unreadable file fails here,
// with the reason kept by OpenDataFork.
int GetFileLengthByPath(const FileSpec& spec, std::int64_t& length) {
    if (dry::Owns(spec.path)) return dry::PathLength(spec.path, length);
    FileHandle h = 0;
    if (OpenDataFork(&spec, kOpenRead, h) != 0) return -1;
    int rc = GetFileLength(h, length);
    CloseFile(h);
    return rc;
}

int GetFilePosition(FileHandle handle, std::int64_t& position) {
    if (dry::IsDryHandle(handle)) return dry::GetPosition(handle, position);
    write_behind::Drain(handle);
    off_t at = ::lseek(Fd(handle), 0, SEEK_CUR);
    position = at;
    return at < 0 ? -1 : 0;
}

int DeleteSpecFile(const FileSpec& spec) {
    // No waiting for writes behind: removing a name does not look at the
    // file, and bytes that reach it after go with it when it is closed.
    if (spec.path.empty()) return err::kFailed;
    const int rc = dry::Owns(spec.path) ? dry::Remove(spec.path)
                                        : ::unlink(spec.path.c_str()) == 0 ? 0 : Failed();
    if (rc == 0) LogRemoved(spec.path);
    return rc;
}

// The name loses only its last extension: "in/song.tar.gz" gives "song.tar". It is filled in even
// when the length cannot be read, which is the failure returned. Type, creator and flags are 0, as
// nothing here supplies them.
int GetFileInfo(const FileSpec& spec, FileInfo* info) {
    if (!info) return 0;
    std::string_view leaf = LeafName(spec.path);
    std::string_view ext = ExtensionOf(leaf);
    info->name = std::string(leaf.substr(0, leaf.size() - ext.size()));
    info->type = info->creator = 0;
    info->finderFlags = 0;
    info->resourceLength = 0;
    return GetFileLengthByPath(spec, info->dataLength);
}

bool MacTimeFields(MacTime t, struct tm& fields) {
    // The date counts seconds of local time from 1904-01-01 00:00: broken
    // down as UTC, nothing shifts.
    constexpr std::int64_t kSeconds1904To1970 = 2082844800;
    // Widening before the subtraction lets dates before 1970 become negative instead of wrapping:
    // 0 gives -2082844800, the start of 1904, and 2082844800 gives 0, the start of 1970.
    const time_t calendar = time_t(std::int64_t(t) - kSeconds1904To1970);
    return gmtime_r(&calendar, &fields) != nullptr;
}

// A date of 2082848400 reads 1970-01-01 01:00; in a zone one hour ahead of UTC that is the instant
// 0. If the fields cannot be worked out, the date is taken as if it were UTC.
std::int64_t MacTimeToUnix(MacTime t) {
    // The instant that the date's calendar fields name in the user's time
    // zone.
    struct tm fields;
    if (!MacTimeFields(t, fields)) return std::int64_t(t) - 2082844800;
    // Makes mktime find out whether daylight saving time applied on that date; the 0 left by
    // gmtime_r would put summer dates an hour off.
    fields.tm_isdst = -1;
    return std::int64_t(mktime(&fields));
}

int SetOpenFileInfo(FileHandle handle, MacTime modified, std::uint8_t attributes) {
    if (handle == 0) return err::kFailed;
    if (dry::IsDryHandle(handle)) return 0;
    // The times set must be the last change: every write comes first.
    write_behind::Drain(handle);
    int result = 0;
    // A date of 0 means none was given, and the file keeps the times it has.
    if (modified != 0) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(MacTimeToUnix(modified));
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::futimens(Fd(handle), times) != 0) result = Failed();
    }
    // Removes write permission for everyone, so mode 0644 becomes 0444; the open descriptor can
    // still write. This is done even when setting the times failed, and that failure is then
    // returned at the end.
    if (attributes & 0x80) {
        struct stat st;
        if (::fstat(Fd(handle), &st) != 0) return Failed();
        if (::fchmod(Fd(handle), st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
            return Failed();
    }
    return result;
}

int SetFileInfo(const FileSpec& spec, OSType, OSType, std::uint16_t, std::uint32_t,
                MacTime created, MacTime modified, std::uint8_t attributes) {
    if (dry::Owns(spec.path)) return dry::Exists(spec.path) ? 0 : err::kNotFound;
    // Only a path is known here, not which handle may still have writes waiting for it, so
    // everything is drained; a later write would replace the time set below.
    write_behind::DrainAll();
    int result = 0;
    // Only the modification time has a place here: it sets both the access
    // and the modification time. The creation time has no settable place.
    (void)created;
    if (modified != 0) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(MacTimeToUnix(modified));
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::utimensat(AT_FDCWD, spec.path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            result = Failed();
    }
    if (attributes & 0x80) {
        struct stat st;
        // chmod follows symbolic links, so the path is first looked at with lstat and anything but
        // a regular file is refused. Otherwise the permissions of a link's target would change.
        if (::lstat(spec.path.c_str(), &st) != 0) return Failed();
        if (!S_ISREG(st.st_mode)) return err::kFailed;
        if (::chmod(spec.path.c_str(), st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
            return Failed();
    }
    return result;
}

// Whatever makes the folder unusable counts as locked, including that it does not exist;
// FolderAccess tells the cases apart.
int IsLocked(const FileSpec& spec) { return FolderAccess(spec) != 0 ? 1 : 0; }

int FolderAccess(const FileSpec& spec) {
    if (spec.path.empty()) return err::kNotFound;
    if (dry::Owns(spec.path)) return dry::IsFolder(spec.path) ? 0 : err::kNotFound;
    const std::string p = StripTrailingSlash(spec.path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Failed();
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded, so the error is supplied by hand. It maps to kNotFound, which keeps
        // ExpandFileList from calling a plain file a locked disk.
        errno = ENOTDIR;
        return Failed();
    }
    // Creating an entry in a folder takes both rights, to write it and to search it.
    if (::access(p.c_str(), W_OK | X_OK) != 0) return Failed();
    return 0;
}

// Uses lstat so that a symbolic link leading nowhere still counts as taken. The exclusive creates
// see it the same way; following the link would make MakeUniquePath offer a name that they then
// refuse.
int PathExists(std::string_view path) {
    if (dry::Owns(path)) return dry::Exists(path) ? 1 : 0;
    struct stat st;
    std::string p = StripTrailingSlash(path);
    return !p.empty() && ::lstat(p.c_str(), &st) == 0 ? 1 : 0;
}

// Follows symbolic links, unlike PathExists, so a link to a folder is a folder here.
// CreateFolderPath needs the stricter answer and does its own lstat.
int IsFolder(std::string_view path) {
    if (dry::Owns(path)) return dry::IsFolder(path) ? 1 : 0;
    struct stat st;
    std::string p = StripTrailingSlash(path);
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int HasFreeSpace(const FileSpec& folder, std::uint64_t needed) {
    if (dry::Owns(folder.path)) return 1;
    write_behind::DrainAll();  // the space the bytes taken will use is gone already
    struct statvfs vfs;
    if (::statvfs(StripTrailingSlash(folder.path).c_str(), &vfs) != 0) return 0;
    // Counts the blocks that an ordinary user may still take, widened to 64 bits before
    // multiplying. With 1000 blocks of 4096 bytes, 4096000 bytes fit and one more does not. If the
    // system cannot tell, the answer above is 0.
    return std::uint64_t(vfs.f_bavail) * vfs.f_frsize >= needed ? 1 : 0;
}

// Returns 1 only for exactly one entry, whether file or folder and hidden ones included. `name` is
// left alone otherwise.
int SoleFolderEntry(std::string_view folder, std::string& name) {
    if (dry::Owns(folder)) return dry::SoleEntry(folder, name);
    DIR* dir = ::opendir(StripTrailingSlash(folder).c_str());
    if (!dir) return 0;
    int seen = 0;
    std::string found;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // A second entry settles the answer, so a large folder is not read to its end.
        if (++seen > 1) break;
        found = n;
    }
    ::closedir(dir);
    if (seen != 1) return 0;
    name = found;
    return 1;
}

namespace {
// The numbered form of a taken path, "name.N.ext", in the same folder.
std::string NumberedPath(std::string_view whole, std::uint64_t number) {
    // The number goes before the last extension: "out/a.tar.gz" with 2 gives "out/a.tar.2.gz", and
    // "out/a" gives "out/a.2". The path must not be empty.
    const std::string_view folder = ParentFolder(whole);
    const std::string_view leaf = LeafName(whole);
    const std::string_view ext = ExtensionOf(leaf);
    std::string name(leaf.substr(0, leaf.size() - ext.size()));
    name += '.';
    name += std::to_string(number);
    name += ext;
    return folder.empty() && whole.front() != '/' ? name : JoinPath(folder, name);
}
}  // namespace

// Only looks and reserves nothing: another process can take the name before it is used, which is
// why CreateNewFile and CreateUniqueFolder try again. An empty path and "/" stay as they are,
// since neither can be numbered.
void MakeUniquePath(std::string& path) {
    std::string_view whole = path;
    if (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
    if (whole.empty() || whole == "/") return;
    if (!PathExists(whole)) {
        path = std::string(whole);
        return;
    }
    // The number given last for this path is tried first: it is taken by
    // now unless its item was never made, and then it is free again.
    const auto memo = Engine().uniqueNumbers.try_emplace(std::string(whole), 1).first;
    // If "a.txt" was last given 40, the search tests "a.40.txt", then "a.41.txt", and remembers
    // 41. Starting at 1 each time would make every further item of the same name cost more lookups
    // than the one before.
    for (std::uint64_t number = memo->second;; ++number) {
        std::string candidate = NumberedPath(whole, number);
        if (!PathFits(candidate)) {
            path = std::move(candidate);  // the create refuses it
            return;
        }
        if (!PathExists(candidate)) {
            memo->second = number;
            path = std::move(candidate);
            return;
        }
        // Every number taken: the path stays as it was, and the exclusive
        // create that follows fails on it.
        if (number == UINT64_MAX) return;
    }
}

void MakeUniqueName(FileSpec& spec) { MakeUniquePath(spec.path); }

// The numbers are starting points for the search and not a record of what exists, so clearing them
// costs lookups but cannot cause a clash. ExpandFileList does it for each input.
void ResetUniqueNames() { Engine().uniqueNumbers.clear(); }

namespace {
// mkdir, or its stand-in below a dry destination (errno EEXIST when taken).
int MakeOneFolder(const std::string& path) {
    if (!dry::Owns(path)) return ::mkdir(path.c_str(), 0777);
    if (dry::MakeFolder(path) == 0) return 0;
    errno = dry::Exists(path) ? EEXIST : ENOENT;
    return -1;
}
}  // namespace

int MovePath(const std::string& from, const std::string& to) {
    if (dry::Owns(from) || dry::Owns(to)) {
        // Both ends must be on the same side: a file kept in memory has no entry on disk that
        // could be renamed, nor the other way round.
        if (!dry::Owns(from) || !dry::Owns(to) || dry::Move(from, to) != 0) return -1;
    } else {
        write_behind::DrainAll();
#if defined(__linux__) && defined(RENAME_NOREPLACE)
        // The kernel refuses a taken target in the same step as the rename, so something created
        // there a moment earlier is not replaced.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return -1;
#else
        if (PathExists(to) || std::rename(from.c_str(), to.c_str()) != 0) return -1;
#endif
    }
    LogMoved(from, to);
    return 0;
}

// rmdir refuses a folder that still has entries, so no contents are lost. The dry removal also
// accepts files, hence the folder check before it.
int RemoveEmptyFolder(const std::string& path) {
    const int rc = dry::Owns(path) ? (dry::IsFolder(path) ? dry::Remove(path) : -1) : ::rmdir(path.c_str());
    if (rc == 0) LogRemoved(path);
    return rc == 0 ? 0 : -1;
}

// Makes one level only, so the parent must exist. With "out/pics" taken the folder becomes
// "out/pics.1", and `out` holds the final path. An empty name asks for the parent path itself. The
// number goes before the last dot for folders too: "v1.5" gives "v1.1.5".
int CreateUniqueFolder(const FileSpec& parent, FileSpec& out, std::string_view name) {
    out = parent;
    const std::string wanted =
        name.empty() ? StripTrailingSlash(parent.path) : JoinPath(parent.path, name);
    out.path = wanted;
    for (;;) {
        if (!PathFits(out.path)) return -1;
        if (MakeOneFolder(out.path) == 0) {
            LogItem(out.path, true);
            return 0;
        }
        if (errno != EEXIST) return -1;
        // Taken, perhaps only since the last look: on to the next free name.
        std::string tried = std::move(out.path);
        // Numbering starts from the name wanted, not the one tried, so the next is "pics.2" and
        // not "pics.1.1".
        out.path = wanted;
        MakeUniquePath(out.path);
        if (out.path == tried) return -1;
    }
}

// Levels on the way may exist already, but the last one must be new, or the result is -1. For
// "out" and "a/b/c" the loop handles "out/a" and "out/a/b", and the end of the function makes
// "out/a/b/c". Folders made before a failure stay.
int CreateFolderPath(const FileSpec& parent, FileSpec& out, std::string_view relative) {
    out = parent;
    out.path = relative.empty() ? StripTrailingSlash(parent.path) : JoinPath(parent.path, relative);
    if (!PathFits(out.path)) return -1;
    // Create each level below the parent. A level that exists must be a
    // folder of its own: a file ends the path, and a symbolic link would lead
    // the levels below it out of the parent.
    const std::size_t from = StripTrailingSlash(parent.path).size() + 1;
    for (std::size_t at = out.path.find('/', from); at != std::string::npos;
         at = out.path.find('/', at + 1)) {
        const std::string level = out.path.substr(0, at);
        if (MakeOneFolder(level) == 0) {
            LogItem(level, true);
            continue;
        }
        if (dry::Owns(level)) {
            if (!dry::IsFolder(level)) return -1;
            continue;
        }
        struct stat st;
        // errno still comes from the mkdir and is tested first, because lstat may change it.
        if (errno != EEXIST || ::lstat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    }
    if (MakeOneFolder(out.path) != 0) return -1;
    LogItem(out.path, true);
    return 0;
}

// Puts exactly one slash between simple parts: "out/" and "a" give "out/a", "/" and "a" give "/a".
// An empty folder gives the name alone, without a slash that would make it absolute.
std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty()) return std::string(name);
    if (out != "/") out += '/';
    out += name;
    return out;
}

// The result is a view into the caller's text, as in the two functions below, and must not outlive
// it. A path ending in a slash has an empty leaf.
std::string_view LeafName(std::string_view path) {
    auto at = path.rfind('/');
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// "x/a" gives "x" and "/a" gives "/". A bare name gives an empty view, which ChooseDestination
// turns into ".". The parent of "/" is "/" again, so a loop that climbs must stop there itself.
std::string_view ParentFolder(std::string_view path) {
    auto at = path.rfind('/');
    if (at == std::string_view::npos) return {};
    if (at == 0) return path.substr(0, 1);
    return path.substr(0, at);
}

// The dot is part of the result, and only the leaf is searched, so "v1.2/readme" has no extension.
// A name such as ".sit" is all extension.
std::string_view ExtensionOf(std::string_view path) {
    std::string_view leaf = LeafName(path);
    auto dot = leaf.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : leaf.substr(dot);
}

std::string UpperExtension(std::string_view path) {
    std::string ext(ExtensionOf(path));
    if (!ext.empty()) ext.erase(0, 1);
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ext;
}

// Works on the text and does not look at links: "/a/./b//../c" becomes "/a/c", and ".." at the
// root stays at the root. An empty result means that the path was empty or the working folder
// could not be found; Within then answers false.
std::string NormalPath(std::string_view path) {
    if (path.empty()) return {};
    std::string joined;
    if (path.front() != '/') {
        char cwd[kMaxPathBytes + 1];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        joined = cwd;
        joined += '/';
    }
    joined += path;
    std::string out;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part = std::string_view(joined).substr(start, end - start);
        if (part == "..") {
            out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

namespace {
// The normal path with its longest existing part resolved through symbolic
// links; the rest, which does not exist, has none to resolve.
std::string ResolvedPath(const std::string& normal) {
    // For "/tmp/link/new/x", where link leads to "/data" and "new" does not exist, the head
    // shrinks to "/tmp/link", which resolves to "/data"; the rest is put back to give
    // "/data/new/x".
    std::string head = normal;
    for (;;) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::string out = real;
            // realpath allocated this text because it was given no buffer, so it is released here.
            std::free(real);
            std::string_view rest = std::string_view(normal).substr(head.size());
            if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            return rest.empty() ? out : JoinPath(out, rest);
        }
        if (head == "/") return normal;
        head = std::string(ParentFolder(head));
    }
}

// The character after the common start must be a slash, so "/a/bc" is not within "/a/b". A folder
// is within itself. The root needs its own case, since its slash is already part of the text
// compared.
bool ComponentsWithin(std::string_view path, std::string_view folder) {
    if (folder == "/") return true;
    return path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// A path in both forms that IsInsideFolder compares.
struct ComparedPath {
    // Both forms are worked out once, so IsInCacheFolder can compare one path with many folders
    // without resolving it each time.
    std::string normal;
    std::string resolved;
    explicit ComparedPath(std::string_view path) : normal(NormalPath(path)) {
        if (!normal.empty()) resolved = ResolvedPath(normal);
    }
};

bool Within(const ComparedPath& path, std::string_view folder) {
    if (path.normal.empty() || folder.empty()) return false;
    const ComparedPath f(folder);
    if (f.normal.empty()) return false;
    // Either match is enough: by the names as written, or by where the links lead. A folder
    // reached through a link is thus found under both of its paths.
    return ComponentsWithin(path.normal, f.normal) || ComponentsWithin(path.resolved, f.resolved);
}
}  // namespace

bool IsInsideFolder(std::string_view path, std::string_view folder) {
    return Within(ComparedPath(path), folder);
}

// An empty host folder matches nothing, and the browser folders are then still checked.
bool IsInCacheFolder(std::string_view path, std::string_view hostFolder) {
    const ComparedPath p(path);
    if (Within(p, hostFolder)) return true;
    for (const std::string& folder : BrowserCacheFolders())
        if (Within(p, folder)) return true;
    return false;
}

}  // namespace oxt
