// Zip archives through the driver: entries stored and deflated, sizes in
// data descriptors or only in the central directory, folders (with data or
// without), names, flattening, what follows the last entry, the questions
// and notices of damaged, encrypted and unsupported entries, read failures,
// times and text conversion.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/context.h"
#include "engine/driver.h"
#include "engine/files.h"
#include "engine/messages.h"
#include "engine/output.h"
#include "engine/state.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"
#include "tests/zip/zip_fixtures.h"
#include "zip/inflate.h"
#include "zip/zip_reader.h"

namespace oxt::test {
namespace {

namespace fs = std::filesystem;

// The messages the tables expect. In the rows below, the two ids ending in Ask are questions and
// take one scripted answer each; the other two are notices and take none.
constexpr int kDamaged = msg::kDamaged;
constexpr int kDamagedAsk = msg::kDamagedContinue;
constexpr int kCrcAsk = msg::kDataForkUnverified;
constexpr int kMethodRefused = msg::kZipItemUnsupportedMethod;

// Check sorts the files of a row, so their order here is free, while the messages are compared as
// they stand. A single item that expands in silence lands directly in the destination, as
// fixed.txt does; in the rows with a message a single file stays in the folder named after its
// archive, as junk_between/first.txt does.
const ExpansionCase kZipCases[] = {
    // Stored and deflated entries; one item is moved up, two stay in the folder.
    {"OneStoredFileIsFlattened", "zip/readme.zip", {}, {{"readme.txt", "src:readme.txt"}}, {}},
    {"TwoDeflatedFilesKeepTheirFolder", "zip/pair.zip", {},
     {{"pair/a.txt", "src:a.txt"}, {"pair/b.bin", "src:b.bin"}}, {}},
    {"FixedHuffmanBlocks", "zip/fixed.zip", {}, {{"fixed.txt", "src:a.txt"}}, {}},
    {"MatchesReachingBack32KiB", "zip/far.zip", {},
     {{"far/far_matches.out", "src:far_matches.out"}, {"far/max_distance.out", "src:max_distance.out"}},
     {}},
    {"EmptyFile", "zip/empty_file.zip", {}, {{"empty.dat", "="}}, {}},
    // Sizes and CRC-32 after the data (general purpose bit 3).
    {"StreamingZipfileDescriptors", "zip/stream_deflated.zip", {},
     {{"stream_deflated/a.txt", "src:a.txt"}, {"stream_deflated/b.bin", "src:b.bin"}}, {}},
    {"StreamingZipfileZip64Descriptors", "zip/stream_zip64.zip", {},
     {{"stream_zip64/a.txt", "src:a.txt"}, {"stream_zip64/b.bin", "src:b.bin"}}, {}},
    {"DescriptorsWithSignature", "zip/descriptor_signature.zip", {},
     {{"descriptor_signature/a.txt", "src:a.txt"}, {"descriptor_signature/b.bin", "src:b.bin"}}, {}},
    {"DescriptorsWithoutSignature", "zip/descriptor_bare.zip", {},
     {{"descriptor_bare/a.txt", "src:a.txt"}, {"descriptor_bare/b.bin", "src:b.bin"}}, {}},
    {"ZipWritingToAPipe", "zip/zip_pipe.zip", {},
     {{"zip_pipe/a.txt", "src:a.txt"}, {"zip_pipe/b.bin", "src:b.bin"}}, {}},
    {"ZipForcingDescriptors", "zip/zip_fd.zip", {},
     {{"zip_fd/a.txt", "src:a.txt"}, {"zip_fd/b.bin", "src:b.bin"}}, {}},
    // Stored data has no end of its own: its sizes come from the central
    // directory, and without one it cannot be walked over.
    {"StoredEntryTakesItsSizesFromTheDirectory", "zip/stream_stored.zip", {},
     {{"a.txt", "src:a.txt:1000"}}, {}},
    {"StoredEntryWithoutSizesOrDirectoryIsDamage", "zip/stream_stored_cut.zip", {}, {}, {kDamaged}},
    {"GoStoredEntriesOneHoldingAnArchive", "zip/go_stored.zip", {},
     {{"docs/readme.txt", "src:readme.txt"}, {"docs/inner.zip", "src:inner.zip"},
      {"docs/a.txt", "src:a.txt:20000"}, {"docs/empty.dat", "="}},
     {}},
    {"GoStoredEntriesWithZip64EndRecords", "zip/go_zip64_end.zip", {},
     {{"docs/readme.txt", "src:readme.txt"}, {"docs/inner.zip", "src:inner.zip"},
      {"docs/a.txt", "src:a.txt:20000"}, {"docs/empty.dat", "="}},
     {}},
    // What stands between the last entry and the central directory.
    {"ApkSigningBlockEndsTheWalkQuietly", "zip/signed.apk", {},
     {{"signed/AndroidManifest.xml", "src:manifest.bin"}, {"signed/classes.dex", "src:classes.dex"},
      {"signed/res/raw/notes.txt", "src:notes.txt"}},
     {}},
    // Folders and names.
    {"FolderEntryAndItsFilesMoveUp", "zip/docs.zip", {},
     {{"docs/guide.txt", "src:a.txt:5000"}, {"docs/img/logo.bin", "src:b.bin:3000"}}, {}},
    {"MissingParentFoldersAreMade", "zip/nested.zip", {},
     {{"nested/a/b/c.txt", "src:readme.txt"}, {"nested/top.txt", "src:readme.txt"}}, {}},
    {"NamesStayInsideTheFolder", "zip/escape.zip", {},
     {{"escape/x.txt", "=x"}, {"escape/abs/y.txt", "=y"}, {"escape/a/z.txt", "=z"},
      {"escape/dot/w.txt", "=w"}},
     {}},
    {"NameCharacterSets", "zip/names.zip", {},
     {{"names/\xC3\xBC" "ber.txt", "=cp437"}, {"names/na\xC3\xAFve.txt", "=flagged"},
      {"names/caf\xC3\xA9.txt", "=valid"}, {"names/what__now.txt", "=mapped"},
      {"names/win/sub/file.txt", "=backslashes"}},
     {}},
    {"LongNameIsCutTo255Bytes", "zip/long_name.zip", {},
     {{"long_name/" + std::string(255, 'L'), "=long"}, {"long_name/short.txt", "=short"}}, {}},
    {"NameLengthOver512IsDamage", "zip/name_over_512.zip", {}, {{"name_over_512/ok.txt", "=ok"}},
     {kDamaged}},
    {"JunkBetweenEntriesIsDamage", "zip/junk_between.zip", {},
     {{"junk_between/first.txt", "src:readme.txt"}}, {kDamaged}},
    {"Zip64SizeBeyondAnyDiskIsDamage", "zip/zip64_local_2e63.zip", {},
     {{"zip64_local_2e63/ok.txt", "=ok"}}, {kDamaged}},
    {"DirectorySizeBeyondAnyDiskIsDamage", "zip/zip64_directory_2e63.zip", {},
     {{"zip64_directory_2e63/ok.txt", "=ok"}}, {kDamaged}},
    // Entries refused.
    {"EncryptedEntryEndsTheWalk", "zip/encrypted.zip", {}, {{"encrypted/plain.txt", "src:plain.txt"}},
     {msg::kZipEncrypted}},
    // An entry of another method leaves no file; the entries after it expand.
    {"Method6IsPassedOver", "zip/method6.zip", {},
     {{"method6/fine.txt", "src:readme.txt"}, {"method6/after.txt", "src:readme.txt"}},
     {kMethodRefused}},
    {"Bzip2IsPassedOver", "zip/bzip2.zip", {}, {}, {kMethodRefused}},
    {"StreamedBzip2IsPassedOverByItsDirectorySizes", "zip/stream_bzip2.zip", {},
     {{"stream_bzip2/after.txt", "src:readme.txt"}}, {kMethodRefused}},
    // Questions: Yes goes on with the next entry, No ends the file. An entry
    // that could not be inflated leaves nothing; one whose CRC disagrees is
    // kept for the user to judge.
    {"WrongStoredCrcYes", "zip/bad_crc_stored.zip", {true},
     {{"bad_crc_stored/bad.txt", "src:readme.txt"}, {"bad_crc_stored/good.txt", "src:readme.txt"}},
     {kCrcAsk}},
    {"WrongStoredCrcNo", "zip/bad_crc_stored.zip", {false},
     {{"bad_crc_stored/bad.txt", "src:readme.txt"}}, {kCrcAsk}},
    {"WrongDeflatedCrcYes", "zip/bad_crc_deflated.zip", {true},
     {{"bad_crc_deflated/bad.txt", "src:readme.txt"}, {"bad_crc_deflated/good.txt", "src:readme.txt"}},
     {kCrcAsk}},
    {"WrongDeflatedCrcNo", "zip/bad_crc_deflated.zip", {false},
     {{"bad_crc_deflated/bad.txt", "src:readme.txt"}}, {kCrcAsk}},
    {"DamagedDeflateDataYes", "zip/damaged_deflate.zip", {true},
     {{"damaged_deflate/after.txt", "src:readme.txt"}}, {kDamagedAsk}},
    {"DamagedDeflateDataNo", "zip/damaged_deflate.zip", {false}, {}, {kDamagedAsk}},
};

using ZipExpansions = ZipExpansionTest;

TEST_P(ZipExpansions, LeaveTheirFilesAndMessages) { Check(GetParam()); }

// CaseName turns the first column into the test's name, and GoogleTest accepts only letters,
// digits and underscores there, with no name used twice in one table.
INSTANTIATE_TEST_SUITE_P(Archives, ZipExpansions, ::testing::ValuesIn(kZipCases), CaseName);

// With text conversion on, only the lone CRs of 8-bit text become LFs; CR LF
// line ends, UTF-16 and data with a NUL are written as they are.
std::vector<ExpectedFile> TextKinds(const std::string& folder) {
    // The Macintosh file is written out as text because it is the one that changes: each CR
    // becomes one LF, so an empty line stays empty. The others must match their source exactly.
    return {{folder + "/mac.txt", "=one\ntwo\n\nthree\n"},
            {folder + "/windows.txt", "src:windows.txt"},
            {folder + "/utf16.txt", "src:utf16.txt"},
            {folder + "/utf16be.txt", "src:utf16be.txt"},
            {folder + "/nul.txt", "src:nul.txt"}};
}

const ExpansionCase kTextCases[] = {
    {"StoredEntries", "zip/text_kinds_stored.zip", {}, TextKinds("text_kinds_stored"), {}},
    {"DeflatedEntries", "zip/text_kinds.zip", {}, TextKinds("text_kinds"), {}},
    {"GzipMacText", "gzip/mac.txt.gz", {}, {{"mac.txt", "=one\ntwo\n\nthree\n"}}, {}},
    {"GzipWindowsText", "gzip/windows.txt.gz", {}, {{"windows.txt", "src:windows.txt"}}, {}},
    {"GzipUtf16Text", "gzip/utf16.txt.gz", {}, {{"utf16.txt", "src:utf16.txt"}}, {}},
};

using TextConversion = ZipExpansionTest;

TEST_P(TextConversion, ChangesOnlyMacintoshLineEndsOfEightBitText) {
    // Has to be set before Check, which expands the archive; SetUp has already run by then.
    host.opts.convertText = 1;
    Check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, TextConversion, ::testing::ValuesIn(kTextCases), CaseName);

using ZipReader = ZipTest;

// Every file and folder below `root`, folders ending in '/', sorted.
std::vector<std::string> ListTree(const fs::path& root) {
    // The slash keeps an empty folder visible and tells a folder from a file of the same name. The
    // iterator's order is unspecified, so two trees can be compared only after sorting.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// Jars as the JDK writes them (every entry's sizes after its data, the
// META-INF/ folder with two bytes of deflate data) give what unzip gives.
class JarExpansions : public ZipHarnessTest<::testing::TestWithParam<const char*>> {};

TEST_P(JarExpansions, GiveWhatUnzipGives) {
    const std::string jar = GetParam();
    if (ZipFixtureMissing(jar)) GTEST_SKIP() << jar << " needs a tool this machine lacks";
    Expand((ZipFixtureDir() / "zip" / jar).string());
    EXPECT_TRUE(host.ids().empty());
    const std::string stem = fs::path(jar).stem().string();
    const fs::path unzipped = ZipFixtureDir() / "unzipped" / stem;
    // The trees are compared before the contents, and with folders in them, so a folder entry that
    // was dropped or turned into a file shows up even when every file is right.
    const std::vector<std::string> tree = ListTree(unzipped);
    ASSERT_EQ(ListTree(Out() / stem), tree);
    EXPECT_NE(std::find(tree.begin(), tree.end(), "META-INF/MANIFEST.MF"), tree.end());
    for (const std::string& f : ListFiles(unzipped))
        EXPECT_TRUE(ReadFile(Out() / stem / f) == ReadFile(unzipped / f)) << f;
}

// A dot may not appear in a test name, so jdk_stream.jar is listed as jdk_stream.
INSTANTIATE_TEST_SUITE_P(Jars, JarExpansions, ::testing::Values("jdk_stream.jar", "jar_tool.jar"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

TEST_F(ZipReader, RefusedMethodIsToldWithTheArchiveTheEntryAndTheMethod) {
    const std::string archive = (ZipFixtureDir() / "zip/method6.zip").string();
    Expand(archive);
    ASSERT_EQ(host.ids(), std::vector<int>{kMethodRefused});
    // The expected text is formatted from the three parameters named here, so the test pins which
    // archive, entry and method the user is told about and leaves the wording free.
    SetMessageParams(archive, "imploded.bin", "6");
    EXPECT_EQ(host.shown[0].text, FormatMessage(kMethodRefused, 0));
}

// A read of the archive that fails inside an entry's data (stored, deflated,
// a gzip member) is a read error, not a question of CRC or damage: the
// archive's handle is swapped for one opened only to write, after the walk
// found the entry.
TEST_F(ZipReader, ReadFailuresInsideEntryDataAreReadErrors) {
    const struct {
        const char* fixture;
        FormatCode code;
    } cases[] = {{"zip/readme.zip", fmt::kZip}, {"zip/pair.zip", fmt::kZip}, {"gzip/foo.txt.gz", fmt::kGzip}};
    // The test calls the walker below the driver, so it supplies what an extraction needs itself:
    // the job buffers and an opened inflater, both shared by the cases and released after the
    // loop.
    ExpansionContext ctx;
    ASSERT_EQ(AllocateJobBuffers(ctx), 0);
    InflateRequest open;
    open.operation = inflate_op::kOpen;
    ASSERT_EQ(Inflate(open), inflate_result::kOk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // One host serves all cases; without this the id list and shown[0] would still hold the
        // message of the case before.
        host.shown.clear();
        FileSpec input;
        // A copy, because it is opened for writing too, which must not touch the shared fixture.
        // It lies beside Out(), so the check for leftover files does not find it.
        input.path = (dir / fs::path(c.fixture).filename().string()).string();
        fs::copy_file(ZipFixtureDir() / c.fixture, input.path);
        ZipArchive archive;
        archive.ctx = &ctx;
        archive.code = c.code;
        archive.inputPath = input.path;
        FileHandle readable = 0, writeOnly = 0;
        ASSERT_EQ(OpenDataFork(&input, kOpenRead, readable), 0);
        ASSERT_EQ(OpenDataFork(&input, kOpenWrite, writeOnly), 0);
        archive.handle = readable;
        ASSERT_EQ(GetFileLength(readable, archive.length), 0);
        ZipEntry entry;
        ASSERT_EQ(ReadZipEntry(archive, nullptr, entry), zip_walk::kEntry);
        // The header was read through the good handle, so the failure cannot come before the
        // entry's data. From here reads go to a handle opened only to write, which the system
        // refuses with EBADF.
        archive.handle = writeOnly;
        FileSpec folder, written;
        folder.path = Out().string();
        // Records that the catch block ran; a normal return would otherwise pass without any of
        // its checks.
        bool thrown = false;
        try {
            ExtractZipEntry(archive, entry, folder, written);
        } catch (const ExpandFailure& failure) {
            thrown = true;
            EXPECT_EQ(failure.messageId, msg::kReadError);
            EXPECT_EQ(failure.errorCode, err::kFailed);
            ReportFailure(failure.messageId, failure.errorCode);  // as the driver does
        }
        EXPECT_TRUE(thrown);
        SetTextConversion(ctx, false);
        CloseFile(readable);
        CloseFile(writeOnly);
        ASSERT_EQ(host.ids(), std::vector<int>{msg::kReadError});
        EXPECT_EQ(host.shown[0].text, "An error occurred reading \"" + input.path + "\": " +
                                          std::strerror(EBADF) + ".\n\nError = -1");
        EXPECT_TRUE(ListFiles(Out()).empty());  // the partly written file is gone
    }
    InflateRequest close;
    close.operation = inflate_op::kClose;
    Inflate(close);
    FreeJobBuffers(ctx);
}

TEST(ZipCli, JarExpandsWithoutAWord) {
    if (ZipFixtureMissing("jdk_stream.jar")) GTEST_SKIP() << "no unzip to compare with";
    UserFolders home;  // no saved settings of the machine get in
    TempDir scratch, out;
    const fs::path jar = ZipFixtureDir() / "zip/jdk_stream.jar";
    CliRun run = RunCli({"-q", "--text", "off", "-d", out.str(), jar.string()}, scratch.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The reference tree lists what is below the jar's folder, not the folder itself, so that name
    // is added and put before every path: META-INF/ becomes jdk_stream/META-INF/.
    std::vector<std::string> want{"jdk_stream/"};
    for (const std::string& p : ListTree(ZipFixtureDir() / "unzipped" / "jdk_stream"))
        want.push_back("jdk_stream/" + p);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListTree(out.path()), want);
}

// The archive's one item is an empty folder, and it still moves up: Out() gets empty with no
// only_folder around it. A list of files could not show this, hence the direct checks.
TEST_F(ZipReader, FolderEntryAloneBecomesAFolder) {
    Expand((ZipFixtureDir() / "zip/only_folder.zip").string());
    EXPECT_TRUE(host.ids().empty());
    EXPECT_TRUE(IsFolder((Out() / "empty").string()));
    EXPECT_FALSE(PathExists((Out() / "only_folder").string()));
}

TEST_F(ZipReader, TakenNamesGetUniqueOnes) {
    // The names have to be taken before anything expands. A file gets its number before the
    // extension, readme.1.txt, and a folder at its end, pair.1. The folder made here is not merged
    // into although it is empty; holding no file, it is absent from the list below.
    WriteFile(Out() / "readme.txt", "mine");
    std::filesystem::create_directory(Out() / "pair");
    Expand((ZipFixtureDir() / "zip/readme.zip").string());
    Expand((ZipFixtureDir() / "zip/pair.zip").string());
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(ReadFile(Out() / "readme.txt"), "mine");
    EXPECT_EQ(ReadFile(Out() / "readme.1.txt"), Source("readme.txt"));
    EXPECT_EQ(ListFiles(Out()), (std::vector<std::string>{"pair.1/a.txt", "pair.1/b.bin",
                                                          "readme.1.txt", "readme.txt"}));
}

TEST_F(ZipReader, FilesTakeTheEntryTimeAsLocalTime) {
    Expand((ZipFixtureDir() / "zip/readme.zip").string());
    struct stat st {};
    ASSERT_EQ(::stat((Out() / "readme.txt").c_str(), &st), 0);
    std::tm fields{};
    // The fields of 2021-03-14 15:09:26 as struct tm counts them: years from 1900 and months from
    // 0, so 2 is March. The zip format stores seconds halved, which an even number such as 26
    // survives.
    fields.tm_year = 2021 - 1900;
    fields.tm_mon = 2;
    fields.tm_mday = 14;
    fields.tm_hour = 15;
    fields.tm_min = 9;
    fields.tm_sec = 26;
    // Leaves it to mktime whether summer time applies on that day. The 0 from the initializer
    // would claim standard time and give a value an hour off wherever clocks are already forward.
    fields.tm_isdst = -1;
    EXPECT_EQ(st.st_mtime, std::mktime(&fields));
}

TEST_F(ZipReader, TextEntriesAreConvertedAndCheckedBeforeConversion) {
    // An entry's CRC-32 covers the bytes as archived. Taken after CRs became LFs it would disagree
    // and raise the question, so the empty list of messages shows that the check comes first.
    // data.bin keeps the CRs of cr.txt even with conversion on.
    host.opts.convertText = 1;
    Expand((ZipFixtureDir() / "zip/text_cr.zip").string());
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(ReadFile(Out() / "text_cr/notes.TXT"), "line one\nline two\n\nline four\n");
    EXPECT_EQ(ReadFile(Out() / "text_cr/data.bin"), Source("cr.txt"));
}

TEST_F(ZipReader, NothingIsWrittenOutsideTheDestination) {
    Expand((ZipFixtureDir() / "zip/escape.zip").string());
    // Walks from the parent of Out(), so that a name climbing one level up would be seen beside
    // it. rfind with position 0 matches only at the start, which makes it a prefix test.
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        all.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    std::sort(all.begin(), all.end());
    for (const std::string& p : all) EXPECT_EQ(p.rfind("out", 0), 0u) << p;
}

TEST_F(ZipReader, StopRemovesThePartlyWrittenFileSilently) {
    // Where the stop falls is left open, so some files or none may remain. Each one left must be
    // complete, compared with the source of the same leaf name: pair/a.txt with a.txt.
    host.stopAfterChecks = 2;
    Expand((ZipFixtureDir() / "zip/pair.zip").string());
    EXPECT_TRUE(host.ids().empty());
    for (const std::string& f : ListFiles(Out()))
        EXPECT_EQ(ReadFile(Out() / f), Source(std::filesystem::path(f).filename().string())) << f;
    EXPECT_TRUE(PathExists((ZipFixtureDir() / "zip/pair.zip").string()));
}

// --- The walker's helpers -------------------------------------------------

TEST(ZipNames, DosTimes) {
    struct Case {
        std::uint16_t date, time;
        bool valid;
    };
    // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below;
    // the time holds hour, minute and half the seconds. The first row is thus 1980 + 41 = 2021,
    // month 3, day 14, at 15:09 and 13 * 2 = 26 seconds.
    const Case cases[] = {
        {std::uint16_t((41 << 9) | (3 << 5) | 14), std::uint16_t((15 << 11) | (9 << 5) | 13), true},
        {std::uint16_t((0 << 9) | (1 << 5) | 1), 0, true},             // 1980-01-01
        {0, 0, false},                                                  // month 0
        {std::uint16_t((41 << 9) | (13 << 5) | 1), 0, false},          // month 13
        {std::uint16_t((41 << 9) | (3 << 5) | 1), std::uint16_t(24 << 11), false},  // hour 24
        {std::uint16_t((127 << 9) | (1 << 5) | 1), 0, false},          // 2107: past the engine's range
    };
    // A result of 0 means no usable time. The value checked last is 1615734566, the seconds from
    // 1970 with no zone applied, plus 2082844800, the seconds from 1904 to 1970.
    for (const Case& c : cases) EXPECT_EQ(DosTimeToMacTime(c.date, c.time) != 0, c.valid) << c.date;
    // 2021-03-14 15:09:26 counted from 1904-01-01 00:00:00.
    EXPECT_EQ(DosTimeToMacTime(cases[0].date, cases[0].time), 3698579366u);
}

TEST(ZipNames, EntryPaths) {
    struct Case {
        std::string raw;
        const char* path;
    };
    // A ".." part is dropped without taking away the folder before it, so a\..\b gives a/b and not
    // b; a lone ".." leaves an empty path. Valid UTF-8 stays as it is, while the byte 0x81, which
    // is not, is read as code page 437. Each of ? : * becomes one underscore. The literal is split
    // after \x81 because b and e are hex digits and would join the escape.
    const Case cases[] = {
        {"a/b/c.txt", "a/b/c.txt"},        {"../../x", "x"},           {"/etc/passwd", "etc/passwd"},
        {"a\\..\\b", "a/b"},               {"././/a", "a"},            {"dir/", "dir"},
        {"\x81" "ber", "\xC3\xBC" "ber"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"q?:*.txt", "q___.txt"},
        {"..", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZipEntryPath({reinterpret_cast<const std::uint8_t*>(c.raw.data()), c.raw.size()}),
                  c.path)
            << c.raw;
}

TEST(ZipNames, GzipNamesFromTheFileName) {
    // The g has to be lower case while the z may be either, and a dot must stand right before
    // them, which leaves foo.tgz whole. A name that is nothing but the suffix gives an empty
    // string.
    EXPECT_EQ(GzipNameFromFileName("foo.txt.gz"), "foo.txt");
    EXPECT_EQ(GzipNameFromFileName("foo.txt.gZ"), "foo.txt");
    EXPECT_EQ(GzipNameFromFileName("foo.txt.GZ"), "foo.txt.GZ");
    EXPECT_EQ(GzipNameFromFileName("foo.tgz"), "foo.tgz");
    EXPECT_EQ(GzipNameFromFileName(".gz"), "");
}

}  // namespace
}  // namespace oxt::test
