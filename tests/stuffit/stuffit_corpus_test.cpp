// The StuffIt files of the reference corpus (archives as they are, inside
// BinHex and MacBinary, and a self-extracting archive's data fork): each
// expands as expected.json says with every fork's CRC verified, and with
// MacBinary output both forks match forks.tsv. The corpus is read where it
// lies; the tests skip when it is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "engine/state.h"
#include "engine/types.h"
#include "tests/stuffit/sit_fixture.h"

namespace oxt::test {
namespace {

namespace fs = std::filesystem;

// What expected.json says of one file: its code, the (size, SHA-256) pairs
// of the files written, sorted, and the message ids.
struct Expected {
    // Tested with the kOtherProgram bit below, so it holds bit flags rather than a plain number.
    long long code = 0;
    std::vector<std::pair<long long, std::string>> files;
    std::vector<int> messages;
};

// Reads the few shapes expected.json uses: an object of objects holding
// integers, strings, arrays of integers and arrays of [integer, string].
class ExpectedReader {
public:
    explicit ExpectedReader(std::string text) : s_(std::move(text)) {}

    // Moves one cursor through the text; the helpers share i_, so they must be called in the order
    // of the JSON tokens. A name that occurs twice keeps its last entry.
    std::map<std::string, Expected> Read() {
        std::map<std::string, Expected> out;
        Expect('{');
        while (Peek() != '}') {
            const std::string name = String();
            Expect(':');
            out[name] = Entry();
            // The comma is taken when present and not demanded, so the same loop handles the last
            // element.
            if (Peek() == ',') ++i_;
        }
        return out;
    }

private:
    // Takes the keys in any order. A key not used here still has its value read, since the cursor
    // must pass it to reach the next key; such a value may only be a string or an integer.
    Expected Entry() {
        Expected e;
        Expect('{');
        while (Peek() != '}') {
            const std::string key = String();
            Expect(':');
            if (key == "code") {
                e.code = Number();
            } else if (key == "files") {
                Expect('[');
                while (Peek() != ']') {
                    Expect('[');
                    const long long size = Number();
                    Expect(',');
                    e.files.emplace_back(size, String());
                    Expect(']');
                    if (Peek() == ',') ++i_;
                }
                // The loop stopped with the cursor on the closing bracket, so one step passes it.
                ++i_;
            } else if (key == "messages") {
                Expect('[');
                while (Peek() != ']') {
                    e.messages.push_back(int(Number()));
                    if (Peek() == ',') ++i_;
                }
                ++i_;
            } else if (Peek() == '"') {
                String();
            } else {
                Number();
            }
            if (Peek() == ',') ++i_;
        }
        ++i_;
        return e;
    }
    // Skips white space and leaves the cursor on the character it returns. That is why callers can
    // consume a character they have just peeked at with a bare ++i_. At the end of the text it
    // returns a NUL.
    char Peek() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
        return i_ < s_.size() ? s_[i_] : '\0';
    }
    void Expect(char c) {
        EXPECT_EQ(Peek(), c) << "at " << i_;
        ++i_;
    }
    // Takes everything up to the next quote as it stands; escapes are not interpreted, so the
    // strings must hold none.
    std::string String() {
        Expect('"');
        const std::size_t end = s_.find('"', i_);
        std::string v = s_.substr(i_, end - i_);
        i_ = end + 1;
        return v;
    }
    // Peek is called only to skip white space. The 24 characters copied are enough for a sign and
    // the 19 digits of the largest value, and stoll reports how many it used, which is how far the
    // cursor moves.
    long long Number() {
        Peek();
        std::size_t used = 0;
        const long long v = std::stoll(s_.substr(i_, 24), &used);
        i_ += used;
        return v;
    }

