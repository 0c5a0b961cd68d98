// Every file of the reference corpus expands as its expected.json entry says:
// its identification code, the files written (size and SHA-256), the
// messages shown, and oxtavel-cli's exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/identify.h"
#include "engine/state.h"
#include "tests/support/scripted_host.h"

extern char** environ;

namespace oxt {
namespace {

namespace fs = std::filesystem;

// Just enough JSON for expected.json: objects, arrays, strings and integers.
struct Json {
    std::variant<std::nullptr_t, long long, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    const std::map<std::string, Json>& obj() const { return std::get<4>(v); }
    const std::vector<Json>& arr() const { return std::get<3>(v); }
    const std::string& str() const { return std::get<2>(v); }
    long long num() const { return std::get<1>(v); }
};

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}
    Json Value() {
        Skip();
        char c = s_.at(i_);
        if (c == '{') {
            ++i_;
            std::map<std::string, Json> m;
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
        long long n = std::stoll(s_.substr(i_), &used);
        i_ += used;
        return Json{n};
    }

private:
    void Skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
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

struct Expected {
    std::string file;
    int code;
    std::vector<std::pair<long long, std::string>> files;
    std::vector<int> messages;
    int exit;
};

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

std::vector<std::pair<long long, std::string>> Written(const fs::path& root, const std::string& input) {
    std::vector<std::pair<long long, std::string>> out;
    for (const std::string& rel : test::ListFiles(root)) {
        if (rel == input || rel.rfind(".home", 0) == 0) continue;
        std::string bytes = test::ReadFile(root / rel);
        out.emplace_back((long long)bytes.size(), test::Sha256Hex(bytes));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh home: no stored settings, no other program registered.
class FreshHome {
public:
    explicit FreshHome(const fs::path& root) {
        fs::create_directories(root / ".home/data/applications");
        fs::create_directories(root / ".home/sys");
        Set("HOME", root / ".home");
        Set("XDG_CONFIG_HOME", root / ".home/config");
        Set("XDG_CACHE_HOME", root / ".home/cache");
        Set("XDG_DATA_HOME", root / ".home/data");
        Set("XDG_DATA_DIRS", root / ".home/sys");
    }
    ~FreshHome() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    void Set(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::make_unique<std::string>(old) : nullptr);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
};

int RunCliExit(const std::string& input) {
    std::vector<std::string> all{OXTAVEL_CLI_PATH, "-q", "--text", "off", "--macbinary", "never", input};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int st = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void PrintTo(const Expected& e, std::ostream* os) { *os << e.file; }

class Corpus : public ::testing::TestWithParam<Expected> {};

TEST_P(Corpus, ExpandsAsExpected) {
    const Expected& e = GetParam();
    const fs::path source = test::CorpusDir() / e.file;
    test::TempDir dir;
    FreshHome home(dir.path());
    fs::copy_file(source, dir / e.file);
    const std::string bytes = test::ReadFile(source);
    FileSpec spec;
    spec.path = (dir / e.file).string();
    EXPECT_EQ(IdentifyFormat(spec, 0, 0,
                             {reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 131072)}),
              e.code);

    test::ScriptedHost host;
    host.opts.convertText = 0;
    host.opts.createMacBinary = 0;
    host.opts.deleteIntermediate = 1;
    ResetEngineState(&host);
    test::ExpandOne(spec.path);
    ResetEngineState(nullptr);
    EXPECT_EQ(host.ids(), e.messages);
    EXPECT_EQ(Written(dir.path(), e.file), e.files);

    test::TempDir cliDir;
    FreshHome cliHome(cliDir.path());
    fs::copy_file(source, cliDir / e.file);
    EXPECT_EQ(RunCliExit((cliDir / e.file).string()), e.exit);
    EXPECT_EQ(Written(cliDir.path(), e.file), e.files);
}

INSTANTIATE_TEST_SUITE_P(Reference, Corpus, ::testing::ValuesIn(LoadExpected()),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

TEST(CorpusPresence, SaysWhenTheCorpusIsAbsent) {
    if (test::CorpusDir().empty()) GTEST_SKIP() << "../shared/corpus is absent: reference files not checked";
    EXPECT_FALSE(LoadExpected().empty());
}

}  // namespace
}  // namespace oxt
