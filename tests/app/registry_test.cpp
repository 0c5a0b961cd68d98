// The key store: result codes, the text files it keeps, and what it does with
// a file it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/registry.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::UserFolders;

// Reads the store again from its files, as a new process would: the same
// files under another folder name.
void ReopenFromDisk(UserFolders& user, const std::string& name) {
    // The copy goes into a subfolder named "oxtavel" because the store looks for its files there
    // under XDG_CONFIG_HOME. The variable changes last, so that the first lookup under the new
    // folder already finds a complete set of files.
    const fs::path copy = user.dir() / name;
    fs::create_directories(copy);
    fs::copy(user.store(), copy / "oxtavel", fs::copy_options::recursive);
    user.Set("XDG_CONFIG_HOME", copy.string());
}

// Gives bare file names, not paths, so callers join them to the folder again. A missing folder
// yields an empty list, since directory_iterator would throw on it.
std::vector<std::string> DamagedCopies(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

TEST(Registry, KeysValuesAndResultCodes) {
    UserFolders user;
    // Two handles for one key: what is written through `key` is read back through `other`, so
    // values must belong to the key and not to the handle.
    reg::Key key, other;
    EXPECT_EQ(reg::OpenKey(reg::kCurrentUser, "Software\\Maker", key), reg::kFileNotFound);
    bool created = false;
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "Software\\Maker\\Product", key, &created), 0);
    EXPECT_TRUE(created);
    // `created` is still true from the call before, so the false below shows that CreateKey writes
    // the flag for an existing key too.
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "software\\MAKER\\product", other, &created), 0);
    EXPECT_FALSE(created);  // names compare without regard to case

    EXPECT_EQ(reg::SetString(key, "", "the default"), 0);
    // The largest 32-bit number; a detour through a signed type on the way to the file or back
    // would show here.
    EXPECT_EQ(reg::SetDword(key, "count", 0xFFFFFFFFu), 0);
    std::string text;
    std::uint32_t number = 0;
    EXPECT_EQ(reg::QueryString(other, "", text), 0);
    EXPECT_EQ(text, "the default");
    EXPECT_EQ(reg::QueryDword(other, "COUNT", number), 0);
    EXPECT_EQ(number, 0xFFFFFFFFu);
    // A value of the wrong type has its own code, distinct from an absent one. Callers that treat
    // both as "use the default" must check for any nonzero result.
    EXPECT_EQ(reg::QueryString(key, "count", text), reg::kUnsupportedType);
    EXPECT_EQ(reg::QueryDword(key, "", number), reg::kUnsupportedType);
    EXPECT_EQ(reg::QueryString(key, "absent", text), reg::kFileNotFound);
    // The capacity counts a terminating zero: 11 characters need 12.
    EXPECT_EQ(reg::QueryString(key, "", text, 11), reg::kMoreData);
    EXPECT_EQ(reg::QueryString(key, "", text, 12), 0);

    reg::Key parent;
    // "Software\Maker" was not there at the start; creating "Product" below it made the keys in
    // between as well.
    ASSERT_EQ(reg::OpenKey(reg::kCurrentUser, "Software\\Maker", parent), 0);
    ASSERT_EQ(reg::CreateKey(parent, "Another", other), 0);
    std::string name;
    // "Another" was created after "Product" yet has index 0: subkeys are listed by name, not by
    // age. Indexes therefore shift when a key is added or deleted, and a walk ends at
    // kNoMoreItems.
    EXPECT_EQ(reg::EnumKey(parent, 0, name), 0);
    EXPECT_EQ(name, "Another");
    EXPECT_EQ(reg::EnumKey(parent, 1, name), 0);
    EXPECT_EQ(name, "Product");
    EXPECT_EQ(reg::EnumKey(parent, 2, name), reg::kNoMoreItems);
    // The default value takes part in the enumeration under its empty name, so an empty name with
    // result 0 is a real entry and not the end of the list.
    EXPECT_EQ(reg::EnumValue(key, 0, name), 0);
    EXPECT_EQ(name, "");

    EXPECT_EQ(reg::DeleteKey(reg::kCurrentUser, "Software\\Maker"), reg::kAccessDenied);  // has subkeys
    EXPECT_EQ(reg::DeleteKey(parent, ""), reg::kBadKey);
    EXPECT_EQ(reg::DeleteKey(parent, "Nothing"), reg::kFileNotFound);
    EXPECT_EQ(reg::DeleteValue(key, "absent"), reg::kFileNotFound);
    EXPECT_EQ(reg::DeleteValue(key, "count"), 0);
    // "Product" still holds its default value here. Values do not stand in the way of a deletion;
    // subkeys do, as the kAccessDenied above shows.
    EXPECT_EQ(reg::DeleteKey(parent, "Product"), 0);
    // The handle outlives its key. Writing through it gives kKeyDeleted and does not bring the key
    // back, while opening the same path again gives kFileNotFound.
    EXPECT_EQ(reg::SetString(key, "", "x"), reg::kKeyDeleted);
    EXPECT_EQ(reg::OpenKey(reg::kCurrentUser, "Software\\Maker\\Product", key), reg::kFileNotFound);

    // The roots are separate stores.
    EXPECT_EQ(reg::OpenKey(reg::kClassesRoot, "Software", key), reg::kFileNotFound);
}

