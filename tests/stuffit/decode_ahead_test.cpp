// Entries decoded ahead by workers give the same job as entries decoded on
// the job's own thread: the same files with the same bytes, the same
// messages and questions, the same progress, whatever ends the job. Each
// archive is expanded both ways, the workers holding little output so that
// they wait for the reader as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "engine/state.h"
#include "stuffit/sit_ahead.h"
#include "tests/stuffit/sit_fixture.h"
#include "tests/support/file_size_limit.h"

namespace oxt::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::vector<std::string> tree;
    std::map<std::string, std::string> files;  // SHA-256 of each file
    std::vector<int> ids;
    std::vector<std::string> items;
    std::vector<std::int64_t> itemPositions;
    std::int64_t position = 0;
};

struct AheadCase {
    const char* label;
    std::vector<std::string> entries;
    std::vector<int> ids;
    std::vector<std::string> tree;
    std::vector<bool> answers = {};
    int createMacBinary = 0;
    int convertText = 0;
    rlim_t fileSizeLimit = 0;  // 0: none
    int stopAfterChecks = -1;
    // The workers' windows that can be had before memory runs out (-1: all).
    int windowsBeforeMemoryRunsOut = -1;
};

void PrintTo(const AheadCase& c, std::ostream* os) { *os << c.label; }

class DecodeAheadTest : public StuffItTest, public ::testing::WithParamInterface<AheadCase> {
protected:
    Outcome Run(const std::string& archive, int threads) {
        const AheadCase& c = GetParam();
        ScriptedHost h;
        h.opts = host.opts;
        h.opts.createMacBinary = c.createMacBinary;
        h.opts.convertText = c.convertText;
        h.answers.assign(c.answers.begin(), c.answers.end());
        h.stopAfterChecks = c.stopAfterChecks;
        ResetEngineState(&h);
        fs::remove_all(Out());
        fs::create_directory(Out());
        sit::SetDecodeAheadForTests(threads, 0, 256 * 1024);
        sit::FailWindowsForTests(c.windowsBeforeMemoryRunsOut);
        {
            FileSizeLimit limit(c.fileSizeLimit ? c.fileSizeLimit : RLIM_INFINITY);
            Expand(archive);
        }
        UseTestsDecodeAhead();
        sit::FailWindowsForTests(-1);
        Outcome o;
        o.tree = Tree();
        for (const std::string& path : o.tree)
            if (path.back() != '/') o.files[path] = Sha256Hex(Output(path));
        o.ids = h.ids();
        o.items = h.items;
        o.itemPositions = h.itemPositions;
        o.position = h.lastPosition;
        ResetEngineState(&host);
        return o;
    }
};

TEST_P(DecodeAheadTest, GivesTheJobOfTheEntriesDecodedInTurn) {
    // The test chooses the threads itself: nothing to add to a run that
    // names them.
    if (std::getenv("OXTAVEL_DECODE_THREADS")) GTEST_SKIP();
    const AheadCase& c = GetParam();
    const std::string archive = MakeArchive(Archive(c.entries));
    const Outcome inTurn = Run(archive, 0);
    const Outcome ahead = Run(archive, 2);
    EXPECT_EQ(ahead.ids, c.ids);
    EXPECT_EQ(ahead.tree, c.tree);
    EXPECT_EQ(ahead.tree, inTurn.tree);
    EXPECT_EQ(ahead.files, inTurn.files);
    EXPECT_EQ(ahead.ids, inTurn.ids);
    EXPECT_EQ(ahead.items, inTurn.items);
    EXPECT_EQ(ahead.itemPositions, inTurn.itemPositions);
    // Where a write fails or the user stops, the progress stands wherever
    // the last window left it, which differs by where the input was read.
    if (!c.fileSizeLimit && c.stopAfterChecks < 0) {
        EXPECT_EQ(ahead.position, inTurn.position);
    }
    // Every file of a plain expansion is whole.
    if (c.ids.empty() && c.stopAfterChecks < 0 && !c.createMacBinary && !c.convertText) {
        for (const ManifestRow& row : manifest) {
            if (row.folder) continue;
            const auto it = ahead.files.find("test Folder/" + row.path);
            ASSERT_NE(it, ahead.files.end()) << row.path;
            EXPECT_EQ(it->second, row.dataSha) << row.path;
        }
    }
}

std::string Large(const std::string& name, int seed, const std::string& extra = "") {
    return FileEntry(name, R"({"textlike": 300000, "seed": )" + std::to_string(seed) + "}", "dynamic", extra);
}
std::string Small(const std::string& name) { return FileEntry(name, R"({"text": "small"})"); }

