// The platform's small-file helpers that the settings store and the desktop
// mirror share: whole reads with a limit, folders, atomic replacement, the
// lock beside a file that the desktop rewrites too, and the user's base
// folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/home_folders.h"
#include "platform/text_file.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::ListFiles;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct ReadCase {
    const char* name;
    const char* path;  // below the test's folder, which holds "file" (4 bytes) and "folder/"
    std::size_t limit;
    bool ok, present;
    const char* text;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SmallFileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SmallFileReads, TellAbsenceFromFailure) {
    const ReadCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "file", "four");
    fs::create_directory(dir / "folder");
    std::string out = "left over";
    bool present = !c.present;
    EXPECT_EQ(ReadSmallFile((dir / c.path).string(), out, present, c.limit), c.ok);
    EXPECT_EQ(present, c.present);
    if (c.ok) {
        EXPECT_EQ(out, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SmallFileReads,
    ::testing::Values(ReadCase{"Whole", "file", 100, true, true, "four"},
                      ReadCase{"JustAtTheLimit", "file", 4, true, true, "four"},
                      ReadCase{"OverTheLimit", "file", 3, false, true, ""},
                      ReadCase{"Absent", "none", 100, true, false, ""},
                      ReadCase{"BelowAFile", "file/below", 100, true, false, ""},
                      ReadCase{"AFolder", "folder", 100, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeFolders, MakesTheChainAndRefusesAFileInTheWay) {
    TempDir dir;
    EXPECT_TRUE(MakeFolders((dir / "a/b/c").string()));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(MakeFolders((dir / "a/b").string()));  // already there
    WriteFile(dir / "a/file", "");
    EXPECT_FALSE(MakeFolders((dir / "a/file").string()));
    EXPECT_FALSE(MakeFolders((dir / "a/file/d").string()));
}

TEST(WriteFileAtomically, ReplacesTheFileWithTheModeAsked) {
    TempDir dir;
    const std::string path = (dir / "f").string();
    for (mode_t mode : {mode_t(0600), mode_t(0644)}) {
        ASSERT_EQ(WriteFileAtomically(path, "text " + std::to_string(mode), mode), 0);
        EXPECT_EQ(ReadFile(path), "text " + std::to_string(mode));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // No temporary file stays beside it.
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"f"});
}

TEST(WriteFileAtomically, ASymbolicLinkIsReplacedNotFollowed) {
    TempDir dir;
    WriteFile(dir / "target", "old");
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_EQ(WriteFileAtomically((dir / "link").string(), "new", 0600), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "link"), "new");
    EXPECT_EQ(ReadFile(dir / "target"), "old");
}

TEST(WriteFileAtomically, FailuresGiveTheErrnoAndLeaveNothing) {
    TempDir dir;
    EXPECT_EQ(WriteFileAtomically((dir / "missing/f").string(), "x", 0600), ENOENT);
    // A folder that holds something cannot be renamed over.
    fs::create_directories(dir / "busy/inside");
    const int e = WriteFileAtomically((dir / "busy").string(), "x", 0600);
    EXPECT_TRUE(e == EISDIR || e == ENOTEMPTY || e == EEXIST) << e;
    EXPECT_TRUE(fs::is_directory(dir / "busy/inside"));
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{});
}

std::string ThisHost() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

// The id of a process that has ended and been reaped.
pid_t GonePid() {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, nullptr) != 0) return 0;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A lock file that another writer left or holds.
struct LockCase {
    const char* name;
    bool knownPid;   // the owner line names a live process (this one), else one that ended
    bool lines;      // the owner's lines are written (else the file is empty)
    bool otherHost;  // the lines name another host
    bool flocked;    // the owner holds it with flock()
    bool old;        // last changed an hour ago
    bool takenOver;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class FileLocks : public ::testing::TestWithParam<LockCase> {};

TEST_P(FileLocks, OnlyAStaleLockIsTakenOver) {
    const LockCase& c = GetParam();
    TempDir dir;
    const std::string file = (dir / "list").string(), lockPath = file + ".lock";
    const pid_t owner = c.knownPid ? ::getpid() : GonePid();
    ASSERT_GT(owner, 0);
    const std::string lines =
        c.lines ? std::to_string(owner) + "\nother\n" + (c.otherHost ? "elsewhere.example" : ThisHost()) + "\n"
                : "";
    WriteFile(lockPath, lines);
    const int held = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.flocked) {
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    if (c.old) {
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, lockPath.c_str(), times, 0), 0);
    }
    {
        FileLock lock(file, std::chrono::milliseconds(60));
        EXPECT_EQ(lock.held(), c.takenOver);
        EXPECT_EQ(ReadFile(lockPath),
                  c.takenOver ? std::to_string(::getpid()) + "\noxtavel\n" + ThisHost() + "\n" : lines);
        // A second lock of ours waits like any other writer.
        if (c.takenOver) {
            EXPECT_FALSE(FileLock(file, std::chrono::milliseconds(0)).held());
        }
    }
    // Released, our lock file is gone; another writer's stays.
    EXPECT_EQ(fs::exists(lockPath), !c.takenOver);
    ::close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, FileLocks,
    ::testing::Values(
        // name, live pid, lines, other host, flocked, old, taken over
        LockCase{"HeldByALiveWriter", true, true, false, true, false, false},
        LockCase{"HeldLongByALiveWriter", true, true, false, true, true, false},
        LockCase{"ItsProcessEnded", false, true, false, false, false, true},
        LockCase{"ItsProcessEndedButItIsStillHeld", false, true, false, true, false, false},
        LockCase{"ALiveWriterWithoutFlock", true, true, false, false, false, false},
        LockCase{"BeingWritten", true, false, false, false, false, false},
        LockCase{"OfAnotherHost", false, true, true, false, false, false},
        LockCase{"OldAndNotHeld", true, true, false, false, true, true},
        LockCase{"OldEmptyAndNotHeld", true, false, false, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileLock, NoLockWithoutAFolderToPutItIn) {
    TempDir dir;
    const std::string file = (dir / "missing/list").string();
    EXPECT_FALSE(FileLock(file, std::chrono::milliseconds(0)).held());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(HomeFolders, OnlyAbsolutePathsAreTaken) {
    test::UserFolders user;
    EXPECT_EQ(HomeFolder(), user.dir().str());
    EXPECT_EQ(XdgFolder("XDG_CONFIG_HOME", ".config"), user.config().string());
    user.Set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(XdgFolder("XDG_CONFIG_HOME", ".config"), user.dir().str() + "/.config");
    user.Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgFolder("XDG_CONFIG_HOME", ".config"), user.dir().str() + "/.config");
    user.Set("HOME", "relative/home");
    const passwd* pw = ::getpwuid(::getuid());
    const std::string fromDatabase = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
    EXPECT_EQ(HomeFolder(), fromDatabase);
}

}  // namespace
}  // namespace oxt
