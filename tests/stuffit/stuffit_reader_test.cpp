// The archive reader through the driver, on archives written at run time by
// tools/sit_encoder.py: methods and tree sets, folders and list ends, header
// checks, damage, the questions about fork CRCs, names, MacBinary output,
// the user's Stop, dates and text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "stuffit/stuffit_reader.h"
#include "tests/stuffit/sit_fixture.h"

namespace oxt::test {
namespace {

namespace fs = std::filesystem;

std::string Sha(const std::string& bytes) { return Sha256Hex(bytes); }

// --- methods and tree sets -------------------------------------------------

struct MethodCase {
    // Also the name of the test instance, so it is limited to letters, digits and underscores.
    const char* label;
    const char* dataMethod;
    // A JSON value, pasted without quotes: usually an object telling the encoder what bytes to
    // produce. The method names, in contrast, are pasted between quotes.
    std::string data;
    const char* rsrcMethod;
    std::string rsrc;
    // Pasted straight after the last field, so unless empty it must begin with a comma.
    std::string extra = "";  // more fields of the entry
};

// Builds a token list instead of plain data, which fixes the exact lengths and distances that the
// decoder meets.
std::string LongMatches() {
    // 300 bytes, two matches of the longest length, then matches reaching
    // back exactly 65536 bytes with a 10-bit and a 15-bit length.
    std::string hex;
    for (int i = 0; i < 300; ++i) {
        static const char* digits = "0123456789abcdef";
        // 37 is odd, so the byte values repeat only after 256 steps. The first two are 11 and 48,
        // written "0b" and "30".
        const int b = (i * 37 + 11) & 0xFF;
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    // The distances must stay within what is already written. The literals and the two longest
    // matches give 300 + 2 x 32832 = 65964 bytes, so the first match at distance 65536 copies from
    // position 428.
    return R"({"tokens": [["lithex", ")" + hex +
           R"("], ["match", 32832, 300], ["match", 32832, 299], ["match", 1088, 65536],)"
           R"( ["match", 65, 65536], ["match", 1089, 65536], ["lit", "end"]]})";
}

// GoogleTest finds this overload by argument lookup and prints the label for a failing parameter,
// not its raw bytes. The other case types have one for the same reason.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.label; }

class MethodTest : public StuffItTest, public ::testing::WithParamInterface<MethodCase> {};

// Expands one archive twice. The plain output can show only the data fork; the MacBinary output
// shows both forks and the type, and its data fork must match the same manifest row.
TEST_P(MethodTest, ExpandsToTheSameForksAsPlainAndAsMacBinaryOutput) {
    const MethodCase& c = GetParam();
    const std::string archive = MakeArchive(Archive({R"({"name": "item", "type": "BINA", "data": )" +
                                                     c.data + R"(, "data_method": ")" + c.dataMethod +
                                                     R"(", "rsrc": )" + c.rsrc + R"(, "rsrc_method": ")" +
                                                     c.rsrcMethod + "\"" + c.extra + "}"}));
    // Looked up after MakeArchive, which is what fills the manifest.
    const ManifestRow& row = Row("item");

    Expand(archive);
    EXPECT_EQ(Tree(), std::vector<std::string>{"item"});
    EXPECT_EQ(Sha(Output("item")), row.dataSha);
    EXPECT_TRUE(host.ids().empty()) << ::testing::PrintToString(host.ids());

    // Without the cleared folder, Tree() would still list the plain "item" beside "item.macbin".
    fs::remove_all(Out());
    fs::create_directory(Out());
    host.opts.createMacBinary = 1;
    Expand(archive);
    ASSERT_EQ(Tree(), std::vector<std::string>{"item.macbin"});
    const MacBinaryForks f = SplitMacBinary(Output("item.macbin"));
    EXPECT_EQ(f.name, "item");
    EXPECT_EQ(f.type, "BINA"_os);
    EXPECT_EQ(f.data.size(), row.dataSize);
    EXPECT_EQ(Sha(f.data), row.dataSha);
    EXPECT_EQ(f.rsrc.size(), row.rsrcSize);
    EXPECT_EQ(Sha(f.rsrc), row.rsrcSha);
    // The ids gather over both expansions, so an empty list here covers the two of them.
    EXPECT_TRUE(host.ids().empty()) << ::testing::PrintToString(host.ids());
}

