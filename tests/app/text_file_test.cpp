// The platform's small-file helpers that the settings store and the desktop
// mirror share: whole reads with a limit, folders, atomic replacement, and
// the user's base folders.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
