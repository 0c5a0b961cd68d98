#include "platform/text_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace oxt {

bool ReadSmallFile(const std::string& path, std::string& out, bool& present, std::size_t limit) {
    out.clear();
    present = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    present = true;
    char buf[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
        if (out.size() > limit) { ok = false; break; }
    }
    ::close(fd);
    return ok;
}

bool MakeFolders(const std::string& folder) {
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    // EEXIST also comes for a file of that name.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int WriteFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(temp.c_str());
        return e;
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    // Whatever the cause, the data may not be on the disk.
    if (::fsync(fd) != 0) return fail(EIO);
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return EIO;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return e;
    }
    // The rename itself lasts only once the folder is synced.
    const std::string folder = path.substr(0, path.rfind('/'));
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

namespace {

constexpr std::time_t kStaleLockSeconds = 30;
constexpr char kLockOwnerName[] = "oxtavel";

std::string HostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// Makes the lock file once; its descriptor, or -1 with errno set.
int CreateLockFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    // Held before the owner's lines are written, so that no one takes the
    // half-written file for a stale one. A file system without flock()
    // still has the file itself.
    ::flock(fd, LOCK_EX | LOCK_NB);
    const std::string owner = std::to_string(::getpid()) + "\n" + kLockOwnerName + "\n" + HostName() + "\n";
    std::size_t done = 0;
    while (done < owner.size()) {
        const ssize_t n = ::write(fd, owner.data() + done, owner.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    return fd;
}

// The process id of a lock file's first line; 0 when it holds none.
pid_t OwnerPid(std::string_view line) {
    if (line.empty() || line.size() > 9) return 0;
    pid_t pid = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Removes the lock file at `path` when it is stale; true when it is gone.
bool RemoveStaleLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;  // released meanwhile
    bool removed = false;
    struct stat st {};
    // A lock that its owner holds with flock() is never stale.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {}
        const std::string_view text(buf, n > 0 ? std::size_t(n) : 0);
        std::string_view lines[3];
        std::size_t at = 0;
        for (std::string_view& line : lines) {
            const std::size_t nl = text.find('\n', at);
            if (nl == std::string_view::npos) break;
            line = text.substr(at, nl - at);
            at = nl + 1;
        }
        const pid_t pid = OwnerPid(lines[0]);
        const bool ownerGone =
            pid > 0 && lines[2] == HostName() && ::kill(pid, 0) != 0 && errno == ESRCH;
        const std::time_t now = std::time(nullptr);
        const bool old = now - st.st_mtime > kStaleLockSeconds || st.st_mtime - now > kStaleLockSeconds;
        struct stat current {};
        // Only the file looked at: another writer may have put its own there.
        if ((ownerGone || old) && ::lstat(path.c_str(), &current) == 0 && current.st_dev == st.st_dev &&
            current.st_ino == st.st_ino)
            removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) : lockPath_(path + ".lock") {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (int round = 0;; ++round) {
        fd_ = CreateLockFile(lockPath_);
        if (fd_ >= 0 || errno != EEXIST) return;
        // A stale lock gone, the next try comes at once, a few times over.
        if (RemoveStaleLock(lockPath_) && round < 8) continue;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    struct stat mine {}, current {};
    // Removed only while it is still ours.
    if (::fstat(fd_, &mine) == 0 && ::lstat(lockPath_.c_str(), &current) == 0 &&
        mine.st_dev == current.st_dev && mine.st_ino == current.st_ino)
        ::unlink(lockPath_.c_str());
    ::close(fd_);
}

}  // namespace oxt