TEST(Registry, RefusesMalformedNames) {
    UserFolders user;
    reg::Key key;
    // An empty part in the middle, at the start and at the end of a path, then a name of 256
    // characters, then a zero byte inside a name. The explicit length 6 keeps that zero and the
    // "in" after it; without it the string would end at "nul".
    for (const std::string& bad : {std::string("a\\\\b"), std::string("\\a"), std::string("a\\"),
                                   std::string(256, 'n'), std::string("nul\0in", 6)})
        EXPECT_EQ(reg::CreateKey(reg::kCurrentUser, bad, key), reg::kInvalidParameter) << bad;
    // One "k" and 64 more make a path of 65 parts, the same depth the reader of the files refuses
    // in the TooDeep case below.
    std::string deep = "k";
    for (int i = 0; i < 64; ++i) deep += "\\k";
    EXPECT_EQ(reg::CreateKey(reg::kCurrentUser, deep, key), reg::kInvalidParameter);
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "ok", key), 0);
    EXPECT_EQ(reg::SetString(key, "v", std::string(reg::kMaxStringBytes + 1, 'x')),
              reg::kInvalidParameter);
    EXPECT_EQ(reg::SetString(key, "v", std::string("a\0b", 3)), reg::kInvalidParameter);
    EXPECT_FALSE(fs::exists(user.store() / "current-user.reg.tmp"));
}

TEST(Registry, TextFilesKeepEveryByteOfNamesAndValues) {
    UserFolders user;
    // Holds the bytes the file format needs for itself: tab between fields, line feed between
    // records and backslash for escapes. It serves as both name and value, so both fields have to
    // be escaped and restored.
    const std::string tricky = "line one\nline\ttwo\r\\ \x01\x7f end=\"quoted\" ;[x]";
    reg::Key key;
    ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, "Odd name ; = [x]\\sub key", key), 0);
    ASSERT_EQ(reg::SetString(key, tricky, tricky), 0);
    ASSERT_EQ(reg::SetDword(key, "n", 7), 0);

    const std::string disk = test::ReadFile(user.store() / "classes-root.reg");
    // A search backwards from position 0 can match at the start alone, so this asks whether the
    // file begins with the header.
    EXPECT_EQ(disk.rfind("oxtavel-store 1\n", 0), 0u);
    EXPECT_NE(disk.find("K\tOdd name ; = [x]\tsub key\n"), std::string::npos);
    EXPECT_NE(disk.find("D\tn\t7\n"), std::string::npos);
    EXPECT_EQ(disk.find('\r'), std::string::npos);  // escaped, never raw
    EXPECT_EQ(disk.find('\x01'), std::string::npos);
    // Nothing is left of the temporary files the writes went through.
    for (const auto& e : fs::directory_iterator(user.store()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);

    ReopenFromDisk(user, "again");
    reg::Key back;
    // The path is spelled in another case, so the comparison without regard to case must also work
    // on keys read from a file.
    ASSERT_EQ(reg::OpenKey(reg::kClassesRoot, "odd NAME ; = [x]\\SUB KEY", back), 0);
    std::string text;
    ASSERT_EQ(reg::QueryString(back, tricky, text), 0);
    EXPECT_EQ(text, tricky);
}