    std::string s_;
    std::size_t i_ = 0;
};

// forks.tsv: per corpus file, each item's name and its forks' SHA-256.
struct ForkRow {
    std::string name;
    long long dataSize = 0;
    std::string dataSha;
    long long rsrcSize = 0;
    std::string rsrcSha;
};

// Groups the rows by their first column, the corpus file's name, and keeps the order of the items
// within each file.
std::map<std::string, std::vector<ForkRow>> ReadForks(const fs::path& file) {
    std::map<std::string, std::vector<ForkRow>> out;
    std::istringstream rows(ReadFile(file));
    std::string line;
    std::getline(rows, line);  // the column names
    while (std::getline(rows, line)) {
        std::vector<std::string> f;
        std::stringstream cols(line);
        for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
        // Columns 0 to 5 are read below, so a row with fewer is passed over.
        if (f.size() < 6) continue;
        ForkRow r{f[1], std::stoll(f[2]), f[3], f[4].empty() ? 0 : std::stoll(f[4]), f[5]};
        // An item without a resource fork has no hash in the table. The hash of zero bytes is what
        // the test computes for the empty fork it splits off, so the two compare equal.
        if (r.rsrcSha.empty()) r.rsrcSha = Sha256Hex("");
        out[f[0]].push_back(r);
    }
    return out;
}

// rfind with position 0 can match only at the start, which makes it a test for a prefix.
bool IsStuffItFile(const std::string& name) {
    return name.rfind("sitc_", 0) == 0 || name.rfind("hqx_sitc_", 0) == 0;
}

// Called while the tests are registered, before any of them runs. An absent corpus gives an empty
// list, and so no instances, instead of an error.
std::vector<std::string> CorpusStuffItFiles() {
    std::vector<std::string> names;
    const fs::path dir = CorpusDir();
    if (dir.empty()) return names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && IsStuffItFile(e.path().filename().string()))
            names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting gives the instances the same order in every run.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs once per corpus file. The parameter is a bare file name, to be joined to CorpusDir().
class CorpusTest : public StuffItTest, public ::testing::WithParamInterface<std::string> {
protected:
    fs::path Input() {
        // Expanded from a copy, so the outputs land in the test's folder.
        const fs::path copy = dir / "in" / GetParam();
        // Throws if the copy exists already, so a test can call Input() only once.
        fs::copy_file(CorpusDir() / GetParam(), copy);
        return copy;
    }
    void SkipWithoutCorpus() {
        if (CorpusDir().empty()) GTEST_SKIP() << "the reference corpus (../shared/corpus) is absent";
    }
};

// Compares sizes and hashes as sorted lists: names and folders play no part, but two files with
// equal contents must be listed twice.
TEST_P(CorpusTest, ExpandsAsExpectedWithEveryForkVerified) {
    SkipWithoutCorpus();
    const auto expected = ExpectedReader(ReadFile(CorpusDir() / "expected.json")).Read();
    ASSERT_TRUE(expected.count(GetParam())) << GetParam() << " has no expected.json entry";
    const Expected& e = expected.at(GetParam());
    Expand(Input().string());
    std::vector<std::pair<long long, std::string>> files;
    for (const std::string& f : ListFiles(Out())) {
        const std::string bytes = ReadFile(Out() / f);
        files.emplace_back(static_cast<long long>(bytes.size()), Sha256Hex(bytes));
    }
    std::sort(files.begin(), files.end());
    std::vector<std::pair<long long, std::string>> want = e.files;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want);
    // No question about a fork: every CRC matched.
    EXPECT_EQ(host.ids(), e.messages);
}

TEST_P(CorpusTest, MacBinaryOutputKeepsBothForksOfEveryItem) {
    SkipWithoutCorpus();
    const auto expected = ExpectedReader(ReadFile(CorpusDir() / "expected.json")).Read();
    if (expected.at(GetParam()).code & fmt::kOtherProgram)
        GTEST_SKIP() << GetParam() << " is expanded by another program";
    const auto forks = ReadForks(CorpusDir() / "forks.tsv");
    ASSERT_TRUE(forks.count(GetParam()));
    host.opts.createMacBinary = 1;
    Expand(Input().string());
    EXPECT_TRUE(host.ids().empty()) << ::testing::PrintToString(host.ids());
    const std::vector<std::string> outputs = ListFiles(Out());
    // The loop below looks up one output per row, so only this count notices an output that no row
    // mentions.
    EXPECT_EQ(outputs.size(), forks.at(GetParam()).size());
    for (const ForkRow& row : forks.at(GetParam())) {
        SCOPED_TRACE(row.name);
        // Compares the last part of the path, since the rows name items without their folders.
        const auto at = std::find_if(outputs.begin(), outputs.end(), [&](const std::string& f) {
            return fs::path(f).filename().string() == row.name + ".macbin";
        });
        ASSERT_NE(at, outputs.end());
        const MacBinaryForks f = SplitMacBinary(ReadFile(Out() / *at));
        EXPECT_EQ(f.name, row.name);
        EXPECT_EQ(static_cast<long long>(f.data.size()), row.dataSize);
        EXPECT_EQ(Sha256Hex(f.data), row.dataSha);
        EXPECT_EQ(static_cast<long long>(f.rsrc.size()), row.rsrcSize);
        EXPECT_EQ(Sha256Hex(f.rsrc), row.rsrcSha);
    }
}

// Test names may hold only letters, digits and underscores, so "sitc_m13_encrypted.sit" becomes
// "sitc_m13_encrypted_sit".
INSTANTIATE_TEST_SUITE_P(Files, CorpusTest, ::testing::ValuesIn(CorpusStuffItFiles()),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
// Without this, GoogleTest fails the run when the corpus is absent and the list of parameters is
// empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusTest);

// Uses the plain fixture because it needs one fixed file, and so makes its own copy as Input()
// does. The exact id list also shows that no question about a fork followed the message.
TEST_F(StuffItTest, AnEncryptedArchiveGoesToAnotherProgramAndNoneIsRegistered) {
    if (CorpusDir().empty()) GTEST_SKIP() << "the reference corpus (../shared/corpus) is absent";
    const fs::path copy = dir / "in" / "sitc_m13_encrypted.sit";
    fs::copy_file(CorpusDir() / "sitc_m13_encrypted.sit", copy);
    Expand(copy.string());
    EXPECT_EQ(host.ids(), std::vector<int>{msg::kUnsupportedStuffIt});
    EXPECT_TRUE(ListFiles(Out()).empty());
}

}  // namespace
}  // namespace oxt::test
