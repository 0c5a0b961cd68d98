// Output files written behind: past their first mebibyte the bytes of a
// regular file reach the system on a thread of their own. Whatever the
// engine asks of the file meanwhile sees every byte written before, the file
// comes out the same, and a write that fails behind is reported as the
// failed write of the engine's own thread would have been.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::TempDir;

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

FileSpec Spec(const fs::path& p) {
    FileSpec s;
    s.path = p.string();
    return s;
}

int Write(FileHandle h, std::string_view bytes, std::int64_t* stored = nullptr) {
    std::int64_t count = std::int64_t(bytes.size());
    const int rc = WriteBytes(h, count, bytes.data());
    if (stored) *stored = count;
    return rc;
}

// The file's size as the system has it, asked past the file primitives, so
// that asking makes nothing wait.
std::int64_t SizeOnDisk(const fs::path& p) { return std::int64_t(fs::file_size(p)); }

// An unhurried failure to open, so that a reason kept before is replaced.
void ForgetReason() {
    FileSpec none = Spec("/nonexistent folder/none");
    FileHandle h = 0;
    EXPECT_NE(OpenDataFork(&none, kOpenRead, h), 0);
    ASSERT_EQ(LastSystemReason(), std::strerror(ENOENT));
}

TEST(WriteBehind, ManyPiecesComeOutWholeAndEveryPrimitiveSeesThemAll) {
    TempDir dir;
    FileSpec spec = Spec(dir / "big");
    FileHandle h = 0;
    ASSERT_EQ(CreateNewFile(spec, h), 0);
    // Pieces of every size: single bytes, odd sizes, ones larger than a
    // chunk and one larger than every chunk together.
    const std::vector<std::size_t> sizes = {1,      7,         4096,      65539,  (1 << 20) + 17, 3,
                                            250000, 1 << 20,   5 << 20,   1,      777777,         2,
                                            4095,   (2 << 20) + 1, 12345, 65536};
    std::string expected;
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string piece(sizes[i], '\0');
        for (char& c : piece) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        std::int64_t stored = 0;
        ASSERT_EQ(Write(h, piece, &stored), 0) << i;
        ASSERT_EQ(stored, std::int64_t(piece.size())) << i;
        expected += piece;
        if (i % 3 != 2) continue;
        // In the middle of the stream: the length, the position, and the
        // bytes read back are those of every write so far.
        const std::int64_t size = std::int64_t(expected.size());
        std::int64_t length = 0, position = 0;
        ASSERT_EQ(GetFileLength(h, length), 0);
        EXPECT_EQ(length, size) << i;
        ASSERT_EQ(GetFilePosition(h, position), 0);
        EXPECT_EQ(position, size) << i;
        const std::int64_t tail = std::min<std::int64_t>(size, 3 * kMiB / 2);
        ASSERT_EQ(SeekFile(h, 0, size - tail), 0);
        std::string back(std::size_t(tail), '\0');
        std::int64_t count = tail;
        ASSERT_EQ(ReadBytes(h, count, back.data()), 0);
        EXPECT_TRUE(back == expected.substr(std::size_t(size - tail))) << i;
        // The last byte written over, as a CR LF pair is made.
        ASSERT_EQ(SeekFile(h, 1, -1), 0);
        ASSERT_EQ(Write(h, "\r"), 0);
        expected.back() = '\r';
    }
    // A file opened by its path has them too.
    {
        FileHandle reader = 0;
        ASSERT_EQ(OpenDataFork(&spec, kOpenRead, reader), 0);
        std::string whole(expected.size(), '\0');
        std::int64_t count = std::int64_t(whole.size());
        EXPECT_EQ(ReadBytes(reader, count, whole.data()), 0);
        EXPECT_TRUE(whole == expected);
        CloseFile(reader);
    }
    ASSERT_EQ(Write(h, std::string(3 * kMiB, 'z')), 0);
    expected += std::string(3 * kMiB, 'z');
    // A write to another file comes after every byte of this one.
    FileSpec otherSpec = Spec(dir / "small");
    FileHandle other = 0;
    ASSERT_EQ(CreateNewFile(otherSpec, other), 0);
    ASSERT_EQ(Write(other, "small"), 0);
    EXPECT_EQ(SizeOnDisk(spec.path), std::int64_t(expected.size()));
    EXPECT_EQ(CloseFile(other), 0);
    EXPECT_EQ(CloseFile(h), 0);
    EXPECT_TRUE(test::ReadFile(spec.path) == expected);
    EXPECT_EQ(test::ReadFile(otherSpec.path), "small");
}