TEST(Registry, SeesAnotherProcessReplacingTheFile) {
    UserFolders user;
    reg::Key key;
    // The handle is opened before the file is replaced and is not opened again. The query below
    // must notice the new file and find the key in it by itself, or it would answer 1 from memory.
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "A", key), 0);
    ASSERT_EQ(reg::SetDword(key, "v", 1), 0);
    // What another instance writes, through a rename as the store does.
    const fs::path file = user.store() / "current-user.reg";
    test::WriteFile(user.store() / "next", "oxtavel-store 1\nK\nK\tA\nD\tv\t2\nE\n");
    fs::rename(user.store() / "next", file);
    std::uint32_t v = 0;
    ASSERT_EQ(reg::QueryDword(key, "v", v), 0);
    EXPECT_EQ(v, 2u);
}

TEST(Registry, BatchWritesOnceAtItsEnd) {
    UserFolders user;
    reg::Key key;
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "A", key), 0);
    // Read after the key exists, so that the two values are the one difference a write could make.
    const std::string before = test::ReadFile(user.store() / "current-user.reg");
    const std::uint64_t changes = reg::ChangeCount();
    {
        // The inner braces set the moment of writing: the file changes when `batch` is destroyed
        // at the closing brace, so the checks for the unchanged file must stand inside and those
        // for the new text after it.
        reg::Batch batch;
        ASSERT_EQ(reg::SetDword(key, "one", 1), 0);
        ASSERT_EQ(reg::SetDword(key, "two", 2), 0);
        std::uint32_t v = 0;
        EXPECT_EQ(reg::QueryDword(key, "two", v), 0);  // seen at once in memory
        EXPECT_EQ(v, 2u);
        EXPECT_EQ(test::ReadFile(user.store() / "current-user.reg"), before);
    }
    // The count follows changes, not file writes: two values set and one write give 2.
    EXPECT_EQ(reg::ChangeCount(), changes + 2);
    EXPECT_NE(test::ReadFile(user.store() / "current-user.reg").find("D\ttwo\t2\n"), std::string::npos);
}

// One damaged file. PrintTo shows the short name in failure messages in place of the raw file
// bytes.
struct DamageCase {
    const char* what;
    std::string text;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }
};

class DamagedStore : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStore, IsMovedAsideAndTheRootStartsEmpty) {
    UserFolders user;
    fs::create_directories(user.store());
    const fs::path file = user.store() / "current-user.reg";
    test::WriteFile(file, GetParam().text);
    // Throws away reports that earlier tests in this process may have left, so that the one
    // counted below comes from this file.
    reg::TakeDamageReports();

    reg::Key key;
    // The caller gets the same code as for a healthy store without the key. The damage shows in
    // the reports, not in the result.
    EXPECT_EQ(reg::OpenKey(reg::kCurrentUser, "A", key), reg::kFileNotFound);
    const std::vector<std::string> copies = DamagedCopies(user.store());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].rfind("current-user.reg.damaged-", 0), 0u);
    EXPECT_EQ(test::ReadFile(user.store() / copies[0]), GetParam().text);  // kept whole
    const std::vector<std::string> reports = reg::TakeDamageReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(copies[0]), std::string::npos);

    // The store goes on with a new file; the damaged copy stays as it was.
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "A", key), 0);
    // The smallest file with one key: the header, the root as a bare K, the key A and the trailer
    // E.
    EXPECT_EQ(test::ReadFile(file), "oxtavel-store 1\nK\nK\tA\nE\n");
    EXPECT_EQ(test::ReadFile(user.store() / copies[0]), GetParam().text);
}

