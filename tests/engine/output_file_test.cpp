// Output files are written only through the descriptor of their exclusive
// creation: a hard link planted under the name, or a swap of the name while
// the file is written, never lets a write, a time or a removal reach a file
// outside the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/files.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;

class OutputFiles : public ::testing::Test {
protected:
    test::ScriptedHost host;
    test::TempDir dir;
    fs::path outside;  // a file of the user's that no expansion may touch
    struct stat before {};

    void SetUp() override {
        ResetEngineState(&host);
        fs::create_directory(dir / "dest");
        outside = dir / "precious";
        test::WriteFile(outside, "the user's own words");
        ASSERT_EQ(::stat(outside.c_str(), &before), 0);
    }
    void TearDown() override { ResetEngineState(nullptr); }

    void ExpectOutsideUntouched() {
        EXPECT_EQ(test::ReadFile(outside), "the user's own words");
        struct stat now {};
        ASSERT_EQ(::stat(outside.c_str(), &now), 0);
        EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mode, before.st_mode);
    }
    static int Write(const OutputFile& f, const std::string& text) {
        std::int64_t n = std::int64_t(text.size());
        return WriteBytes(f.Handle(), n, text.data());
    }
};

TEST_F(OutputFiles, APlantedHardLinkIsATakenName) {
    const fs::path name = dir / "dest" / "item.txt";
    fs::create_hard_link(outside, name);
    FileSpec spec;
    spec.path = name.string();
    OutputFile out;
    ASSERT_EQ(out.Create(spec), 0);
    EXPECT_EQ(spec.path, (dir / "dest" / "item.1.txt").string());
    ASSERT_EQ(Write(out, "expanded"), 0);
    ASSERT_EQ(out.SetInfo(1, 0x80), 0);
    ASSERT_EQ(out.Keep(), 0);
    EXPECT_EQ(test::ReadFile(spec.path), "expanded");
    ExpectOutsideUntouched();
}

// Between the create and the writes the name is moved away and a hard link
// to the outside file put in its place.
TEST_F(OutputFiles, ANameSwappedAfterTheCreateIsNeitherWrittenNorRemoved) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "discarded");
        const fs::path name = dir / "dest" / (keep ? "kept" : "discarded");
        FileSpec spec;
        spec.path = name.string();
        OutputFile out;
        ASSERT_EQ(out.Create(spec), 0);
        EXPECT_EQ(Engine().openOutput, &out);
        fs::rename(name, dir / "moved");
        fs::create_hard_link(outside, name);

        ASSERT_EQ(Write(out, "expanded"), 0);
        ASSERT_EQ(SetFileLength(out.Handle(), 4), 0);
        ASSERT_EQ(out.SetInfo(1, 0x80), 0);
        if (keep) ASSERT_EQ(out.Keep(), 0);
        else out.Discard();
        EXPECT_EQ(Engine().openOutput, nullptr);

        // What was written went to the file that was created.
        EXPECT_EQ(test::ReadFile(dir / "moved"), "expa");
        // The name now belongs to someone else: still there, unchanged.
        EXPECT_TRUE(fs::exists(name));
        ExpectOutsideUntouched();
        fs::remove(name);
        fs::remove(dir / "moved");
    }
}

TEST_F(OutputFiles, ADiscardedFileStillUnderItsNameIsRemoved) {
    FileSpec spec;
    spec.path = (dir / "dest" / "partial").string();
    {
        OutputFile out;
        ASSERT_EQ(out.Create(spec), 0);
        ASSERT_EQ(Write(out, "half"), 0);
    }  // neither kept nor discarded: a failure unwound past it
    EXPECT_FALSE(fs::exists(spec.path));
    EXPECT_EQ(Engine().openOutput, nullptr);
}

}  // namespace
}  // namespace oxt
