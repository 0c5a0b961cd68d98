// Faults found on reading the driver against hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/output.h"
#include "engine/state.h"
#include "macenc/macbinary.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

using test::ExpandOne;
using test::ReadFile;
using test::ScriptedHost;
using test::TempDir;
using test::WriteFile;

// A version 2 StuffIt archive of one stored entry; its header CRCs are left
// at 0 (none recorded), the data fork's CRC is real.
std::vector<std::uint8_t> StoredArchive(const std::string& name, OSType type, OSType creator,
                                        const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> a(22 + 112, 0);
    WriteBE32(&a[0], "SIT!"_os);
    WriteBE16(&a[4], 1);
    WriteBE32(&a[6], std::uint32_t(a.size() + data.size()));
    WriteBE32(&a[10], "rLau"_os);
    a[14] = 2;
    WriteBE32(&a[16], 22);
    std::uint8_t* e = &a[22];
    e[2] = std::uint8_t(name.size());
    std::copy(name.begin(), name.end(), e + 3);
    WriteBE32(e + 66, type);
    WriteBE32(e + 70, creator);
    WriteBE32(e + 88, std::uint32_t(data.size()));
    WriteBE32(e + 96, std::uint32_t(data.size()));
    WriteBE16(e + 102, UpdateCrc16Arc(0, data));
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

std::vector<std::uint8_t> MacBinaryOf(const std::string& name, OSType type,
                                      const std::vector<std::uint8_t>& data) {
    const auto h = MakeMacBinaryHeader(name, type, type, 0, 0, 0, std::uint32_t(data.size()), 0, 0, 0);
    std::vector<std::uint8_t> out(h.begin(), h.end());
    out.insert(out.end(), data.begin(), data.end());
    out.resize(std::size_t(MacBinaryFileLength(std::int64_t(data.size()), 0)), 0);
    return out;
}

class DriverReview : public ::testing::Test {
protected:
    ScriptedHost host;
    TempDir dir;
    void SetUp() override { ResetEngineState(&host); }
    void TearDown() override { ResetEngineState(nullptr); }
};

// A MacBinary item whose name says text but whose bytes are a StuffIt
// archive: the text conversion of the outer item must not reach the entries
// of the archive that the decoding loop expands next, whose window would
// otherwise overlap the conversion's half of the buffer.
TEST_F(DriverReview, TextConversionOfTheOuterItemEndsBeforeTheNestedArchive) {
    host.opts.convertText = 1;
    // No CR anywhere, so the outer conversion leaves the archive as it is;
    // longer than half the output buffer.
    std::vector<std::uint8_t> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t('a' + (i * 7 + i / 26) % 26);
    const std::vector<std::uint8_t> archive = StoredArchive("app", "APPL"_os, "abcd"_os, data);
    ASSERT_EQ(std::count(archive.begin(), archive.end(), std::uint8_t('\r')), 0);
    WriteFile(dir / "wrapped.bin", MacBinaryOf("notes.txt", "SIT!"_os, archive));

    ExpandOne((dir / "wrapped.bin").string());

    EXPECT_TRUE(host.ids().empty());
    const std::string written = ReadFile(dir / "app");
    ASSERT_EQ(written.size(), data.size());
    EXPECT_TRUE(written == std::string(data.begin(), data.end())) << "the entry's bytes changed";
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));  // the intermediate archive
}

}  // namespace
}  // namespace oxt