// A valid file has the header, K lines with the key path split by tabs, S and D lines for values
// of the K line above them, and E as its last line. The cases break these rules. 4294967296 is one
// more than a 32-bit number holds; the doubled names differ in case and still count as the same.
// The literal with the raw byte is split before its "b" because "\x01b" would be read as a single
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStore,
    ::testing::Values(
        DamageCase{"Garbage", "\x89PNG\r\n\x1a\n binary junk"},
        DamageCase{"Empty", ""},
        DamageCase{"NoHeader", "K\nK\tA\nE\n"},
        DamageCase{"CutShort", "oxtavel-store 1\nK\nK\tA\nS\tv\tsome text"},
        DamageCase{"NoTrailer", "oxtavel-store 1\nK\nK\tA\n"},
        DamageCase{"AfterTrailer", "oxtavel-store 1\nK\nE\nK\tB\n"},
        DamageCase{"ValueBeforeKey", "oxtavel-store 1\nS\tv\tx\nE\n"},
        DamageCase{"BadEscape", "oxtavel-store 1\nK\tA\\q\nE\n"},
        DamageCase{"EscapedNul", "oxtavel-store 1\nK\nS\tv\ta\\x00b\nE\n"},
        DamageCase{"RawControlByte", "oxtavel-store 1\nK\nS\tv\ta\x01" "b\nE\n"},
        DamageCase{"SameValueTwice", "oxtavel-store 1\nK\nD\tv\t1\nD\tV\t2\nE\n"},
        DamageCase{"SameKeyTwice", "oxtavel-store 1\nK\tA\nK\ta\nE\n"},
        DamageCase{"NumberTooLarge", "oxtavel-store 1\nK\nD\tv\t4294967296\nE\n"},
        DamageCase{"NumberNotDecimal", "oxtavel-store 1\nK\nD\tv\t-1\nE\n"},
        DamageCase{"ExtraField", "oxtavel-store 1\nK\nS\tv\tx\ty\nE\n"},
        DamageCase{"EmptyKeyName", "oxtavel-store 1\nK\t\nE\n"},
        DamageCase{"TooDeep", "oxtavel-store 1\nK" + [] {
            // Builds 65 tab-separated names, one path part each.
            std::string s;
            for (int i = 0; i < 65; ++i) s += "\tk";
            return s;
        }() + "\nE\n"},
        DamageCase{"NameTooLong", "oxtavel-store 1\nK\t" + std::string(256, 'n') + "\nE\n"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.what); });

TEST(Registry, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    UserFolders user;
    fs::create_directories(user.store());
    const fs::path file = user.store() / "classes-root.reg";
    test::WriteFile(file, "not a store");
    // Reading and searching the folder still work, so the file is found and seen to be damaged.
    // Renaming it needs write permission on the folder, so it cannot be moved aside.
    fs::permissions(user.store(), fs::perms::owner_read | fs::perms::owner_exec);
    reg::Key key;
    EXPECT_EQ(reg::OpenKey(reg::kClassesRoot, "A", key), reg::kFileNotFound);
    // Creating a key would have to replace the damaged file, whose bytes exist nowhere else, so
    // the call fails instead.
    EXPECT_EQ(reg::CreateKey(reg::kClassesRoot, "A", key), reg::kAccessDenied);
    // Write permission comes back before the folder is cleaned up. The checks above are EXPECT and
    // not ASSERT, so a failure there still reaches this line.
    fs::permissions(user.store(), fs::perms::owner_all);
    EXPECT_EQ(test::ReadFile(file), "not a store");
}

TEST(Registry, AFolderInPlaceOfTheFileIsMovedAsideToo) {
    UserFolders user;
    // A folder under the file's name cannot be read as a store, but it can be renamed like a
    // damaged file, which frees the name for a regular one.
    fs::create_directories(user.store() / "local-machine.reg");
    reg::Key key;
    EXPECT_EQ(reg::CreateKey(reg::kLocalMachine, "A", key), 0);
    EXPECT_EQ(DamagedCopies(user.store()).size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(user.store() / "local-machine.reg"));
}

}  // namespace
}  // namespace oxt