// Each case gives a method to the data fork and one to the resource fork. The set4 and set5 cases
// swap the two, so each set is used for both kinds of fork and one item needs two different sets
// in turn.
INSTANTIATE_TEST_SUITE_P(
    Forks, MethodTest,
    ::testing::Values(
        MethodCase{"stored", "stored", R"({"textlike": 5000})", "stored", R"({"random": 3000})"},
        MethodCase{"set1", "set1", R"({"textlike": 200000, "seed": 1})", "set1", R"({"binarylike": 20000})"},
        MethodCase{"set2", "set2", R"({"textlike": 200000, "seed": 2})", "set2", R"({"binarylike": 20000})"},
        MethodCase{"set3", "set3", R"({"binarylike": 200000, "seed": 3})", "set3", R"({"textlike": 9000})"},
        MethodCase{"set4", "set4", R"({"textlike": 200000, "seed": 4})", "set5", R"({"binarylike": 20000})"},
        MethodCase{"set5", "set5", R"({"binarylike": 200000, "seed": 5})", "set4", R"({"textlike": 20000})"},
        MethodCase{"dynamic_long_matches", "dynamic", LongMatches(), "dynamic", R"({"textlike": 30000})"},
        MethodCase{"shared", "shared", R"({"binarylike": 300000, "seed": 6})", "shared", R"({"textlike": 50000})"},
        // Incompressible data: forks larger than one filling of the input
        // buffer, for both kinds of fork.
        MethodCase{"refills", "dynamic", R"({"random": 300000, "seed": 7})", "stored", R"({"random": 140000})"},
        MethodCase{"empty_forks", "dynamic", R"({"text": ""})", "set2", R"({"text": ""})"},
        // Method 13 forks whose compressed lengths equal their lengths (zero
        // bytes after the forks' ends): the method byte decides, not the
        // lengths.
        MethodCase{"method_13_as_long_as_stored", "set1", R"({"repeat": "abcd", "count": 2000})", "dynamic",
                   R"({"textlike": 3000})", R"(, "data_pad": "length", "rsrc_pad": "length")"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- folders and list ends ---------------------------------------------------

class ListEndTest : public StuffItTest, public ::testing::WithParamInterface<const char*> {};

// The parameter sets how the top-level list ends, while the folders inside use fixed ends of their
// own. A reader that took an end twice, or missed one, would put later entries in the wrong folder
// or lose them.
TEST_P(ListEndTest, FoldersEmptyFoldersAndBothListEnds) {
    // Folder A closes with "zero" and holds B, which closes with "marker". Empty follows B inside
    // A, so it shows that closing B returned to A and not to the top level.
    const std::string inner = R"({"folder": "A", "end": "zero", "entries": [)" +
                              FileEntry("b", R"({"text": "bee"})") +
                              R"(, {"folder": "B", "end": "marker", "entries": [)" +
                              FileEntry("c", R"({"textlike": 3000})", "set1") +
                              R"(]}, {"folder": "Empty", "entries": []}]})";
    // With both ends present, the second must not close the parent list as well: entry e comes
    // after C and has to land beside it.
    const std::string both = R"({"folder": "C", "end": "both", "entries": [)" +
                             FileEntry("d", R"({"text": "dee"})") + "]}";
    const std::string archive = MakeArchive(
        Archive({FileEntry("a", R"({"text": "ay"})"), inner, both, FileEntry("e", R"({"text": "ee"})")},
                std::string(R"("end": ")") + GetParam() + "\""));
    Expand(archive);
    // An archive with several top-level entries gets a folder named after it, here from test.sit.
    // The order is by byte value, so capitals come before small letters: "B/" and "Empty/" precede
    // "b".
    const std::vector<std::string> expected = {
        "test Folder/",     "test Folder/A/", "test Folder/A/B/", "test Folder/A/B/c",
        "test Folder/A/Empty/", "test Folder/A/b", "test Folder/C/", "test Folder/C/d",
        "test Folder/a",    "test Folder/e"};
    EXPECT_EQ(Tree(), expected);
    // The manifest knows the paths as stored, without the folder made for the archive.
    for (const char* path : {"a", "A/b", "A/B/c", "C/d", "e"})
        EXPECT_EQ(Sha(Output(std::string("test Folder/") + path)), Row(path).dataSha) << path;
    EXPECT_TRUE(host.ids().empty()) << ::testing::PrintToString(host.ids());
}

INSTANTIATE_TEST_SUITE_P(TopLevel, ListEndTest, ::testing::Values("zero", "marker", "both"));

// Calls the driver directly instead of Expand, because the last output is handed back through an
// argument.
TEST_F(StuffItTest, OneEntryIsTheLastOutputAndSeveralAreNot) {
    for (int entries : {1, 2}) {
        std::vector<std::string> list = {FileEntry("only", R"({"text": "x"})")};
        if (entries == 2) list.push_back(FileEntry("second", R"({"text": "y"})"));
        const std::string archive = MakeArchive(Archive(list), "n" + std::to_string(entries) + ".sit");
        // Made anew in each round, so the empty path expected for two entries cannot be confused
        // with a value left from the first round.
        FileSpec input, dest, last;
        input.path = archive;
        dest.path = Out().string();
        ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, &last, false);
        if (entries == 1) {
            EXPECT_EQ(last.path, (Out() / "only").string());
        } else {
            EXPECT_EQ(last.path, "");
        }
    }
}

// --- header checks and damage -----------------------------------------------

struct HeaderCase {
    const char* label;
    // This and the next field take "ok", "zero" or "bad", which the encoder turns into the stored
    // CRC.
    const char* nameCrc;
    const char* headerCrc;
    bool damaged;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class HeaderCrcTest : public StuffItTest, public ::testing::WithParamInterface<HeaderCase> {};

// Puts the tested header first and then second, because a refusal has a different result in each
// place: nothing is written, or the entry before it stays.
TEST_P(HeaderCrcTest, AcceptsCrcsOfZeroAndRefusesWrongOnes) {
    const HeaderCase& c = GetParam();
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second entry" : "first entry");
        // Both rounds share one fixture. Engine state, recorded messages and outputs are cleared,
        // or the second round would also count what the first one left.
        ResetEngineState(&host);
        host.shown.clear();
        fs::remove_all(Out());
        fs::create_directory(Out());
        const std::string crcs =
            std::string(R"("name_crc": ")") + c.nameCrc + R"(", "header_crc": ")" + c.headerCrc + "\"";
        const std::string plain = FileEntry("plain", R"({"text": "fine"})");
        const std::string tested = FileEntry("tested", R"({"text": "tested"})", "stored", crcs);
        // The entry named "plain" is intact in both orders. When the damaged header comes first,
        // "plain" is not written either, so a refused header ends the whole archive.
        const std::string archive =
            MakeArchive(Archive(second ? std::vector{plain, tested} : std::vector{tested, plain}));
        Expand(archive);
        if (!c.damaged) {
            EXPECT_EQ(Tree(), (std::vector<std::string>{"test Folder/", "test Folder/plain",
                                                        "test Folder/tested"}));
            EXPECT_TRUE(host.ids().empty());
            continue;
        }
        EXPECT_EQ(host.ids(), std::vector<int>{msg::kDamaged});
        // What came before the damaged header is kept; a folder left empty
        // by the failed archive is not.
        const std::vector<std::string> kept =
            second ? std::vector<std::string>{"test Folder/", "test Folder/plain"}
                   : std::vector<std::string>{};
        EXPECT_EQ(Tree(), kept);
    }
}

// A CRC of zero waives only its own check: the last case has a zero header CRC and is still
// refused for its wrong name CRC.
INSTANTIATE_TEST_SUITE_P(
    Crcs, HeaderCrcTest,
    ::testing::Values(HeaderCase{"both_zero", "zero", "zero", false},
                      HeaderCase{"name_zero", "zero", "ok", false},
                      HeaderCase{"header_zero", "ok", "zero", false},
                      HeaderCase{"name_wrong", "bad", "ok", true},
                      HeaderCase{"header_wrong", "ok", "bad", true},
                      HeaderCase{"name_wrong_header_zero", "bad", "zero", true}),
    [](const auto& info) { return std::string(info.param.label); });

struct DamageCase {
    const char* label;
    std::vector<std::string> entries;
    // Fields of the archive itself, such as "truncate", as opposed to those of an entry.
    std::string archiveExtra;
    // The exact messages in order, so a second report of the same damage would fail the test.
    std::vector<int> ids;
    std::vector<std::string> tree;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class DamageTest : public StuffItTest, public ::testing::WithParamInterface<DamageCase> {};

// The archive, the messages and the tree all come from the case. Comparing the whole tree shows
// both that earlier items survive and that nothing after the damage was written.
TEST_P(DamageTest, ReportsOnceAndKeepsWhatCameBefore) {
    const DamageCase& c = GetParam();
    Expand(MakeArchive(Archive(c.entries, c.archiveExtra)));
    EXPECT_EQ(host.ids(), c.ids);
    EXPECT_EQ(Tree(), c.tree);
}

// Wraps the entry from the inside out, one folder per level, so Deep(2) describes d/d/bottom.
// DeepPath must build the matching path for the same number of levels.
std::string Deep(int levels) {
    std::string s = FileEntry("bottom", R"({"text": "deep"})");
    for (int i = 0; i < levels; ++i) s = R"({"folder": "d", "entries": [)" + s + "]}";
    return s;
}

std::string DeepPath(int levels) {
    std::string p;
    for (int i = 0; i < levels; ++i) p += "d/";
    return p + "bottom";
}

// Used up to twice in one archive; the second copy then appears as "one.1" because the name is
// taken.
const std::string kOne = FileEntry("one", R"({"text": "one"})");
const std::string kTwo = FileEntry("two", R"({"textlike": 4000})", "set3");

// Where the trees differ, the moment of detection differs. In "next_goes_back" the item "back" is
// written before its link is followed, so it stays. In "stored_lengths_differ" the lengths are
// compared first, so "m0" has no file, and the second "one" after it is not reached. The 140000
// random bytes of "big" push the unusable entry beyond the part that identification reads.
INSTANTIATE_TEST_SUITE_P(
    Archives, DamageTest,
    ::testing::Values(
        // Forks or headers that run past the archive's end: 61231.
        DamageCase{"only_entry_cut", {kTwo}, R"("truncate": 10)", {msg::kIncomplete}, {}},
        DamageCase{"later_entry_cut", {kOne, kOne, kTwo}, R"("truncate": 5)", {msg::kIncomplete},
                   {"test Folder/", "test Folder/one", "test Folder/one.1"}},
        DamageCase{"header_cut", {kOne, FileEntry("empty", R"({"text": ""})")}, R"("truncate": 5)",
                   {msg::kIncomplete}, {"test Folder/", "test Folder/one"}},
        // A fork compressed by another method, or encrypted, where
        // identification does not see it (past the first block).
        DamageCase{"other_method_late",
                   {FileEntry("big", R"({"random": 140000})"),
                    FileEntry("m2", R"({"textlike": 3000})", "set1", R"("data_method_byte": 2)")},
                   "", {sit::kMessageOtherMethod}, {"test Folder/", "test Folder/big"}},
        DamageCase{"encrypted_late",
                   {FileEntry("big", R"({"random": 140000})"),
                    FileEntry("locked", R"({"textlike": 3000})", "set1", R"("data_method_byte": 141)")},
                   "", {msg::kStuffItEncrypted}, {"test Folder/", "test Folder/big"}},
        // A stored fork whose lengths differ is damage, found before its
        // file is made.
        DamageCase{"stored_lengths_differ",
                   {kOne, FileEntry("m0", R"({"textlike": 3000})", "set1", R"("data_method_byte": 0)"), kOne},
                   "", {msg::kDamaged}, {"test Folder/", "test Folder/one"}},
        // Offsets that do not move forward, and folders nested too deep.
        DamageCase{"next_is_self", {FileEntry("one", R"({"text": "1"})", "stored", R"("next": "self")"), kTwo},
                   "", {msg::kDamaged}, {"test Folder/", "test Folder/one"}},
        DamageCase{"next_goes_back", {kOne, FileEntry("back", R"({"text": "2"})", "stored", R"("next": "start")")},
                   "", {msg::kDamaged}, {"test Folder/", "test Folder/back", "test Folder/one"}},
        DamageCase{"other_entry_kind", {kOne, FileEntry("odd", R"({"text": "2"})", "stored", R"("data_method_byte": 64, "data_length": 9)")},
                   "", {sit::kMessageOtherMethod}, {"test Folder/", "test Folder/one"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Tests both sides of the limit: exactly kMaxFolderDepth folders expand without a message, and one
// more is reported as damage.
TEST_F(StuffItTest, FoldersNestAsDeepAsAllowedAndNoDeeper) {
    Expand(MakeArchive(Archive({Deep(sit::kMaxFolderDepth)}), "deep.sit"));
    EXPECT_TRUE(host.ids().empty());
    EXPECT_EQ(Output(DeepPath(sit::kMaxFolderDepth)), "deep");

    // The recorded messages need no clearing here, as the first half has just checked that there
    // are none.
    ResetEngineState(&host);
    fs::remove_all(Out());
    fs::create_directory(Out());
    Expand(MakeArchive(Archive({Deep(sit::kMaxFolderDepth + 1)}), "deeper.sit"));
    EXPECT_EQ(host.ids(), std::vector<int>{msg::kDamaged});
    EXPECT_FALSE(fs::exists(Out() / DeepPath(sit::kMaxFolderDepth + 1)));
}

// --- fork CRCs and damaged forks: the questions ---------------------------

struct QuestionCase {
    const char* label;
    // Pasted as the last fields of the entry, after a comma, so unlike MethodCase's it must not
    // begin with one. It may repeat a key given before it, such as data_method; those cases rely
    // on the later value counting.
    std::string extra;  // of the first entry
    // 0 writes plain files, 1 writes every item as MacBinary, and 2 does so only for items with a
    // resource fork.
    int createMacBinary;
    // The reply to a question: true goes on with the next entry, false ends the job there.
    bool answer;
    std::vector<int> ids;
    bool secondWritten;
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.label; }

class QuestionTest : public StuffItTest, public ::testing::WithParamInterface<QuestionCase> {};

// The faulty entry comes first, so whether "second" exists shows if the job went on after the
// answer.
TEST_P(QuestionTest, AsksAboutTheForkAndNoEndsTheJobSilently) {
    const QuestionCase& c = GetParam();
    host.opts.createMacBinary = c.createMacBinary;
    // Queued even for the case that expects no question; there it simply goes unused.
    host.answers.push_back(c.answer);
    const std::string first =
        R"({"name": "first", "data": {"textlike": 5000}, "data_method": "set2", "rsrc": {"text": "rsrc"}, )" +
        c.extra + "}";
    Expand(MakeArchive(Archive({first, FileEntry("second", R"({"text": "2"})")})));
    EXPECT_EQ(host.ids(), c.ids);
    // The item asked about is kept either way.
    EXPECT_TRUE(fs::exists(Out() / "test Folder" / (c.createMacBinary ? "first.macbin" : "first")));
    // "second" has no resource fork, so it becomes a .macbin file only with setting 1. "first" has
    // one and does so with 1 and 2, which is why the check above tests for any nonzero value.
    EXPECT_EQ(fs::exists(Out() / "test Folder" / (c.createMacBinary == 1 ? "second.macbin" : "second")),
              c.secondWritten);
    if (!c.ids.empty()) {
        // The message must be a question, not a notice, and must name the item in quotes.
        EXPECT_TRUE(host.shown[0].question);
        EXPECT_NE(host.shown[0].text.find("\"first\""), std::string::npos) << host.shown[0].text;
    }
}

// In "both_crcs" the data fork is asked about first, and No ends the job before the resource fork
// can raise its own question. In "rsrc_bad_selector" the answer is Yes, so the job goes on
// although a resource fork could not be decoded.
INSTANTIATE_TEST_SUITE_P(
    Forks, QuestionTest,
    ::testing::Values(
        QuestionCase{"data_crc_no", R"("data_crc": "bad")", 0, false, {msg::kDataForkUnverified}, false},
        QuestionCase{"data_crc_yes", R"("data_crc": "bad")", 0, true, {msg::kDataForkUnverified}, true},
        QuestionCase{"rsrc_crc_no", R"("rsrc_crc": "bad")", 1, false, {msg::kResourceForkUnverified}, false},
        QuestionCase{"rsrc_crc_yes", R"("rsrc_crc": "bad")", 1, true, {msg::kResourceForkUnverified}, true},
        // The resource fork of a plain output is not decoded, so not checked.
        QuestionCase{"rsrc_crc_plain", R"("rsrc_crc": "bad")", 0, false, {}, true},
        QuestionCase{"both_crcs", R"("rsrc_crc": "bad", "data_crc": "bad")", 1, false,
                     {msg::kDataForkUnverified}, false},
        // Method 13 forks that cannot be decoded to their end.
        QuestionCase{"bad_selector", R"("data_method": "bad-selector")", 0, false, {msg::kDataForkUnverified}, false},
        QuestionCase{"code_of_25_bits", R"("data_method": "long-code")", 0, false, {msg::kDataForkUnverified}, false},
        QuestionCase{"incomplete_code", R"("data_method": "incomplete")", 0, false, {msg::kDataForkUnverified}, false},
        QuestionCase{"bytes_end_early", R"("data_method": "cut")", 0, false, {msg::kDataForkUnverified}, false},
        // Stored bytes under method byte 13 are decoded as method 13 and
        // fail.
        QuestionCase{"stored_bytes_as_method_13", R"("data_method": "stored", "data_method_byte": 13)", 0, false,
                     {msg::kDataForkUnverified}, false},
        QuestionCase{"rsrc_bad_selector", R"("rsrc_method": "bad-selector")", 2, true,
                     {msg::kResourceForkUnverified}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The window is shared by the forks of every entry: a damaged fork whose
// match reaches back before its first byte finds there the bytes of the
// entry before it, and must not give them.
TEST_F(StuffItTest, AMatchBeforeTheForksStartGivesNoBytesOfTheEntryBefore) {
    // Answers Yes to the question, so that the output can be examined after the job.
    host.answers.push_back(true);  // keep the damaged item
    const std::string archive = MakeArchive(Archive({
        // Longer than the window less the longest distance, so that a
        // match of the next fork reaching back 60000 lands in its bytes.
        FileEntry("first", R"({"repeat": "SECRET", "count": 20000})", "set1"),
        FileEntry("second", R"({"tokens": [["lit", "ab"], ["reach", 40, 60000], ["lit", "cd"]]})", "dynamic"),
    }));
    Expand(archive);
    EXPECT_EQ(host.ids(), std::vector<int>{msg::kDataForkUnverified});
    // The first fork writes 6 x 20000 = 120000 bytes, and must itself be intact for the check
    // below to mean anything.
    EXPECT_EQ(Sha(Output("test Folder/first")), Row("first").dataSha);
    // Decoding ends at the match: only two bytes have been written by then, so a distance of 60000
    // is out of reach. Neither copied bytes nor the "cd" after the match may appear.
    EXPECT_EQ(Output("test Folder/second"), "ab");
}

// One archive is expanded under two settings. Its resource fork is compressed but marked as
// stored, so its two lengths differ. Plain output does not read that fork and succeeds; MacBinary
// output needs it, reports damage and leaves no file, even though the data fork is good.
TEST_F(StuffItTest, AStoredResourceForkWhoseLengthsDifferIsDamageOnlyWhereItIsRead) {
    const std::string archive = MakeArchive(Archive({R"({"name": "item", "data": {"text": "data"},)"
                                                     R"( "rsrc": {"textlike": 3000}, "rsrc_method": "set2",)"
                                                     R"( "rsrc_method_byte": 0})"}));
    struct Case {
        int createMacBinary;
        std::vector<int> ids;
        std::vector<std::string> tree;
    } cases[] = {{0, {}, {"item"}}, {1, {msg::kDamaged}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.createMacBinary);
        // Clears what the previous case left, so the ids and the tree belong to this setting
        // alone.
        ResetEngineState(&host);
        host.shown.clear();
        fs::remove_all(Out());
        fs::create_directory(Out());
        host.opts.createMacBinary = c.createMacBinary;
        Expand(archive);
        EXPECT_EQ(host.ids(), c.ids);
        EXPECT_EQ(Tree(), c.tree);
    }
}

// --- names and MacBinary output ---------------------------------------------

struct NameCase {
    const char* label;
    // The full JSON entry, because some names are given as raw bytes in name_hex and others also
    // need a type, a creator or a false length.
    std::string entry;
    const char* file;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NameTest : public StuffItTest, public ::testing::WithParamInterface<NameCase> {};

// A single entry gets no folder around it, so the tree is just the file name under test.
TEST_P(NameTest, NamesBecomeFileNames) {
    Expand(MakeArchive(Archive({GetParam().entry})));
    EXPECT_EQ(Tree(), std::vector<std::string>{GetParam().file});
    EXPECT_TRUE(host.ids().empty());
}

// The path separators of both systems become "_", as do names made of dots. Mac Roman byte 8E is
// an e with acute accent, C3 A9 in UTF-8. In "length_over_31" the length byte says 40 and the name
// is cut to 31 characters: 26 letters and "01234". An extension is added from the type only where
// the name has none.
INSTANTIATE_TEST_SUITE_P(
    Entries, NameTest,
    ::testing::Values(
        NameCase{"colon", R"({"name_hex": "613a62", "data": {"text": "x"}})", "a_b"},
        NameCase{"slash", R"({"name_hex": "782f79", "data": {"text": "x"}})", "x_y"},
        NameCase{"mac_roman", R"({"name_hex": "6361668e", "data": {"text": "x"}})", "caf\xc3\xa9"},
        NameCase{"dots", R"({"name_hex": "2e2e", "data": {"text": "x"}})", "__"},
        NameCase{"length_over_31", R"({"name": "abcdefghijklmnopqrstuvwxyz0123456789", "name_length": 40, "data": {"text": "x"}})",
                 "abcdefghijklmnopqrstuvwxyz01234"},
        NameCase{"extension_added", R"({"name": "Picture", "type": "PICT", "creator": "ttxt", "data": {"text": "x"}})",
                 "Picture.pct"},
        NameCase{"extension_kept", R"({"name": "notes.doc", "type": "TEXT", "creator": "ttxt", "data": {"text": "x"}})",
                 "notes.doc"}),
    [](const auto& info) { return std::string(info.param.label); });

// Three items cover the choice: no resource fork gives a plain file, both forks give MacBinary,
// and so does a resource fork with no data beside it.
TEST_F(StuffItTest, MacBinaryWhenItHasAResourceForkWritesOnlyThoseAsMacBinary) {
    host.opts.createMacBinary = 2;
    // The flags 8448 are 0x2100, which gives the header two different bytes to check.
    const std::string both = R"({"name": "both", "type": "APPL", "creator": "CARO", "finder_flags": 8448,)"
                             R"( "icon": [12, -3], "data": {"textlike": 4000}, "data_method": "set1",)"
                             R"( "rsrc": {"binarylike": 3000}, "rsrc_method": "dynamic"})";
    const std::string rsrcOnly = R"({"name": "rsrconly", "rsrc": {"text": "r"}})";
    Expand(MakeArchive(Archive({FileEntry("plain", R"({"text": "p"})"), both, rsrcOnly})));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"test Folder/", "test Folder/both.macbin",
                                                "test Folder/plain", "test Folder/rsrconly.macbin"}));
    const std::string file = Output("test Folder/both.macbin");
    const MacBinaryForks f = SplitMacBinary(file);
    EXPECT_EQ(f.name, "both");
    EXPECT_EQ(f.type, "APPL"_os);
    EXPECT_EQ(f.creator, "CARO"_os);
    EXPECT_EQ(Sha(f.data), Row("both").dataSha);
    EXPECT_EQ(Sha(f.rsrc), Row("both").rsrcSha);
    // Must stop the test on failure, since the lines below index into the 128-byte header.
    ASSERT_GE(file.size(), 128u);
    // MacBinary keeps the two flag bytes apart, at offsets 73 and 101. The casts matter where char
    // is signed: there 0xFD would compare as -3.
    EXPECT_EQ(std::uint8_t(file[73]), 0x21);   // Finder flags, high byte
    EXPECT_EQ(std::uint8_t(file[101]), 0x00);  // and low byte
    EXPECT_EQ(std::uint8_t(file[76]), 12);     // icon position
    // -3 as a 16-bit big-endian number is FF FD, and offset 78 holds its low byte.
    EXPECT_EQ(std::uint8_t(file[78]), 0xFD);
    EXPECT_EQ(Output("test Folder/plain"), "p");
}

// --- the user's Stop --------------------------------------------------------

TEST_F(StuffItTest, StopDuringDecodingRemovesThePartlyWrittenItemAndKeepsTheFinishedOnes) {
    // The big item sits between two small ones, so the tree can show all three outcomes: finished
    // before the Stop, removed because of it, and not reached.
    const std::string archive = MakeArchive(Archive({
        FileEntry("small1", R"({"text": "first"})"),
        FileEntry("big", R"({"texttokens": 3000000, "seed": 9})", "dynamic"),
        FileEntry("small2", R"({"text": "last"})"),
    }));
    // Has to fall within the big item. If the engine comes to check for Stop more or less often,
    // this count may need changing; the check on the last item below tells when it misses.
    host.stopAfterChecks = 4;
    Expand(archive);
    // back() on an empty list is undefined, so the test must end here if no item was announced.
    ASSERT_FALSE(host.items.empty());
    EXPECT_EQ(host.items.back(), "big") << "the Stop came while the big item was decoded";
    EXPECT_EQ(Tree(), (std::vector<std::string>{"test Folder/", "test Folder/small1"}));
    EXPECT_EQ(Output("test Folder/small1"), "first");
    // A Stop is the user's own wish and brings up no message.
    EXPECT_TRUE(host.shown.empty());
}

// --- dates --------------------------------------------------------------------

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the shifted year.
    y -= m <= 2;
    // Rounds down to a 400-year era for negative years too, where plain division would round
    // towards zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days since 1 March. For 4 July the month index is 4, so (153 x 4 + 2) / 5 = 122, and adding
    // 4 - 1 gives 125.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves the origin to 1970-01-01. For 2001-07-04 the era is
    // 5 and the day in it is 365 + 125 = 490, so the result is 730485 + 490 - 719468 = 11507.
    return era * 146097 + std::int64_t(doe) - 719468;
}

struct DateCase {
    const char* label;
    int year, month, day, hour, minute;
    // 4 while daylight saving time applies and 5 otherwise.
    int hoursBehindUtc;  // of the zone on that date
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.label; }

class DateTest : public StuffItTest, public ::testing::WithParamInterface<DateCase> {
protected:
    std::string savedTz;
    // Keeps an unset TZ apart from an empty one: an empty value means UTC, an unset one the
    // system's own zone.
    bool hadTz = false;
    void SetUp() override {
        StuffItTest::SetUp();
        if (const char* tz = std::getenv("TZ")) {
            hadTz = true;
            // Copied at once, because the pointer from getenv may no longer be valid after setenv.
            savedTz = tz;
        }
        // New York's rules, written out so no zone database is needed.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // Makes the C library take up the new value.
        tzset();
    }
    // The environment belongs to the whole process, so the zone must be put back or later tests
    // would run in New York time.
    void TearDown() override {
        if (hadTz) {
            setenv("TZ", savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        StuffItTest::TearDown();
    }
};

// The stored date is a local clock reading without a zone, so the expected instant depends on the
// zone and on the rules in force on that date, not on those of today.
TEST_P(DateTest, TheFileCarriesTheInstantTheDateNamesInTheUsersZone) {
    const DateCase& c = GetParam();
    // Counts the clock reading as if it were UTC; the hours of the zone are added at the end.
    const std::int64_t localSeconds =
        DaysFromCivil(c.year, unsigned(c.month), unsigned(c.day)) * 86400 + c.hour * 3600 + c.minute * 60;
    // Stays positive for dates before 1970: the 1965 case gives -155057400 + 2082844800 =
    // 1927787400.
    const std::int64_t macDate = localSeconds + 2082844800;  // seconds from 1904 to 1970
    // The creation date lies a day earlier, so taking it in place of the modification date would
    // show.
    const std::string entry = R"({"name": "dated", "data": {"text": "t"}, "created": )" +
                              std::to_string(macDate - 86400) + R"(, "modified": )" + std::to_string(macDate) + "}";
    Expand(MakeArchive(Archive({entry})));
    struct stat st {};
    ASSERT_EQ(::stat((Out() / "dated").c_str(), &st), 0);
    // A zone behind UTC reaches the same clock reading later: 12:00 in summer is 16:00 UTC, hence
    // the addition.
    EXPECT_EQ(std::int64_t(st.st_mtime), localSeconds + c.hoursBehindUtc * 3600);
}

INSTANTIATE_TEST_SUITE_P(
    NewYork, DateTest,
    ::testing::Values(DateCase{"summer", 2001, 7, 4, 12, 0, 4}, DateCase{"winter", 1999, 12, 31, 23, 59, 5},
                      DateCase{"before_1970", 1965, 2, 1, 8, 30, 5}),
    [](const auto& info) { return std::string(info.param.label); });

// --- text -------------------------------------------------------------------------

struct TextCase {
    const char* label;
    std::string entry;
    // The name of the output, which can gain ".txt" separately from any change to the contents.
    const char* file;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class TextTest : public StuffItTest, public ::testing::WithParamInterface<TextCase> {};

// With conversion turned on for every case, only the item's name, type and bytes decide whether
// its line ends change.
TEST_P(TextTest, ConvertsTheLineEndsOfTextItemsOnly) {
    host.opts.convertText = 1;
    Expand(MakeArchive(Archive({GetParam().entry})));
    EXPECT_EQ(Tree(), std::vector<std::string>{GetParam().file});
    EXPECT_EQ(Output(GetParam().file), GetParam().expected);
}

// Expected contents with NUL bytes are given a length, since a plain literal would end at the
// first NUL. The UTF-16 literal is split after \xfe because the letter a would otherwise be read
// as another hex digit. "nul_text_by_name" shows that name and contents are judged apart: it gains
// ".txt", but its NUL keeps the CRs unchanged.
INSTANTIATE_TEST_SUITE_P(
    Items, TextTest,
    ::testing::Values(
        // Decided by the first bytes: a TEXT item whose name does not tell.
        TextCase{"text_by_content", R"({"name": "notes.doc", "type": "TEXT", "creator": "ttxt", "data": {"text": "A first line of words, long enough to be taken for text,\rand a second line of them that goes on a little and then ends it.\r"}, "data_method": "set1"})",
                 "notes.doc", "A first line of words, long enough to be taken for text,\nand a second line of them that goes on a little and then ends it.\n"},
        TextCase{"binary_by_content", R"({"name": "image.doc", "type": "TEXT", "creator": "ttxt", "data": {"hex": "00010d0203040d0506070d"}})",
                 "image.doc", std::string("\x00\x01\x0d\x02\x03\x04\x0d\x05\x06\x07\x0d", 11)},
        TextCase{"text_by_name", R"({"name": "Read Me", "type": "TEXT", "creator": "ttxt", "data": {"text": "a\rb"}})",
                 "Read Me.txt", "a\nb"},
        // Lone CRs change; CR LF pairs, and data that is not 8-bit text, stay.
        TextCase{"txt_extension", R"({"name": "x.txt", "type": "BINA", "data": {"text": "a\r\nb\r"}})",
                 "x.txt", "a\r\nb\n"},
        TextCase{"utf16_txt", R"({"name": "u.txt", "type": "BINA", "data": {"hex": "fffe61000d000a0062000d00"}, "data_method": "set1"})",
                 "u.txt", std::string("\xff\xfe" "a\0\r\0\n\0b\0\r\0", 12)},
        TextCase{"nul_text_by_name", R"({"name": "Read Me", "type": "TEXT", "creator": "ttxt", "data": {"hex": "610d62000d"}})",
                 "Read Me.txt", std::string("a\rb\0\r", 5)},
        TextCase{"not_text", R"({"name": "data", "type": "BINA", "data": {"text": "a\rb"}})", "data", "a\rb"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace oxt::test
