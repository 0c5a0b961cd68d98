// Every file of the reference corpus expands as its expected.json entry says:
// its identification code, the files written (size and SHA-256), the
// messages shown, and oxtavel-cli's exit status.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/identify.h"
#include "engine/state.h"
#include "tests/support/cli_run.h"
#include "tests/support/scripted_host.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;

// Just enough JSON for expected.json: objects, arrays, strings and integers.
struct Json {
    // The accessors below pick an alternative by its position in this list, so the order is fixed:
    // 1 integer, 2 string, 3 array, 4 object. The null type stands first because a default-made
    // Json, which m[key] creates before the assignment, then starts as null. Asking for the wrong
    // kind throws std::bad_variant_access.
    std::variant<std::nullptr_t, long long, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    const std::map<std::string, Json>& obj() const { return std::get<4>(v); }
    const std::vector<Json>& arr() const { return std::get<3>(v); }
    const std::string& str() const { return std::get<2>(v); }
    long long num() const { return std::get<1>(v); }
};

// A recursive descent over one cursor, i_. Value and String both leave it just past what they
// read, which the loops rely on. The text is held by reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}
    Json Value() {
        Skip();
        char c = s_.at(i_);
        if (c == '{') {
            ++i_;
            std::map<std::string, Json> m;
            // Skip runs before each test of the closing brace, so blanks after a comma do no harm.
            // Text that ends too soon makes at() throw instead of looping on.
            for (Skip(); s_.at(i_) != '}'; Skip()) {
                std::string key = String();
                Skip();
                ++i_;  // ':'
                m[key] = Value();
                Skip();
                if (s_.at(i_) == ',') ++i_;
            }
            ++i_;
            return Json{m};
        }
        if (c == '[') {
            ++i_;
            std::vector<Json> a;
            for (Skip(); s_.at(i_) != ']'; Skip()) {
                a.push_back(Value());
                Skip();
                if (s_.at(i_) == ',') ++i_;
            }
            ++i_;
            return Json{a};
        }
        if (c == '"') return Json{String()};
        std::size_t used = 0;
        // stoll stops at the first character that is no digit and reports the length it used:
        // "61229, 3" gives 61229 and moves the cursor by 5. Any other word, such as true, throws.
        long long n = std::stoll(s_.substr(i_), &used);
        i_ += used;
        return Json{n};
    }

private:
    void Skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Expects the cursor on the opening quote. After a backslash the next character is taken as it
    // stands, so an escaped quote does not end the string.
    std::string String() {
        std::string out;
        for (++i_; s_.at(i_) != '"'; ++i_) {
            if (s_[i_] == '\\') ++i_;
            out += s_[i_];
        }
        ++i_;
        return out;
    }
    const std::string& s_;
    std::size_t i_ = 0;
};

// The pairs in files are size and SHA-256. They are compared in order with what Written returns,
// so expected.json must list them by ascending size, then hash.
struct Expected {
    std::string file;
    int code;
    std::vector<std::pair<long long, std::string>> files;
    std::vector<int> messages;
    int exit;
};

// Called while gtest builds its list of tests. An absent corpus gives an empty list, hence no
// tests, not an error.
std::vector<Expected> LoadExpected() {
    std::vector<Expected> out;
    fs::path dir = test::CorpusDir();
    if (dir.empty() || !fs::exists(dir / "expected.json")) return out;
    std::string text = test::ReadFile(dir / "expected.json");
    Json root = Parser(text).Value();
    for (const auto& [name, entry] : root.obj()) {
        Expected e;
        e.file = name;
        e.code = int(entry.obj().at("code").num());
        for (const Json& f : entry.obj().at("files").arr())
            e.files.emplace_back(f.arr()[0].num(), f.arr()[1].str());
        for (const Json& m : entry.obj().at("messages").arr()) e.messages.push_back(int(m.num()));
        e.exit = int(entry.obj().at("exit").num());
        out.push_back(e);
    }
    return out;
}

// Output names are left out of the comparison; only sizes and hashes count. The input lies in the
// same folder and is passed over by its relative name. Sorting makes the result independent of the
// listing order.
std::vector<std::pair<long long, std::string>> Written(const fs::path& root, const std::string& input) {
    std::vector<std::pair<long long, std::string>> out;
    for (const std::string& rel : test::ListFiles(root)) {
        if (rel == input) continue;
        std::string bytes = test::ReadFile(root / rel);
        out.emplace_back((long long)bytes.size(), test::Sha256Hex(bytes));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// oxtavel-cli's exit status for one file, with the options the corpus
// expects (text conversion off, MacBinary output never).
int RunCliExit(const std::string& input, const fs::path& scratch) {
    return test::RunCli({"-q", "--text", "off", "--macbinary", "never", input}, scratch).status;
}

// gtest finds this by argument lookup and names the file in a failure, where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.file; }

class Corpus : public ::testing::TestWithParam<Expected> {};

TEST_P(Corpus, ExpandsAsExpected) {
    const Expected& e = GetParam();
    const fs::path source = test::CorpusDir() / e.file;
    // A fresh home: no stored settings, no other program registered. The
    // files expand into a folder of their own beside it.
    test::UserFolders home;
    const fs::path dir = home.dir() / "run";
    fs::create_directory(dir);
    fs::copy_file(source, dir / e.file);
    const std::string bytes = test::ReadFile(source);
    FileSpec spec;
    spec.path = (dir / e.file).string();
    EXPECT_EQ(IdentifyFormat(spec, 0, 0,
                             {reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 131072)}),
              e.code);

    // The command-line run below is held to the same list of files, so these options have to agree
    // with those RunCliExit passes.
    test::ScriptedHost host;
    host.opts.convertText = 0;
    host.opts.createMacBinary = 0;
    host.opts.deleteIntermediate = 1;
    ResetEngineState(&host);
    test::ExpandOne(spec.path);
    // The engine lets go of the host here; the host itself lives on, so its record of messages can
    // still be read.
    ResetEngineState(nullptr);
    EXPECT_EQ(host.ids(), e.messages);
    EXPECT_EQ(Written(dir, e.file), e.files);

    // A second, empty folder: in the first one the earlier output would take the names and be
    // counted again by Written.
    const fs::path cliDir = home.dir() / "cli";
    fs::create_directory(cliDir);
    fs::copy_file(source, cliDir / e.file);
    EXPECT_EQ(RunCliExit((cliDir / e.file).string(), home.dir().path()), e.exit);
    EXPECT_EQ(Written(cliDir, e.file), e.files);
}

// gtest takes only letters, digits and underscores in a test name, so "a-b.sit" becomes "a_b_sit".
// The results must stay distinct, so two corpus files may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Reference, Corpus, ::testing::ValuesIn(LoadExpected()),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
// With no corpus the suite has no instances, which gtest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

// An absent corpus folder is a skip, but a folder whose expected.json is missing or has no entries
// is a failure; otherwise the suite above would pass without checking anything.
TEST(CorpusPresence, SaysWhenTheCorpusIsAbsent) {
    if (test::CorpusDir().empty()) GTEST_SKIP() << "../shared/corpus is absent: reference files not checked";
    EXPECT_FALSE(LoadExpected().empty());
}

}  // namespace
}  // namespace oxt
