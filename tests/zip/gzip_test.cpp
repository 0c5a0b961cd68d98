// gzip files through the driver: names stored or taken from the file name,
// header fields skipped, concatenated members (named ones apart, nameless
// ones continuing the file before them, as block-compressed files have
// them), what follows the last member, trailer checks, and the files of the
// reference corpus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <map>

#include "engine/files.h"
#include "engine/messages.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"
#include "tests/zip/zip_fixtures.h"

namespace oxt::test {
namespace {

// Members that become separate files lie in a folder named after the archive: two.gz gives
// two/one.txt and two/two.txt. The bool is the scripted answer to the question about an unverified
// file: for bad_crc.gz, true leaves bad.txt loose, and false leaves the same content as
// bad_crc/bad.txt.
const ExpansionCase kGzipCases[] = {
    {"AllOptionalHeaderFields", "gzip/flags.gz", {}, {{"flagged.txt", "src:gz.txt"}}, {}},
    {"StoredNameOf300BytesIsCut", "gzip/long_name.gz", {}, {{std::string(255, 'n'), "src:gz.txt"}}, {}},
    {"QuestionMarkInTheName", "gzip/question.gz", {}, {{"why_.txt", "src:gz.txt"}}, {}},
    {"NameFromTheFileName", "gzip/foo.txt.gz", {}, {{"foo.txt", "src:gz.txt"}}, {}},
    {"NameFromTheFileNameUpperZ", "gzip/foo.txt.gZ", {}, {{"foo.txt", "src:gz.txt"}}, {}},
    {"NameWithoutTheEndingStays", "gzip/foo.tgz", {}, {{"foo.tgz", "src:gz.txt"}}, {}},
    {"GzipWithoutName", "gzip/nameless.txt.gz", {}, {{"nameless.txt", "src:gz.txt"}}, {}},
    {"ConcatenatedMembersKeepTheirFolder", "gzip/two.gz", {},
     {{"two/one.txt", "src:one.txt"}, {"two/two.txt", "src:two.txt"}}, {}},
    // Bytes after the last member that start no member end the file quietly.
    {"ZeroPaddingAfterTheLastMember", "gzip/padded.gz", {}, {{"padded.txt", "src:gz.txt"}}, {}},
    {"LineEndAfterTheLastMember", "gzip/newline_after.gz", {}, {{"newline.txt", "src:gz.txt"}}, {}},
    {"SignatureAfterTheLastMember", "gzip/signature_after.gz", {}, {{"signature.txt", "src:gz.txt"}}, {}},
    {"MagicAloneAfterTheLastMember", "gzip/magic_only_after.gz", {}, {{"magic.txt", "src:gz.txt"}}, {}},
    // Members without a stored name continue the file before them.
    {"NamelessMembersContinueTheirFile", "gzip/mixed.txt.gz", {},
     {{"mixed.txt/mixed.txt", "src:first.txt"}, {"mixed.txt/second.txt", "src:second.txt"}}, {}},
    {"BlockCompressedMembersAreOneFile", "gzip/blocks.txt.gz", {}, {{"blocks.txt", "src:blocks.txt"}}, {}},
    {"BgzipMembersAreOneFile", "gzip/bgzip_tool.txt.gz", {}, {{"bgzip_tool.txt", "src:blocks.txt"}}, {}},
    {"WrongCrcInALaterMemberYes", "gzip/bad_second.txt.gz", {true},
     {{"bad_second.txt", "src:first.txt"}}, {msg::kDataForkUnverified}},
    {"WrongCrcInALaterMemberNo", "gzip/bad_second.txt.gz", {false},
     {{"bad_second.txt/bad_second.txt", "src:first.txt"}}, {msg::kDataForkUnverified}},
    {"WrongCrcYesKeepsTheFile", "gzip/bad_crc.gz", {true}, {{"bad.txt", "src:gz.txt"}},
     {msg::kDataForkUnverified}},
    {"WrongCrcNo", "gzip/bad_crc.gz", {false}, {{"bad_crc/bad.txt", "src:gz.txt"}},
     {msg::kDataForkUnverified}},
    // What was inflated of a cut-short member is not the file: nothing stays.
    {"CutShort", "gzip/truncated.gz", {false}, {}, {msg::kDamagedContinue}},
};

using GzipExpansions = ZipExpansionTest;

TEST_P(GzipExpansions, LeaveTheirFilesAndMessages) { Check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, GzipExpansions, ::testing::ValuesIn(kGzipCases), CaseName);

using Gzip = ZipTest;

// foo.tgz lacks the .gz ending, so its output would be called foo.tgz as well; with that name
// taken the number goes in before the extension, giving foo.1.tgz.
TEST_F(Gzip, TakenOutputNameGetsAUniqueOne) {
    WriteFile(Out() / "foo.tgz", "mine");
    Expand((ZipFixtureDir() / "gzip/foo.tgz").string());
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(ReadFile(Out() / "foo.tgz"), "mine");
    EXPECT_EQ(ReadFile(Out() / "foo.1.tgz"), Source("gz.txt"));
    // The count shows that no third file is left beside the two.
    EXPECT_EQ(ListFiles(Out()).size(), 2u);
}

TEST_F(Gzip, OutputKeepsTheTimeOfItsWriting) {
    // Taken before the expansion, so that it bounds the file's time from below.
    const std::time_t before = std::time(nullptr);
    Expand((ZipFixtureDir() / "gzip/flags.gz").string());
    struct stat st {};
    ASSERT_EQ(::stat((Out() / "flagged.txt").c_str(), &st), 0);
    // A second of slack on each side, since file times may come from a coarser clock than
    // std::time.
    EXPECT_GE(st.st_mtime, before - 1);
    EXPECT_LE(st.st_mtime, std::time(nullptr) + 1);
}

// oxtavel-cli makes of a block-compressed file what gzip -d makes of it.
class GzipCli : public ::testing::TestWithParam<const char*> {};

TEST_P(GzipCli, BlockCompressedFileGivesWhatGzipGives) {
    const std::string name = GetParam();
    if (ZipFixtureMissing(name)) GTEST_SKIP() << name << " needs a tool this machine lacks";
    UserFolders home;  // no saved settings of the machine get in
    TempDir scratch, out;
    const std::string input = (ZipFixtureDir() / "gzip" / name).string();
    CliRun run = RunCli({"-q", "--text", "off", "-d", out.str(), input}, scratch.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Cuts the three characters of ".gz": blocks.txt.gz becomes blocks.txt.
    const std::string leaf = name.substr(0, name.size() - 3);
    // Exactly one file may come out: a member split off as a file of its own would show as a
    // further entry.
    ASSERT_EQ(ListFiles(out.path()), std::vector<std::string>{leaf});
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
    EXPECT_TRUE(ReadFile(out / leaf) == ReadFile(ZipFixtureDir() / "src" / (name + ".gunzip")));
}

INSTANTIATE_TEST_SUITE_P(Files, GzipCli, ::testing::Values("blocks.txt.gz", "bgzip_tool.txt.gz"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // file names with their dots cannot serve.
                             return std::string(info.param) == "blocks.txt.gz" ? "Written" : "Bgzip";
                         });

// --- The reference corpus ---------------------------------------------------

// The "files" pairs and "messages" of one entry of expected.json; just
// enough reading for its regular layout.
struct CorpusExpectation {
    // Size in bytes and SHA-256 in hex of each output file; output names are not compared.
    std::vector<std::pair<std::size_t, std::string>> files;
    // Message ids in the order they are shown, questions included.
    std::vector<int> messages;
};

// Finds the keys that begin with gz_ by plain text search and cuts out the two lists behind each.
// It relies on "files" standing before "messages" in an entry and on no nested object, since the
// first closing brace is taken as the entry's end.
std::map<std::string, CorpusExpectation> ReadGzipExpectations(const std::string& json) {
    std::map<std::string, CorpusExpectation> out;
    for (std::size_t at = json.find("\"gz_"); at != std::string::npos; at = json.find("\"gz_", at + 1)) {
        const std::size_t nameEnd = json.find('"', at + 1);
        const std::string name = json.substr(at + 1, nameEnd - at - 1);
        const std::size_t objectEnd = json.find('}', nameEnd);
        CorpusExpectation e;
        const std::size_t files = json.find("\"files\"", nameEnd);
        const std::size_t messages = json.find("\"messages\"", nameEnd);
        // Starts inside the outer bracket, so each further '[' opens one pair. For [[12, "ab"],
        // [7, "cd"]] the rounds take 12 with ab and 7 with cd.
        for (std::size_t p = json.find('[', files) + 1; p < messages;) {
            const std::size_t open = json.find('[', p);
            // After the last pair, or in an empty list, the next bracket found is the one of
            // "messages", which lies past its key and ends the loop.
            if (open > messages) break;
            const std::size_t comma = json.find(',', open);
            const std::size_t q1 = json.find('"', comma), q2 = json.find('"', q1 + 1);
            e.files.emplace_back(std::stoul(json.substr(open + 1, comma - open - 1)),
                                 json.substr(q1 + 1, q2 - q1 - 1));
            p = json.find(']', q2) + 1;
        }
        const std::size_t mOpen = json.find('[', messages), mClose = json.find(']', mOpen);
        std::string list = json.substr(mOpen + 1, mClose - mOpen - 1);
        // For "12, 305" the first round reads 12 and moves p to 2; the second finds the 3 at 4,
        // reads 305 and moves p to 7, the end.
        for (std::size_t p = 0; p < list.size();) {
            const std::size_t digit = list.find_first_of("0123456789", p);
            // Reached when only blanks are left, as in a list whose closing bracket stands on a
            // line of its own.
            if (digit == std::string::npos) break;
            std::size_t used = 0;
            e.messages.push_back(std::stoi(list.substr(digit), &used));
            p = digit + used;
        }
        // An entry without its closing brace is dropped, not stored half read.
        if (objectEnd == std::string::npos) break;
        out[name] = e;
        // The search goes on behind this entry, so a text inside it that begins with gz_ is not
        // taken for a key.
        at = objectEnd;
    }
    return out;
}

TEST_F(Gzip, CorpusFilesExpandAsExpected) {
    const auto corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "no reference corpus";
    const auto expectations = ReadGzipExpectations(ReadFile(corpus / "expected.json"));
    // An empty map would let the loop below pass without checking a single file.
    ASSERT_FALSE(expectations.empty());
    for (const auto& [name, expected] : expectations) {
        SCOPED_TRACE(name);
        // Out() and host serve all the corpus files in turn; what one leaves behind would be
        // counted for the next.
        std::filesystem::remove_all(Out());
        std::filesystem::create_directory(Out());
        host.shown.clear();
        Expand((corpus / name).string());
        std::vector<std::pair<std::size_t, std::string>> got;
        for (const std::string& f : ListFiles(Out())) {
            const std::string bytes = ReadFile(Out() / f);
            got.emplace_back(bytes.size(), Sha256Hex(bytes));
        }
        // got follows the order of the file names and want that of expected.json; sorting both
        // makes the comparison independent of either.
        std::sort(got.begin(), got.end());
        auto want = expected.files;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        // Not sorted: the order of the messages counts.
        EXPECT_EQ(host.ids(), expected.messages);
    }
}

}  // namespace
}  // namespace oxt::test