// Where a failure behind comes back: from the next write, from
// FinishWrites, or from the close when nothing else came.
enum class ReportedBy { kNextWrite, kFinish, kClose };
struct FailureCase {
    const char* label;
    ReportedBy by;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class WriteBehindFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteBehindFailure, IsReportedOnceWithItsReason) {
    const FailureCase& c = GetParam();
    TempDir dir;
    FileSpec spec = Spec(dir / "f");
    FileHandle h = 0;
    ASSERT_EQ(CreateNewFile(spec, h), 0);
    {
        // The limit falls in the third mebibyte: the first is written on
        // the caller's thread, the next two are taken as whole chunks.
        FileSizeLimit limit(rlim_t(2 * kMiB + 1000));
        ASSERT_TRUE(limit.ok());
        std::int64_t stored = 0;
        ASSERT_EQ(Write(h, std::string(kMiB, 'a'), &stored), 0);
        ASSERT_EQ(stored, kMiB);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(Write(h, std::string(kMiB / 4, 'b'), &stored), 0) << i;
            EXPECT_EQ(stored, kMiB / 4);
        }
        // Primitives that wait for the writes leave the failure for the
        // write or the close to report.
        std::int64_t length = 0;
        ASSERT_EQ(GetFileLength(h, length), 0);
        EXPECT_EQ(length, 2 * kMiB + 1000);
        EXPECT_EQ(SeekFile(h, 2, 0), 0);
        ForgetReason();
        switch (c.by) {
        case ReportedBy::kNextWrite:
            EXPECT_EQ(Write(h, "more", &stored), -1);
            EXPECT_EQ(stored, 0);
            break;
        case ReportedBy::kFinish: EXPECT_EQ(FinishWrites(h), -1); break;
        case ReportedBy::kClose: break;
        }
        if (c.by != ReportedBy::kClose) {
            EXPECT_EQ(LastSystemReason(), std::strerror(EFBIG));
            EXPECT_EQ(FinishWrites(h), 0);  // told once
            ForgetReason();
        }
        EXPECT_EQ(CloseFile(h), c.by == ReportedBy::kClose ? -1 : 0);
        if (c.by == ReportedBy::kClose) {
            EXPECT_EQ(LastSystemReason(), std::strerror(EFBIG));
        }
    }
    // Nothing was written past the failure.
    EXPECT_EQ(SizeOnDisk(spec.path), 2 * kMiB + 1000);
}

INSTANTIATE_TEST_SUITE_P(WriteBehind, WriteBehindFailure,
                         ::testing::Values(FailureCase{"next_write", ReportedBy::kNextWrite},
                                           FailureCase{"finish", ReportedBy::kFinish},
                                           FailureCase{"close", ReportedBy::kClose}),
                         [](const auto& info) { return std::string(info.param.label); });

// An output kept with a failure behind is removed, as one whose close failed;
// one discarded with writes still to come leaves nothing, and nothing of it
// reaches the next file, which may be given the same descriptor.
TEST(WriteBehind, AnOutputFileThatFailsOrIsDiscardedLeavesNothing) {
    test::ScriptedHost host;
    ResetEngineState(&host);
    TempDir dir;
    for (const bool discard : {false, true}) {
        FileSpec spec = Spec(dir / "out");
        {
            OutputFile out;
            ASSERT_EQ(out.Create(spec), 0);
            // Kept: the limit falls in the last chunk, which the last write
            // queues, so that no write can see the failure.
            FileSizeLimit limit(rlim_t(discard ? 64 * kMiB : 3 * kMiB + 1));
            ASSERT_TRUE(limit.ok());
            for (int i = 0; i < 16; ++i) ASSERT_EQ(Write(out.Handle(), std::string(kMiB / 4, 'o')), 0);
            if (discard) {
                out.Discard();
            } else {
                EXPECT_EQ(out.Keep(), -1);
                EXPECT_EQ(LastSystemReason(), std::strerror(EFBIG));
            }
            EXPECT_FALSE(out.IsOpen());
        }
        EXPECT_FALSE(fs::exists(spec.path)) << discard;
        FileSpec next = Spec(dir / "next");
        FileHandle h = 0;
        ASSERT_EQ(CreateNewFile(next, h), 0);
        ASSERT_EQ(Write(h, "next"), 0);
        ASSERT_EQ(CloseFile(h), 0);
        EXPECT_EQ(test::ReadFile(next.path), "next") << discard;
        fs::remove(next.path);
    }
    ResetEngineState(nullptr);
}

}  // namespace
}  // namespace oxt
