#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "engine/files.h"
#include "engine/input_map.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

class InputMaps : public ::testing::Test {
protected:
    TempDir dir;
    FileHandle handle = 0;

    void OpenFile(const std::string& bytes) {
        WriteFile(dir / "in", bytes);
        FileSpec spec;
        spec.path = (dir / "in").string();
        ASSERT_EQ(OpenDataFork(&spec, kOpenRead, handle), 0);
    }
    void TearDown() override { CloseFile(handle); }
};

// A reader that consumes a little less than each view, as a decoder keeping
// a partial group does, sees every byte of the file in order through window
// after window, a short view at the end and nothing past it.
TEST_F(InputMaps, ViewsFollowTheFileAcrossWindows) {
    const std::string file = RandomBytes(2 * InputMap::kWindow + 12345, 1);
    OpenFile(file);
    InputMap map;
    ASSERT_TRUE(map.Open(handle));
    std::mt19937 rng(2);
    std::int64_t at = 0;
    constexpr std::size_t kWant = 131072;
    int views = 0;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t got = 0;
        ASSERT_TRUE(map.View(at, kWant, data, got));
        ASSERT_EQ(got, std::min<std::size_t>(kWant, file.size() - std::size_t(at))) << "at " << at;
        if (got == 0) break;
        ASSERT_EQ(std::memcmp(data, file.data() + at, got), 0) << "at " << at;
        at += std::int64_t(got == kWant ? got - rng() % 64 : got);
        ++views;
    }
    EXPECT_EQ(at, std::int64_t(file.size()));
    EXPECT_GT(views, int(file.size() / kWant));
    // A reader that takes what comes gets large pieces, never past a
    // window, and every byte once.
    at = 0;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t got = 0;
        ASSERT_TRUE(map.ViewSome(at, 5u << 20, data, got));
        if (got == 0) break;
        ASSERT_LE(got, InputMap::kWindow);
        ASSERT_EQ(std::memcmp(data, file.data() + at, got), 0) << "at " << at;
        at += std::int64_t(got);
    }
    EXPECT_EQ(at, std::int64_t(file.size()));
    // Going back maps the window again.
    const std::uint8_t* data = nullptr;
    std::size_t got = 0;
    ASSERT_TRUE(map.View(5, 100, data, got));
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(std::memcmp(data, file.data() + 5, 100), 0);
    EXPECT_FALSE(map.Changed());
}

// A view at the end sees bytes appended since the window was mapped, as a
// read would.
TEST_F(InputMaps, AFileThatGrowsIsReadOn) {
    const std::string first = RandomBytes(70000, 3), more = RandomBytes(5000, 4);
    OpenFile(first);
    InputMap map;
    ASSERT_TRUE(map.Open(handle));
    const std::uint8_t* data = nullptr;
    std::size_t got = 0;
    ASSERT_TRUE(map.View(69990, 100, data, got));
    EXPECT_EQ(got, 10u);
    {
        FILE* f = std::fopen((dir / "in").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(more.data(), 1, more.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(map.View(69990, 100, data, got));
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 100), (first + more).substr(69990, 100));
}

// A file shortened under a mapped window never crashes the reader: the
// pages past its new end read as zeros and the map says it changed, until
// it is opened again.
TEST_F(InputMaps, AFileShortenedUnderTheWindowReadsZerosAndSaysSo) {
    const std::string file = RandomBytes(1 << 20, 5);
    OpenFile(file);
    InputMap map;
    ASSERT_TRUE(map.Open(handle));
    const std::uint8_t* data = nullptr;
    std::size_t got = 0;
    ASSERT_TRUE(map.ViewSome(0, 1 << 19, data, got));
    ASSERT_EQ(got, std::size_t(1) << 19);
    EXPECT_EQ(data[300000], std::uint8_t(file[300000]));
    ASSERT_EQ(::truncate((dir / "in").c_str(), 4096), 0);
    EXPECT_EQ(data[100], std::uint8_t(file[100]));   // still in the file
    EXPECT_EQ(data[400000], 0);                      // past its end now
    EXPECT_EQ(data[300000], 0);
    EXPECT_TRUE(map.Changed());
    // Opened again, it sees the file as it is now.
    map.Close();
    ASSERT_TRUE(map.Open(handle));
    EXPECT_FALSE(map.Changed());
    ASSERT_TRUE(map.View(4000, 1000, data, got));
    EXPECT_EQ(got, 96u);
    EXPECT_EQ(std::memcmp(data, file.data() + 4000, 96), 0);
}

// Cut inside a page that is mapped, a file reads zeros to that page's end
// with no fault to tell; only asking for its length does.
TEST_F(InputMaps, AFileCutInsideAMappedPageIsToldByItsLength) {
    const std::string file = RandomBytes(70000, 6);
    OpenFile(file);
    InputMap map;
    ASSERT_TRUE(map.Open(handle));
    const std::uint8_t* data = nullptr;
    std::size_t got = 0;
    ASSERT_TRUE(map.View(0, 70000, data, got));
    ASSERT_EQ(got, 70000u);
    EXPECT_FALSE(map.ShorterThanRead());
    ASSERT_EQ(::truncate((dir / "in").c_str(), 69900), 0);
    EXPECT_EQ(data[69950], 0);
    EXPECT_FALSE(map.Changed());
    EXPECT_TRUE(map.ShorterThanRead());
}

// What cannot be mapped is left to reading.
TEST_F(InputMaps, OnlyNonEmptyRegularFilesAreMapped) {
    InputMap map;
    OpenFile("");
    EXPECT_FALSE(map.Open(handle));
    CloseFile(handle);
    FileSpec device;
    device.path = "/dev/zero";
    ASSERT_EQ(OpenDataFork(&device, kOpenRead, handle), 0);
    EXPECT_FALSE(map.Open(handle));
    EXPECT_FALSE(map.Open(0));
    EXPECT_FALSE(map.IsOpen());
}

}  // namespace
}  // namespace oxt
