/*
 * Turns a JSON description into an archive on disk, runs the engine on it and reads back what it
 * wrote in forms a test can compare. SetUp must come first, since it binds the engine to the
 * scripted host and makes the folders the other steps write to. MakeArchive then runs the encoder
 * and refills the manifest that Row searches, Expand sends a path through the driver, and Tree
 * lists the result.
 */
#include "tests/stuffit/sit_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/bytes.h"
#include "engine/driver.h"
#include "engine/output.h"
#include "engine/state.h"
#include "stuffit/sit_ahead.h"

namespace oxt::test {

namespace fs = std::filesystem;

void UseTestsDecodeAhead() {
    // The variable only has to be present: even an empty value selects -1.
    sit::SetDecodeAheadForTests(std::getenv("OXTAVEL_DECODE_THREADS") ? -1 : 2, 0);
}

class DecodeAheadEnvironment : public ::testing::Environment {
    void SetUp() override { UseTestsDecodeAhead(); }
};
// Registered during static initialization, so it is in place before the tests run; googletest owns
// and deletes the object.
[[maybe_unused]] ::testing::Environment* const kDecodeAhead =
    ::testing::AddGlobalTestEnvironment(new DecodeAheadEnvironment);

void StuffItTest::SetUp() {
    ResetEngineState(&host);
    fs::create_directory(dir / "in");
    fs::create_directory(Out());
    // A fresh home: no stored settings and no other program registered.
    fs::create_directory(dir / "home");
    setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
}

// The host is a member of the fixture, so the engine must let go of it before the fixture is
// destroyed.
void StuffItTest::TearDown() { ResetEngineState(nullptr); }

std::string StuffItTest::MakeArchive(const std::string& json, const std::string& name) {
    const fs::path spec = dir / (name + ".json");
    const fs::path archive = dir / "in" / name;
    const fs::path tsv = dir / (name + ".tsv");
    WriteFile(spec, json);
    const std::string command = std::string("\"") + OXTAVEL_PYTHON + "\" \"" + OXTAVEL_SOURCE_DIR +
                                "/tools/sit_encoder.py\" \"" + spec.string() + "\" \"" +
                                archive.string() + "\" \"" + tsv.string() + "\"";
    const int rc = std::system(command.c_str());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(rc, 0) << "the encoder failed on " << json;
    manifest.clear();
    std::istringstream rows(ReadFile(tsv));
    for (std::string line; std::getline(rows, line);) {
        std::vector<std::string> f;
        std::stringstream cols(line);
        for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
        ManifestRow row;
        row.folder = f.at(0) == "folder";
        row.path = f.at(1);
        // Folder rows need just two columns; a file row with fewer than six makes at() throw.
        if (!row.folder) {
            row.dataSize = std::stoull(f.at(2));
            row.dataSha = f.at(3);
            row.rsrcSize = std::stoull(f.at(4));
            row.rsrcSha = f.at(5);
        }
        manifest.push_back(row);
    }
    return archive.string();
}

void StuffItTest::Expand(const std::string& path) {
    FileSpec input, dest;
    input.path = path;
    dest.path = Out().string();
    ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, nullptr, false);
}

std::vector<std::string> StuffItTest::Tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Out())) {
        std::string rel = fs::relative(e.path(), Out()).string();
        out.push_back(e.is_directory() ? rel + "/" : rel);
    }
    // Directory iteration has no set order. By bytes, "a/" comes before "a/b", so a folder
    // precedes its contents.
    std::sort(out.begin(), out.end());
    return out;
}

// The reference points into the manifest, so the next MakeArchive invalidates it.
const ManifestRow& StuffItTest::Row(const std::string& path) const {
    for (const ManifestRow& r : manifest)
        if (r.path == path) return r;
    ADD_FAILURE() << "no manifest row for " << path;
    static const ManifestRow none;
    return none;
}

std::string FileEntry(const std::string& name, const std::string& data,
                      const std::string& dataMethod, const std::string& extra) {
    // Nothing is escaped: data must already be JSON, and extra holds bare fields such as "k": 1,
    // with the comma added here.
    return R"({"name": ")" + name + R"(", "data": )" + data + R"(, "data_method": ")" + dataMethod +
           "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

std::string Archive(const std::vector<std::string>& entries, const std::string& extra) {
    std::string s = R"({"entries": [)";
    for (std::size_t i = 0; i < entries.size(); ++i) s += (i ? ", " : "") + entries[i];
    return s + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}

MacBinaryForks SplitMacBinary(const std::string& file) {
    MacBinaryForks f;
    if (file.size() < 128) return f;
    const auto* h = reinterpret_cast<const std::uint8_t*>(file.data());
    f.name.assign(file.data() + 2, std::min<std::size_t>(h[1], 63));
    f.type = ReadBE32(h + 65);
    f.creator = ReadBE32(h + 69);
    const std::uint32_t dataLength = ReadBE32(h + 83);
    const std::uint32_t rsrcLength = ReadBE32(h + 87);
    // An exact size match keeps both substr calls in range. On a mismatch the name, type and
    // creator stay filled but both forks are empty.
    if (std::uint64_t(file.size()) != std::uint64_t(MacBinaryFileLength(dataLength, rsrcLength)))
        return f;
    f.data = file.substr(128, dataLength);
    f.rsrc = file.substr(std::size_t(MacBinaryResourceOffset(dataLength)), rsrcLength);
    return f;
}

}  // namespace oxt::test
