/*
 * Exercises the file layer on real temporary folders: finding free names, creating files and
 * folders, opening, reading, copying, path comparison, browser caches and Macintosh dates. Calls
 * report 0 for success and -1 or an err:: code for failure, and byte counts are passed by
 * reference, going in as the wish and coming back as the result. The search for free names keeps
 * its last number per path in the global engine state, so the tests that depend on it reset that
 * state before and after. Other process-wide settings, the working folder and TZ, are put back by
 * the tests that change them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/driver.h"
#include "engine/files.h"
#include "engine/state.h"
#include "tests/support/scripted_host.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

FileSpec Spec(const fs::path& p) {
    FileSpec s;
    s.path = p.string();
    return s;
}

// A name in existing that ends in '/' is made as a folder, the others as files.
struct UniqueCase {
    std::vector<std::string> existing;
    std::string wanted;
    std::string expected;
};

class UniqueNames : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(UniqueNames, NumberGoesBeforeTheExtension) {
    TempDir dir;
    for (const auto& name : GetParam().existing) {
        if (name.back() == '/') fs::create_directory(dir / name.substr(0, name.size() - 1));
        else WriteFile(dir / name, "x");
    }
    // CreateNewFile takes the spec by reference and writes back the path it really created, which
    // is how a caller learns of a changed name.
    FileSpec spec = Spec(dir / GetParam().wanted);
    ASSERT_EQ(CreateNewFile(spec), 0);
    EXPECT_EQ(spec.path, (dir / GetParam().expected).string());
    EXPECT_TRUE(fs::is_regular_file(spec.path));
}

// The number goes before the last extension only, so x.tar.gz becomes x.tar.1.gz. A number already
// in the name is left alone: report.1.txt gives report.1.1.txt, not report.2.txt. A folder takes a
// name just as a file does. The tests are named by index because gtest refuses dots and slashes.
INSTANTIATE_TEST_SUITE_P(
    Files, UniqueNames,
    ::testing::Values(UniqueCase{{}, "a.txt", "a.txt"},
                      UniqueCase{{"a.txt", "a.1.txt"}, "a.txt", "a.2.txt"},
                      UniqueCase{{"archive"}, "archive", "archive.1"},
                      UniqueCase{{"report.1.txt"}, "report.1.txt", "report.1.1.txt"},
                      UniqueCase{{"bundle/"}, "bundle", "bundle.1"},
                      UniqueCase{{"x.tar.gz"}, "x.tar.gz", "x.tar.1.gz"}),
    [](const auto& info) { return std::to_string(info.index); });

// Within one job the search for a taken name goes on from the number it gave
// last; whatever appeared meanwhile is still passed over.
class JobUniqueNames : public ::testing::Test {
protected:
    // The numbers live in the engine, not in the fixture, so they are dropped on both sides of
    // each test.
    TempDir dir;
    void SetUp() override { ResetUniqueNames(); }
    void TearDown() override { ResetUniqueNames(); }
    // Creates `name` in the folder as an item would be: the name as it came
    // out, relative to the folder.
    std::string Create(const std::string& name) {
        FileSpec spec = Spec(dir / name);
        EXPECT_EQ(CreateNewFile(spec), 0) << name;
        return fs::path(spec.path).lexically_relative(dir.path()).string();
    }
};

// The count belongs to the full wanted path, so the two items named b in between do not disturb
// that of a.txt, which goes on with 4.
TEST_F(JobUniqueNames, EachItemOfOneNameTakesTheNextNumber) {
    EXPECT_EQ(Create("a.txt"), "a.txt");
    EXPECT_EQ(Create("a.txt"), "a.1.txt");
    EXPECT_EQ(Create("a.txt"), "a.2.txt");
    // Three names taken: the fourth form.
    EXPECT_EQ(Create("a.txt"), "a.3.txt");
    // Other names keep their own count.
    EXPECT_EQ(Create("b"), "b");
    EXPECT_EQ(Create("b"), "b.1");
    EXPECT_EQ(Create("a.txt"), "a.4.txt");
    EXPECT_EQ(test::ListFiles(dir.path()),
              (std::vector<std::string>{"a.1.txt", "a.2.txt", "a.3.txt", "a.4.txt", "a.txt", "b", "b.1"}));
}

// After two items the count stands at 1. The next search finds 2 and 3 taken on disk and settles
// on 4, so the remembered number is only where the search starts; the disk decides.
TEST_F(JobUniqueNames, NamesTakenByOthersMeanwhileArePassedOver) {
    EXPECT_EQ(Create("a.txt"), "a.txt");
    EXPECT_EQ(Create("a.txt"), "a.1.txt");
    // Someone else makes the next two forms (a file and a folder) between
    // two items of the job.
    WriteFile(dir / "a.2.txt", "theirs");
    fs::create_directory(dir / "a.3.txt");
    EXPECT_EQ(Create("a.txt"), "a.4.txt");
    EXPECT_EQ(test::ReadFile(dir / "a.2.txt"), "theirs");
    EXPECT_TRUE(fs::is_directory(dir / "a.3.txt"));
    // A name that is free again is used as it is, however often it was taken.
    fs::remove(dir / "a.txt");
    EXPECT_EQ(Create("a.txt"), "a.txt");
}

// MakeUniquePath changes the path but creates nothing. The second call tries the remembered number
// 1 again before going on, finds it still free and returns the same name.
TEST_F(JobUniqueNames, ANumberGivenButNotTakenIsGivenAgain) {
    WriteFile(dir / "a.txt", "x");
    std::string path = (dir / "a.txt").string();
    MakeUniquePath(path);
    EXPECT_EQ(path, (dir / "a.1.txt").string());
    path = (dir / "a.txt").string();
    MakeUniquePath(path);
    EXPECT_EQ(path, (dir / "a.1.txt").string());
}

TEST_F(JobUniqueNames, ANewJobSearchesFromOneAgain) {
    // The plain name and numbers 1 and 2 are used, so the count stands at 2 when a.1.txt is
    // removed. Going on from there gives 3; after the reset the search begins at 1 and finds the
    // gap.
    for (const char* expected : {"a.txt", "a.1.txt", "a.2.txt"}) EXPECT_EQ(Create("a.txt"), expected);
    fs::remove(dir / "a.1.txt");
    // The job goes on past the gap ...
    EXPECT_EQ(Create("a.txt"), "a.3.txt");
    // ... the next one fills it.
    ResetUniqueNames();
    EXPECT_EQ(Create("a.txt"), "a.1.txt");
}

// The count is planted under the full path of the wanted name, the key the search uses. A 16-bit
// counter would wrap to 0 here instead of reaching 65536.
TEST_F(JobUniqueNames, NumbersGoOnPastSixteenBits) {
    WriteFile(dir / "a.txt", "x");
    WriteFile(dir / "a.65535.txt", "x");
    // As the job would stand after 65535 items of the name.
    Engine().uniqueNumbers[(dir / "a.txt").string()] = 65535;
    EXPECT_EQ(Create("a.txt"), "a.65536.txt");
    EXPECT_EQ(Create("a.txt"), "a.65537.txt");
}

// The name has no extension, so the number is simply appended: 253 bytes plus ".9" make 255, plus
// ".10" make 256. A file gets kBadName and a folder -1, and the ten entries counted at the end
// show that neither attempt left anything behind.
TEST_F(JobUniqueNames, ANumberedNameThatNoLongerFitsIsRefused) {
    // "n.1" to "n.9" still fit in 255 bytes, "n.10" does not.
    const std::string name(253, 'n');
    EXPECT_EQ(Create(name), name);
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(Create(name), name + "." + std::to_string(i));
    FileSpec spec = Spec(dir / name);
    EXPECT_EQ(CreateNewFile(spec), err::kBadName);
    FileSpec parent = Spec(dir.path()), folder;
    EXPECT_EQ(CreateUniqueFolder(parent, folder, name), -1);
    EXPECT_EQ(test::ListFiles(dir.path()).size(), 10u);
}

TEST_F(JobUniqueNames, AFolderWhoseNameIsTakenMovesOnToTheNextFree) {
    FileSpec parent = Spec(dir.path()), out;
    // The name itself is tried by creating it: a file standing there makes
    // the creation fail, and the next free name is created instead.
    WriteFile(dir / "x", "a file");
    WriteFile(dir / "x.1", "another");
    // Both x and x.1 are files, so x.2 is the first name at which a folder can be made. The next
    // call finds x.2 taken by that folder and x.3 by the link, which leads to x.4.
    ASSERT_EQ(CreateUniqueFolder(parent, out, "x"), 0);
    EXPECT_EQ(out.path, (dir / "x.2").string());
    EXPECT_TRUE(fs::is_directory(out.path));
    // A dangling symbolic link takes a name too, and is never followed.
    fs::create_symlink(dir / "nowhere", dir / "x.3");
    ASSERT_EQ(CreateUniqueFolder(parent, out, "x"), 0);
    EXPECT_EQ(out.path, (dir / "x.4").string());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(test::ReadFile(dir / "x"), "a file");
    EXPECT_EQ(test::ReadFile(dir / "x.1"), "another");
}

// The driver forgets the numbers as each file's job starts: a gap left
// between jobs is filled by the next one.
TEST(Files, EachFileOfTheDriverSearchesFromOne) {
    test::ScriptedHost host;
    ResetEngineState(&host);
    TempDir dir;
    // Bare base64 carries no file name, so each output wants the same one, mime.out, in the folder
    // of its input.
    auto expand = [&](const std::string& input) {
        WriteFile(dir / input, "d29yZHM=");  // "words" in base64
        test::ExpandOne((dir / input).string());
    };
    expand("one.mim");
    expand("two.mim");
    expand("three.mim");
    fs::remove(dir / "mime.1.out");
    expand("four.mim");
    EXPECT_TRUE(host.shown.empty());
    // The fourth file took mime.1.out again. Had the numbers lasted from one file to the next, it
    // would be mime.3.out.
    EXPECT_EQ(test::ListFiles(dir.path()),
              (std::vector<std::string>{"four.mim", "mime.1.out", "mime.2.out", "mime.out", "one.mim",
                                        "three.mim", "two.mim"}));
    ResetEngineState(nullptr);
}

// Existing folders on the way are fine as long as the last level is new; compare
// FoldersAreCreatedLevelByLevel, where a path that exists in full gives -1.
TEST(Files, FolderLevelsThatExist) {
    TempDir dir;
    FileSpec parent = Spec(dir.path()), out;
    // A level that is a folder already is passed through.
    fs::create_directories(dir / "x/y");
    EXPECT_EQ(CreateFolderPath(parent, out, "x/y/z"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
    // A level that is a file ends the path, and nothing is made below it.
    WriteFile(dir / "f", "x");
    EXPECT_EQ(CreateFolderPath(parent, out, "f/g/h"), -1);
    // The whole path is written to out even though the call failed, so the return value alone
    // tells whether the folder exists.
    EXPECT_EQ(out.path, (dir / "f/g/h").string());
    EXPECT_EQ(test::ReadFile(dir / "f"), "x");
    // A level that is a symbolic link is not followed out of the parent.
    TempDir elsewhere;
    // The link leads to a real folder in which inner could well be created. That folder staying
    // empty shows the refusal came before anything was made.
    fs::create_directory_symlink(elsewhere.path(), dir / "link");
    EXPECT_EQ(CreateFolderPath(parent, out, "link/inner/last"), -1);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// The link dangles, so a check that follows it would call the name free, and an ordinary create
// would then make the file at the target. The link must count as a taken name.
TEST(Files, CreateNewFileNeverFollowsASymbolicLink) {
    TempDir dir;
    const fs::path target = dir / "target";
    fs::create_symlink(target, dir / "out.txt");
    FileSpec spec = Spec(dir / "out.txt");
    ASSERT_EQ(CreateNewFile(spec), 0);
    EXPECT_EQ(spec.path, (dir / "out.1.txt").string());
    EXPECT_FALSE(fs::exists(target));
}

// Here the target exists, so a followed link would put its contents at risk. Both modes that can
// write are refused with -1, and reading through the link still works.
TEST(Files, OpeningToWriteNeverFollowsASymbolicLink) {
    TempDir dir;
    WriteFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    FileSpec link = Spec(dir / "link");
    FileHandle h = 0;
    EXPECT_EQ(OpenDataFork(&link, kOpenWrite, h), -1);
    EXPECT_EQ(OpenDataFork(&link, kOpenReadWrite, h), -1);
    ASSERT_EQ(OpenDataFork(&link, kOpenRead, h), 0);  // an input may be a link
    CloseFile(h);
    EXPECT_EQ(test::ReadFile(dir / "target"), "keep");
}

// Two separate limits: 255 bytes for one name and kMaxPathBytes for the whole path. Each level of
// the deep path is only 200 bytes long, so only the total can be what refuses it. The empty path
// does not fit either.
TEST(Files, PathsBeyondTheHostLimitsAreRefused) {
    TempDir dir;
    FileSpec longName = Spec(dir / std::string(256, 'n'));
    EXPECT_EQ(CreateNewFile(longName), err::kBadName);
    FileSpec fits = Spec(dir / std::string(255, 'n'));
    EXPECT_EQ(CreateNewFile(fits), 0);
    std::string deep = dir.str();
    while (deep.size() <= kMaxPathBytes) deep += "/" + std::string(200, 'd');
    FileSpec tooDeep = Spec(deep);
    EXPECT_EQ(CreateNewFile(tooDeep), err::kBadName);
    EXPECT_FALSE(PathFits(""));
}

// A count of 100 on a 40-byte file comes back as 40 together with kEndOfFile, so a caller must use
// the bytes it got even on that result. The next read gives 0 and leaves the position at 40.
TEST(Files, ReadBytesReportsShortReads) {
    TempDir dir;
    WriteFile(dir / "f", std::string(40, 'r'));
    FileSpec spec = Spec(dir / "f");
    FileHandle h = 0;
    ASSERT_EQ(OpenDataFork(&spec, kOpenRead, h), 0);
    ASSERT_NE(h, 0);
    char buf[100];
    std::int64_t count = 100;
    EXPECT_EQ(ReadBytes(h, count, buf), err::kEndOfFile);
    EXPECT_EQ(count, 40);
    count = 100;
    EXPECT_EQ(ReadBytes(h, count, buf), err::kEndOfFile);
    EXPECT_EQ(count, 0);
    std::int64_t length = 0, position = 0;
    EXPECT_EQ(GetFileLength(h, length), 0);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(GetFilePosition(h, position), 0);
    EXPECT_EQ(position, 40);
    CloseFile(h);
    // Handle 0 means no file: closing it succeeds and does nothing, so clean-up code need not test
    // for it.
    EXPECT_EQ(CloseFile(0), 0);
    EXPECT_EQ(OpenDataFork(nullptr, kOpenRead, h), -1);
}

// The system's copy takes a range from any offset of the source to the
// position of the destination, moving only the destination on, and tells a
// source that ends early.
TEST(Files, CopyFileBytesCopiesARangeToThePosition) {
    TempDir dir;
    std::string source;
    for (int i = 0; i < 10000; ++i) source += char('a' + i % 26);
    WriteFile(dir / "in", source);
    FileSpec in = Spec(dir / "in"), out = Spec(dir / "out");
    ASSERT_EQ(CreateNewFile(out), 0);
    FileHandle from = 0, to = 0;
    ASSERT_EQ(OpenDataFork(&in, kOpenRead, from), 0);
    ASSERT_EQ(OpenDataFork(&out, kOpenReadWrite, to), 0);
    EXPECT_TRUE(IsRegularFile(from));
    // Three bytes of header put the destination at position 3, so the copy has to start from there
    // and not from the beginning.
    std::int64_t count = 3;
    ASSERT_EQ(WriteBytes(to, count, "hdr"), 0);

    count = 5000;
    const int rc = CopyFileBytes(from, 128, to, count);
    // A result of -1 means the system offers no such copy between these files, which is no failure
    // of the function, so the test is skipped.
    if (rc == -1) GTEST_SKIP() << "this system does not copy between these files";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count, 5000);
    // Only 500 of the 10000 bytes lie beyond offset 9500, so the count comes back as 500 with
    // kEndOfFile, and those bytes are written all the same.
    count = 1000;
    EXPECT_EQ(CopyFileBytes(from, 9500, to, count), err::kEndOfFile);
    EXPECT_EQ(count, 500);
    std::int64_t position = 0;
    EXPECT_EQ(GetFilePosition(from, position), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(GetFilePosition(to, position), 0);
    // 3 + 5000 + 500. The source's position stays at 0 because its offset is passed with the call.
    EXPECT_EQ(position, 5503);
    CloseFile(from);
    CloseFile(to);
    EXPECT_EQ(test::ReadFile(dir / "out"), "hdr" + source.substr(128, 5000) + source.substr(9500));
}

// What counts is where the source offset and the destination's position fall within a page.
// Position 0 matches offsets 0 and 3 pages; position 128 matches one page plus 128 but not 256.
TEST(Files, TheSystemsCopyPaysForRangesOfTheSamePlaceInAPage) {
    TempDir dir;
    FileSpec out = Spec(dir / "out");
    ASSERT_EQ(CreateNewFile(out), 0);
    FileHandle to = 0;
    ASSERT_EQ(OpenDataFork(&out, kOpenReadWrite, to), 0);
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    EXPECT_TRUE(SystemCopyPays(0, to));
    EXPECT_TRUE(SystemCopyPays(3 * page, to));
    ASSERT_EQ(SeekFile(to, 0, 128), 0);
    EXPECT_TRUE(SystemCopyPays(page + 128, to));
    // Different places in a page: a network file system alone makes it pay.
    if (std::system(("stat -f -c %T " + dir.str() + " | grep -Eq 'nfs|smb|cifs'").c_str()) != 0) {
        EXPECT_FALSE(SystemCopyPays(256, to));
    }
    CloseFile(to);
    // A device can be opened like a file, so IsRegularFile is what tells a caller the two apart.
    FileSpec device = Spec("/dev/null");
    FileHandle h = 0;
    ASSERT_EQ(OpenDataFork(&device, kOpenRead, h), 0);
    EXPECT_FALSE(IsRegularFile(h));
    CloseFile(h);
}

// Opening /dev/full succeeds and each write to it fails for want of space, which gives a full disk
// without filling one.
TEST(Files, AWriteToAFullDiskIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    FileSpec full = Spec("/dev/full");
    FileHandle h = 0;
    ASSERT_EQ(OpenDataFork(&full, kOpenWrite, h), 0);
    std::string data(4096, 'w');
    std::int64_t count = std::int64_t(data.size());
    EXPECT_EQ(WriteBytes(h, count, data.data()), err::kDiskFull);
    // The count tells how much was really written, so it must fall short of what was asked.
    EXPECT_LT(count, std::int64_t(data.size()));
    CloseFile(h);
}

TEST(Files, SetFileLengthExtendsAndTruncates) {
    TempDir dir;
    FileSpec spec = Spec(dir / "f");
    ASSERT_EQ(CreateNewFile(spec), 0);
    FileHandle h = 0;
    ASSERT_EQ(OpenDataFork(&spec, kOpenReadWrite, h), 0);
    EXPECT_EQ(SetFileLength(h, 5000), 0);
    std::int64_t length = 0;
    GetFileLength(h, length);
    EXPECT_EQ(length, 5000);
    EXPECT_EQ(SetFileLength(h, 10), 0);
    GetFileLength(h, length);
    EXPECT_EQ(length, 10);
    CloseFile(h);
}

TEST(Files, FoldersAreCreatedLevelByLevel) {
    TempDir dir;
    FileSpec parent = Spec(dir.path()), out;
    ASSERT_EQ(CreateFolderPath(parent, out, "x/y/z"), 0);
    EXPECT_EQ(out.path, (dir / "x/y/z").string());
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
    // Nothing is left to create, and that is reported as -1. A caller that wants a folder of its
    // own in this case uses CreateUniqueFolder, which goes on to x.1.
    EXPECT_EQ(CreateFolderPath(parent, out, "x/y/z"), -1);

    FileSpec unique;
    ASSERT_EQ(CreateUniqueFolder(parent, unique, "x"), 0);
    EXPECT_EQ(unique.path, (dir / "x.1").string());
    // With an empty name the parent's own path is the folder to create, and it is numbered like
    // any other: fresh, then fresh.1.
    FileSpec sub = Spec(dir / "fresh"), self;
    ASSERT_EQ(CreateUniqueFolder(sub, self, ""), 0);
    EXPECT_EQ(self.path, (dir / "fresh").string());
    ASSERT_EQ(CreateUniqueFolder(sub, self, ""), 0);
    EXPECT_EQ(self.path, (dir / "fresh.1").string());
}

// A folder that does not exist counts as locked, since nothing can be written there either. The
// read-only case is left out for root, who may write regardless of the permission bits.
TEST(Files, LockedFoldersAndExistence) {
    TempDir dir;
    EXPECT_EQ(IsLocked(Spec(dir / "missing")), 1);
    EXPECT_EQ(IsLocked(Spec(dir.path())), 0);
    if (::geteuid() != 0) {
        fs::create_directory(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(IsLocked(Spec(dir / "ro")), 1);
    }
    EXPECT_EQ(PathExists(dir.str() + "/"), 1);
    EXPECT_EQ(PathExists((dir / "missing").string()), 0);
    EXPECT_NE(IsFolder(dir.str()), 0);
    WriteFile(dir / "file", "x");
    EXPECT_EQ(IsFolder((dir / "file").string()), 0);
}

// The answer is 1 only for exactly one entry; an empty folder and one with two entries both give
// 0.
TEST(Files, SoleFolderEntry) {
    TempDir dir;
    std::string name;
    EXPECT_EQ(SoleFolderEntry(dir.str(), name), 0);
    WriteFile(dir / "only", "x");
    EXPECT_EQ(SoleFolderEntry(dir.str(), name), 1);
    EXPECT_EQ(name, "only");
    WriteFile(dir / "second", "x");
    EXPECT_EQ(SoleFolderEntry(dir.str(), name), 0);
}

// One question to IsInsideFolder: is path the folder itself or anything below it?
struct InsideCase {
    const char* path;
    const char* folder;
    bool inside;
};
void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << '"' << c.path << "\" in \"" << c.folder << '"';
}

class InsideFolder : public ::testing::TestWithParam<InsideCase> {};

TEST_P(InsideFolder, WholeComponentsOfTheNormalForms) {
    EXPECT_EQ(IsInsideFolder(GetParam().path, GetParam().folder), GetParam().inside);
}

// Comparison goes by whole components, so .cachefoo is not inside .cache although the text begins
// alike. Doubled slashes, "." and a trailing slash make no difference, and ".." is worked out
// first: .cache/../x is /home/u/x and lies outside. Above the root ".." stays at the root. A
// folder is inside itself, and an empty path on either side gives false.
INSTANTIATE_TEST_SUITE_P(
    Files, InsideFolder,
    ::testing::Values(InsideCase{"/home/u/.cache/x", "/home/u/.cache", true},
                      InsideCase{"/home/u/.cache", "/home/u/.cache", true},
                      InsideCase{"/home/u/.cachefoo", "/home/u/.cache", false},
                      InsideCase{"/home/u/.cachefoo/x", "/home/u/.cache", false},
                      InsideCase{"/home/u", "/home/u/.cache", false},
                      InsideCase{"/home/u/.cache/", "/home/u/.cache", true},
                      InsideCase{"/home/u/.cache/x/", "/home/u/.cache//", true},
                      InsideCase{"/home/u//.cache///x", "/home/u/.cache", true},
                      InsideCase{"/home/u/./.cache/./x", "/home/u/.cache/.", true},
                      InsideCase{"/home/u/.cache/../x", "/home/u/.cache", false},
                      InsideCase{"/home/u/.cache/..", "/home/u/.cache", false},
                      InsideCase{"/home/u/docs/../.cache/x", "/home/u/.cache", true},
                      InsideCase{"/home/u/.cache/x", "/home/u/docs/../.cache", true},
                      InsideCase{"/../../home/u/.cache/x", "/home/u/.cache", true},
                      InsideCase{"/home/v/.cache/x", "/home/u/.cache", false},
                      InsideCase{"/anything", "/", true},
                      InsideCase{"", "/home/u/.cache", false},
                      InsideCase{"/home/u/.cache/x", "", false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Files, InsideFolderThroughLinksAndTheWorkingFolder) {
    TempDir dir;
    fs::create_directories(dir / "cache/browser");
    fs::create_directory(dir / "work");
    fs::create_directory_symlink(dir / "cache", dir / "link");
    const std::string cache = (dir / "cache").string();
    EXPECT_TRUE(IsInsideFolder((dir / "link/browser").string(), cache));
    // The last part does not exist yet, as with a destination still to be made. The link before it
    // must be resolved all the same.
    EXPECT_TRUE(IsInsideFolder((dir / "link/browser/not-made-yet").string(), cache));
    EXPECT_TRUE(IsInsideFolder((dir / "cache/browser").string(), (dir / "link").string()));
    EXPECT_FALSE(IsInsideFolder((dir / "work").string(), (dir / "link").string()));

    // The working folder belongs to the whole process, so it is put back at the end; later tests
    // would otherwise run inside a folder that TempDir removes.
    const fs::path before = fs::current_path();
    fs::current_path(dir / "cache");
    EXPECT_TRUE(IsInsideFolder("browser", cache));
    EXPECT_TRUE(IsInsideFolder(".", cache));
    EXPECT_FALSE(IsInsideFolder("../work", cache));
    // A relative path is taken from the working folder, ".." is worked out and the trailing slash
    // dropped, although x does not exist.
    EXPECT_EQ(NormalPath("browser/../x/"), cache + "/x");
    fs::current_path(before);
}

// The cache home and TMPDIR are pointed into the test's own folders, and USER is fixed because it
// forms part of the mozilla_ folder name: mozilla_someone0 counts as a cache, mozilla_other0 does
// not.
TEST(Files, CacheFoldersAreTheBrowsersOwn) {
    test::UserFolders user;
    const fs::path cacheHome = user.dir() / "cache-home";
    user.Set("XDG_CACHE_HOME", cacheHome.string());
    user.Set("TMPDIR", (user.dir() / "tmp").string());
    user.Set("USER", "someone");
    struct Case {
        fs::path path;
        bool inCache;
    };
    const Case cases[] = {
        {cacheHome / "mozilla/firefox/profile/cache2", true},
        {cacheHome / "chromium", true},
        {cacheHome / "google-chrome/Default/Cache", true},
        {cacheHome / "BraveSoftware", true},
        {cacheHome / "vivaldi/x", true},
        {cacheHome / "opera/x", true},
        {user.dir() / "tmp/mozilla_someone0", true},
        {user.dir() / "tmp/mozilla_someone0/sub", true},
        // Other programs' work in the cache home, and the home itself, are not.
        {cacheHome, false},
        {cacheHome / "some-tool/build", false},
        {cacheHome / "mozillafoo", false},
        {user.dir() / "tmp", false},
        {user.dir() / "tmp/mozilla_other0", false},
        {user.dir() / "Downloads", false},
    };
    // The empty second argument stands for a host that names no folder of its own.
    for (const Case& c : cases) EXPECT_EQ(IsInCacheFolder(c.path.string(), ""), c.inCache) << c.path;
    // The host may name one folder more.
    const std::string own = (user.dir() / "host-cache").string();
    EXPECT_TRUE(IsInCacheFolder(own + "/x", own));
    EXPECT_FALSE(IsInCacheFolder((user.dir() / "Downloads").string(), own));
}

// Sets TZ for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied before setenv, which may invalidate the text getenv returned. The flag is kept
        // apart from the text because an unset TZ and an empty one mean different things and are
        // restored differently.
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // tzset has to follow the change, as it did in the constructor, so that the C library takes up
    // the restored zone.
    ~TimeZone() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// A Macintosh date counts seconds from 1904 in local time, so the same number gives different Unix
// times in different zones. In a POSIX TZ string the sign is the hours west of Greenwich: "CET-1"
// is one hour east, which is why the result is -3600.
TEST(Files, MacDatesNameLocalTimes) {
    constexpr MacTime k1970 = 2082844800;  // 1970-01-01 00:00 as a Macintosh date
    {
        TimeZone utc("UTC0");
        EXPECT_EQ(MacTimeToUnix(k1970), 0);
    }
    {
        // At 00:00 local time in UTC+1 it is 23:00 UTC the day before.
        TimeZone plusOne("CET-1");
        EXPECT_EQ(MacTimeToUnix(k1970), -3600);
    }
    {
        TimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
        // 2001-07-01 12:00 local (summer time, UTC-4) is 16:00 UTC.
        constexpr MacTime kJuly = 3076833600u;  // 2001-07-01 12:00 as a Macintosh date
        // 3076833600 - 2082844800 = 993988800, noon read as if it were UTC; four hours are added
        // for summer time. Standard time would add five, so the offset must be the one in force on
        // that date.
        EXPECT_EQ(MacTimeToUnix(kJuly), 993988800 + 4 * 3600);

        TempDir dir;
        FileSpec spec = Spec(dir / "dated");
        ASSERT_EQ(CreateNewFile(spec), 0);
        // The same date set on a file must reach its modification time through the same
        // conversion.
        ASSERT_EQ(SetFileInfo(spec, 0, 0, 0, 0, 0, kJuly, 0), 0);
        struct stat st;
        ASSERT_EQ(::stat(spec.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 993988800 + 4 * 3600);
    }
}

TEST(Files, SetFileInfoWithNothingToSetDoesNothing) {
    TempDir dir;
    FileSpec spec = Spec(dir / "f");
    ASSERT_EQ(CreateNewFile(spec), 0);
    EXPECT_EQ(SetFileInfo(spec, 0, 0, 0, 0, 0, 0, 0), 0);
    // With nothing to set, even a missing file gives 0, so the file is not needed for such a call
    // to succeed.
    EXPECT_EQ(SetFileInfo(Spec(dir / "missing"), 0, 0, 0, 0, 0, 0, 0), 0);
    // A last argument of 0x80 does ask for something: afterwards the owner may no longer write to
    // the file.
    EXPECT_EQ(SetFileInfo(spec, 0, 0, 0, 0, 0, 0, 0x80), 0);
    EXPECT_EQ(fs::status(spec.path).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(Files, PathText) {
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/", "b"), "/b");
    EXPECT_EQ(LeafName("/a/b.c"), "b.c");
    EXPECT_EQ(ParentFolder("/a/b.c"), "/a");
    EXPECT_EQ(ParentFolder("/b"), "/");
    // Only the leaf is searched for a dot, so the one in the folder name a.d does not count.
    // ExtensionOf keeps the dot and the case; UpperExtension drops the dot and raises the letters,
    // which suits comparisons.
    EXPECT_EQ(ExtensionOf("/a.d/b"), "");
    EXPECT_EQ(ExtensionOf("/a/b.tar.Gz"), ".Gz");
    EXPECT_EQ(UpperExtension("/a/b.tar.Gz"), "GZ");
    FileInfo info;
    // The file does not exist, hence -1, yet the name is still filled in from the path, without
    // its extension.
    EXPECT_EQ(GetFileInfo(Spec("/nonexistent/x.hqx"), &info), -1);
    EXPECT_EQ(info.name, "x");
}

}  // namespace
}  // namespace oxt
