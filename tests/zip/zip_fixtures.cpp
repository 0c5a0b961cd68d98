/*
 * Backs the zip tests with archives and with one common check. The first call that needs a fixture
 * runs a Python script through the shell, and the folder it fills serves the rest of the program.
 * The harness hands a scripted host to the engine, expands an archive into a folder of its own,
 * and compares the recorded messages and the files left with a table row. Start has to come before
 * an expansion, since it resets the engine and makes the destination.
 */
#include "tests/zip/zip_fixtures.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "engine/driver.h"
#include "engine/state.h"

namespace oxt::test {

namespace {

struct Fixtures {
    TempDir dir;
    bool made = false;
    std::string missing;
};

Fixtures& Made() {
    static std::unique_ptr<Fixtures> fixtures = [] {
        auto f = std::make_unique<Fixtures>();
        const std::string command = "python3 '" OXTAVEL_SOURCE_DIR "/tools/make_zip_fixtures.py' '" +
                                    (f->dir / "fx").string() + "'";
        f->made = std::system(command.c_str()) == 0;
        // A failed script leaves the list empty, so no test skips on its account; ZipFixtureDir
        // reports the failure instead.
        if (f->made) f->missing = ReadFile(f->dir / "fx" / "MISSING");
        return f;
    }();
    return *fixtures;
}

}  // namespace

const std::filesystem::path& ZipFixtureDir() {
    static const std::filesystem::path dir = Made().dir / "fx";
    // Stands outside the static's initializer so that each test that asks fails, not just the
    // first.
    if (!Made().made) ADD_FAILURE() << "tools/make_zip_fixtures.py failed";
    return dir;
}

bool ZipFixtureMissing(const std::string& name) {
    std::istringstream lines(Made().missing);
    for (std::string line; std::getline(lines, line);)
        if (line == name) return true;
    return false;
}

void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<ExpansionCase>& info) { return info.param.name; }

void ZipHarness::Start() {
    ResetEngineState(&host);
    std::filesystem::create_directory(Out());
}

void ZipHarness::Finish() { ResetEngineState(nullptr); }

void ZipHarness::Expand(const std::string& path) {
    FileSpec input, dest;
    input.path = path;
    dest.path = Out().string();
    ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, nullptr, false);
}

std::string ZipHarness::Source(const std::string& name) {
    return ReadFile(ZipFixtureDir() / "src" / name);
}

void ZipHarness::Check(const ExpansionCase& c) {
    const std::string leaf = std::filesystem::path(c.fixture).filename().string();
    if (ZipFixtureMissing(leaf)) GTEST_SKIP() << leaf << " needs a tool this machine lacks";
    host.answers = c.answers;
    Expand((ZipFixtureDir() / c.fixture).string());
    EXPECT_EQ(host.ids(), c.messages);

    std::vector<std::string> expectedPaths;
    for (const ExpectedFile& f : c.files) expectedPaths.push_back(f.path);
    std::sort(expectedPaths.begin(), expectedPaths.end());
    // Stops here on a difference, as the loop below reads files that must exist.
    ASSERT_EQ(ListFiles(Out()), expectedPaths);
    for (const ExpectedFile& f : c.files) {
        if (f.content == "*") continue;
        const std::string got = ReadFile(Out() / f.path);
        std::string want;
        if (f.content.rfind("src:", 0) == 0) {
            std::string name = f.content.substr(4);
            std::size_t limit = std::string::npos;
            // "src:a.txt:5000" arrives as "a.txt:5000" and becomes the name a.txt with limit 5000;
            // without a colon npos keeps the whole source.
            if (auto colon = name.find(':'); colon != std::string::npos) {
                limit = std::stoul(name.substr(colon + 1));
                name.resize(colon);
            }
            want = Source(name).substr(0, limit);
        } else {
            want = f.content.substr(1);
        }
        EXPECT_TRUE(got == want) << f.path << ": " << got.size() << " bytes, expected " << want.size();
    }
}

}  // namespace oxt::test
