// oxtavel-cli --delete-original deletes a file only when everything in it
// expanded without a notice or a question; damage the user chose to go on
// past keeps the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/scripted_host.h"
#include "tests/support/user_folders.h"
#include "tests/zip/zip_fixtures.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;

struct OriginalCase {
    const char* fixture;
    std::vector<std::string> options;
    int status;
    bool kept;
};

TEST(DeleteOriginal, OnlyAfterAnExpansionWithoutAnyNoticeOrQuestion) {
    const OriginalCase cases[] = {
        {"zip/readme.zip", {}, 0, false},
        {"zip/pair.zip", {}, 0, false},
        // One bad CRC, the question answered Yes: the rest expands, the
        // original stays.
        {"zip/bad_crc_stored.zip", {"--yes"}, 1, true},
        {"zip/bad_crc_stored.zip", {"--no"}, 1, true},
        {"zip/damaged_deflate.zip", {"--yes"}, 1, true},
        {"zip/method6.zip", {}, 1, true},
    };
    test::UserFolders home;
    for (const OriginalCase& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.options.empty() ? "" : " " + c.options[0]));
        if (test::ZipFixtureMissing(c.fixture)) GTEST_SKIP() << "no fixture " << c.fixture;
        test::TempDir dir;
        const fs::path input = dir / fs::path(c.fixture).filename();
        fs::copy_file(test::ZipFixtureDir() / c.fixture, input);
        std::vector<std::string> args = {"--delete-original", "-q", "-d", (dir / "out").string()};
        fs::create_directory(dir / "out");
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input.string());
        const test::CliRun run = test::RunCli(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(fs::exists(input), c.kept);
        EXPECT_FALSE(test::ListFiles(dir / "out").empty());
    }
}

}  // namespace
}  // namespace oxt
