// The fixtures of the zip tests, made once per test program by
// tools/make_zip_fixtures.py into a temporary folder, and the harness that
// expands them with the driver.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scripted_host.h"

namespace oxt::test {

// The folder the script filled (src/, inflate/, zip/, gzip/); the script's
// failure fails every test that asks.
const std::filesystem::path& ZipFixtureDir();

// True when the script could not make `name` for want of a system tool; the
// test that needs it skips.
bool ZipFixtureMissing(const std::string& name);

// A file an expansion must leave: its path below the destination and what
// it holds: "src:NAME" the fixture source NAME, "src:NAME:N" its first N
// bytes, "=TEXT" the text itself, "*" anything.
struct ExpectedFile {
    std::string path;
    std::string content;
};

// One expansion of a fixture with scripted answers and what it must give.
struct ExpansionCase {
    const char* name;
    std::string fixture;  // below ZipFixtureDir()
    std::deque<bool> answers;
    std::vector<ExpectedFile> files;
    std::vector<int> messages;
};

void PrintTo(const ExpansionCase& c, std::ostream* os);

class ZipHarness {
protected:
    ScriptedHost host;
    TempDir dir;

    void Start();
    void Finish();
    std::filesystem::path Out() const { return dir / "out"; }
    // Expands `path` into Out() as the front-ends do.
    void Expand(const std::string& path);
    // Expands the case's fixture and checks the files and messages.
    void Check(const ExpansionCase& c);
    static std::string Source(const std::string& name);
};

// A GoogleTest fixture on the harness, started and finished around each test.
template <typename Base>
class ZipHarnessTest : public Base, protected ZipHarness {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Finish(); }
};
using ZipTest = ZipHarnessTest<::testing::Test>;
// A table of ExpansionCase rows: TEST_P(Suite, ...) { Check(GetParam()); }.
using ZipExpansionTest = ZipHarnessTest<::testing::TestWithParam<ExpansionCase>>;

// Names the instances of a table by their cases.
std::string CaseName(const ::testing::TestParamInfo<ExpansionCase>& info);

}  // namespace oxt::test