INSTANTIATE_TEST_SUITE_P(
    Archives, DecodeAheadTest,
    ::testing::Values(
        AheadCase{"small_and_large_in_folders",
                  {Small("a"), Large("b", 1),
                   R"({"folder": "F", "entries": [)" + Large("c", 2) + ", " + Small("d") +
                       R"(, {"folder": "G", "entries": [)" + Large("e", 3) + "]}]}",
                   Large("f", 4), Small("g"),
                   FileEntry("h", R"({"random": 200000, "seed": 5})")},
                  {},
                  {"test Folder/", "test Folder/F/", "test Folder/F/G/", "test Folder/F/G/e",
                   "test Folder/F/c", "test Folder/F/d", "test Folder/a", "test Folder/b",
                   "test Folder/f", "test Folder/g", "test Folder/h"}},
        // An entry that fails its check, answered No and Yes: the entries
        // decoded ahead of it are dropped, or written.
        AheadCase{"bad_crc_no",
                  {Large("a", 1), Large("b", 2, R"("data_crc": "bad")"), Large("c", 3), Large("d", 4)},
                  {msg::kDataForkUnverified},
                  {"test Folder/", "test Folder/a", "test Folder/b"}},
        AheadCase{"bad_crc_yes",
                  {Large("a", 1), Large("b", 2, R"("data_crc": "bad")"), Large("c", 3), Large("d", 4)},
                  {msg::kDataForkUnverified},
                  {"test Folder/", "test Folder/a", "test Folder/b", "test Folder/c", "test Folder/d"},
                  {true}},
        AheadCase{"cut_fork",
                  {Large("a", 1), Large("b", 2, R"("data_method": "cut")"), Large("c", 3)},
                  {msg::kDataForkUnverified},
                  {"test Folder/", "test Folder/a", "test Folder/b"}},
        // A later header the walk refuses, after entries decoded ahead.
        AheadCase{"next_goes_back",
                  {Large("a", 1), Large("b", 2), FileEntry("back", R"({"text": "2"})", "stored", R"("next": "start")")},
                  {msg::kDamaged},
                  {"test Folder/", "test Folder/a", "test Folder/b", "test Folder/back"}},
        AheadCase{"macbinary",
                  {FileEntry("a", R"({"textlike": 200000, "seed": 1})", "set2", R"("rsrc": {"binarylike": 90000}, "rsrc_method": "dynamic")"),
                   Large("b", 2)},
                  {},
                  {"test Folder/", "test Folder/a.macbin", "test Folder/b.macbin"},
                  {}, 1},
        AheadCase{"text",
                  {R"({"name": "notes", "type": "TEXT", "creator": "ttxt", "data": {"textlike": 300000, "seed": 1}, "data_method": "dynamic"})",
                   R"({"name": "x.txt", "type": "BINA", "data": {"textlike": 300000, "seed": 2}, "data_method": "set1"})"},
                  {},
                  {"test Folder/", "test Folder/notes.txt", "test Folder/x.txt"},
                  {}, 0, 1},
        // A write that fails (past the file size limit) in an item's first
        // mebibyte, and past it where the writes go behind; the folder made
        // for the archive goes when nothing was kept in it.
        AheadCase{"failed_write",
                  {Large("a", 1), Large("b", 2), Large("c", 3)},
                  {msg::kDiskError},
                  {},
                  {}, 0, 0, 100000},
        AheadCase{"failed_write_behind",
                  {Large("a", 1), FileEntry("big", R"({"texttokens": 3000000, "seed": 9})", "dynamic"),
                   Large("c", 3)},
                  {msg::kDiskError},
                  {"test Folder/", "test Folder/a"},
                  {}, 0, 0, rlim_t(2) << 20},
        AheadCase{"stop",
                  {Large("a", 1), FileEntry("big", R"({"texttokens": 3000000, "seed": 9})", "dynamic"),
                   Large("c", 3)},
                  {},
                  {"test Folder/", "test Folder/a"},
                  {}, 0, 0, 0, 12},
        // Workers that cannot have the memory for a window give their
        // entries back to the reader, at once or part of the way through
        // (in a MacBinary file's resource or data fork): each file is still
        // written once, whole.
        AheadCase{"short_of_memory_at_once",
                  {Large("a", 1), Large("b", 2), Large("c", 3)},
                  {},
                  {"test Folder/", "test Folder/a", "test Folder/b", "test Folder/c"},
                  {}, 0, 0, 0, -1, 0},
        AheadCase{"short_of_memory_on_the_way",
                  {Large("a", 1), Large("b", 2), Large("c", 3)},
                  {},
                  {"test Folder/", "test Folder/a", "test Folder/b", "test Folder/c"},
                  {}, 0, 0, 0, -1, 3},
        AheadCase{"short_of_memory_in_macbinary",
                  {FileEntry("a", R"({"textlike": 300000, "seed": 1})", "set2", R"("rsrc": {"binarylike": 400000}, "rsrc_method": "dynamic")"),
                   Large("b", 2)},
                  {},
                  {"test Folder/", "test Folder/a.macbin", "test Folder/b.macbin"},
                  {}, 1, 0, 0, -1, 4}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace oxt::test
