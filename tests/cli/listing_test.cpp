// oxtavel-cli list, test and --json: a listing names what an expansion
// writes, a test catches a changed byte and names its item, neither writes
// anything anywhere, and every document fits the published schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/scripted_host.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CliRun;
using test::RunCli;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The corpus files (not its notes and checksums), or none without it.
std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    const fs::path dir = test::CorpusDir();
    if (dir.empty()) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "README.md" || name == "SHA256SUMS" || name == "expected.json" || name == "forks.tsv") continue;
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Path -> size (-1 for a folder) of everything below `root`.
using Tree = std::map<std::string, std::int64_t>;
Tree DiskTree(const fs::path& root) {
    Tree t;
    if (!fs::exists(root)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        t[rel] = e.is_directory() ? -1 : std::int64_t(e.file_size());
    }
    return t;
}

// The items of the document's only file, as a tree.
Tree JsonTree(const json& doc, bool withSizes = true) {
    Tree t;
    for (const json& item : doc.at("files").at(0).at("items")) {
        const bool folder = item.at("kind") == "folder";
        std::int64_t size = -1;
        if (!folder) size = withSizes && !item.at("size").is_null() ? item.at("size").get<std::int64_t>() : -2;
        t[item.at("path").get<std::string>()] = size;
    }
    return t;
}

class Listing : public ::testing::Test {
protected:
    test::UserFolders home;
    fs::path scratch = home.dir() / "scratch";
    fs::path temporary = home.dir() / "tmp";
    std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";

    void SetUp() override {
        fs::create_directories(scratch);
        fs::create_directories(temporary);
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", savedTmp.c_str(), 1);
    }

    CliRun Run(const std::vector<std::string>& args) { return RunCli(args, scratch); }
    static json Parse(const CliRun& r) {
        json doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        return doc;
    }

    // Validates a document against the schema in docs/; "" when it fits.
    std::string SchemaProblem(const std::string& document) {
        const fs::path file = scratch / "document.json";
        std::ofstream(file) << document;
        const std::string script =
            "import json, sys, jsonschema\n"
            "try:\n"
            "    jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))\n"
            "    print('fits')\n"
            "except jsonschema.ValidationError as e:\n"
            "    print(e.message)\n";
        const std::string verdict = test::RunTool(
            {OXTAVEL_PYTHON, "-c", script, file.string(), std::string(OXTAVEL_SOURCE_DIR) + "/docs/oxtavel-cli.schema.json"},
            scratch);
        return verdict == "fits" ? "" : verdict;
    }

    // A StuffIt archive made by the test encoder.
    fs::path MakeStuffIt(const std::string& name, const std::string& spec) {
        const fs::path specFile = scratch / (name + ".json");
        const fs::path archive = home.dir() / name;
        std::ofstream(specFile) << spec;
        EXPECT_NE(test::RunTool({OXTAVEL_PYTHON, std::string(OXTAVEL_SOURCE_DIR) + "/tools/sit_encoder.py",
                                 specFile.string(), archive.string()},
                                scratch),
                  "<failed>");
        fs::remove(specFile);
        return archive;
    }
};

TEST_F(Listing, NamesWhatTheExpansionWritesForEveryCorpusFile) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus beside the project";
    // By default an archive decoded on the way goes once its items are out;
    // with --keep-intermediate it stays. Either way the listing agrees.
    for (const char* intermediate : {"--delete-intermediate", "--keep-intermediate"}) {
        for (const fs::path& file : files) {
            SCOPED_TRACE(file.filename().string() + " " + intermediate);
            const fs::path out = home.dir() / ("out-" + file.filename().string() + intermediate);
            fs::create_directories(out);
            const CliRun listed = Run({"list", "--json", intermediate, file.string()});
            const CliRun expanded = Run({"-q", "--json", intermediate, "-d", out.string(), file.string()});
            EXPECT_EQ(listed.status, expanded.status) << listed.err << expanded.err;
            const json list = Parse(listed), expansion = Parse(expanded);
            const Tree onDisk = DiskTree(out);
            EXPECT_EQ(JsonTree(list), onDisk);
            EXPECT_EQ(JsonTree(expansion), onDisk);
            EXPECT_EQ(list["files"][0]["formats"], expansion["files"][0]["formats"]);
            EXPECT_EQ(expansion["files"][0]["destination"], out.string());
            for (const CliRun* r : {&listed, &expanded}) EXPECT_EQ(SchemaProblem(r->out), "");
        }
    }
}

TEST_F(Listing, MailMessagesAreListedAsTheyExpand) {
    // Saved messages, sound and broken, made with Python's email package: a
    // part may be an archive in BinHex or half of an AppleDouble pair, read
    // back after it was written.
    const fs::path messages = home.dir() / "mail";
    ASSERT_NE(test::RunTool({OXTAVEL_PYTHON, std::string(OXTAVEL_SOURCE_DIR) + "/tools/make_mail_fixtures.py",
                             messages.string()},
                            scratch),
              "<failed>");
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(messages)) {
        if (entry.path().extension() != ".mim") continue;
        ++seen;
        const fs::path& file = entry.path();
        SCOPED_TRACE(file.filename().string());
        const fs::path out = home.dir() / ("out-" + file.stem().string());
        fs::create_directories(out);
        const CliRun listed = Run({"list", "--json", file.string()});
        const CliRun tested = Run({"test", file.string()});
        const CliRun expanded = Run({"-q", "-d", out.string(), file.string()});
        EXPECT_EQ(listed.status, expanded.status);
        EXPECT_EQ(tested.status, expanded.status);
        EXPECT_EQ(JsonTree(Parse(listed)), DiskTree(out));
    }
    EXPECT_GE(seen, 10);
}

TEST_F(Listing, AnArchiveOnlyAnotherProgramReadsIsNeitherTestedNorListed) {
    // An encrypted StuffIt archive, bare and inside BinHex: expanding hands
    // it to another program; testing and listing never start one, and say
    // the file was not done.
    const fs::path archive = MakeStuffIt(
        "locked.sit", R"({"entries": [{"name": "secret.txt", "data_method_byte": 128, "data": {"text": "hidden"}}]})");
    const fs::path encoded = home.dir() / "locked.sit.hqx";
    ASSERT_NE(test::RunTool({OXTAVEL_PYTHON, std::string(OXTAVEL_SOURCE_DIR) + "/tools/make_macenc_fixtures.py",
                             "binhex", archive.string(), encoded.string()},
                            scratch),
              "<failed>");
    for (const fs::path& file : {archive, encoded}) {
        for (const char* command : {"list", "test"}) {
            SCOPED_TRACE(std::string(command) + " " + file.filename().string());
            const CliRun r = Run({command, "--json", file.string()});
            EXPECT_EQ(r.status, 1) << r.out;
            const json doc = Parse(r);
            EXPECT_EQ(doc["files"][0]["result"], "failed");
            EXPECT_EQ(doc["files"][0]["handedOver"], true);
            for (const json& item : doc["files"][0]["items"]) EXPECT_EQ(item.value("expandedFurther", false), false);
        }
    }
}

TEST_F(Listing, TestPassesOnSoundFilesAndFailsOnAChangedByte) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus beside the project";
    const json expected = json::parse(ReadAll(test::CorpusDir() / "expected.json"));
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const CliRun sound = Run({"test", "--json", file.string()});
        const int expectedExit = expected.at(name).at("exit").get<int>();
        EXPECT_EQ(sound.status, expectedExit) << sound.err;
        EXPECT_EQ(SchemaProblem(sound.out), "");
        if (expectedExit != 0) continue;
        // MacBinary and bare MIME carry no check of their forks; a change
        // inside a MacBinary file shows only when it holds an archive.
        const std::string ext = file.extension().string();
        if ((ext == ".bin" && name.find(".sit") == std::string::npos) || ext == ".mim") continue;

        // One byte in the middle of the file, where the forks lie.
        std::string bytes = ReadAll(file);
        const std::size_t at = bytes.size() / 2;
        if (ext == ".hqx") {
            // A different character of the BinHex alphabet, so the text
            // stays well formed and only the data changes.
            std::size_t i = at;
            while (i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n')) ++i;
            bytes[i] = bytes[i] == 'A' ? 'B' : 'A';
        } else {
            bytes[at] = char(bytes[at] ^ 0x55);
        }
        const fs::path damaged = home.dir() / ("damaged-" + name);
        std::ofstream(damaged, std::ios::binary) << bytes;
        const CliRun r = Run({"test", "--json", damaged.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        const json doc = Parse(r);
        EXPECT_NE(doc["files"][0]["result"], "ok");
        EXPECT_FALSE(doc["files"][0]["messages"].empty());
        EXPECT_EQ(SchemaProblem(r.out), "");
    }
}

TEST_F(Listing, TestNamesTheDamagedItemOnly) {
    const fs::path archive = MakeStuffIt(
        "two.sit", R"({"entries": [{"name": "first.txt", "data": {"text": "FIRST-ITEM-BYTES"}},)"
                   R"( {"name": "second.txt", "data": {"text": "SECOND-ITEM-BYTES"}}]})");
    ASSERT_TRUE(fs::exists(archive));
    const CliRun sound = Run({"test", archive.string()});
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_EQ(sound.out, archive.string() + ": ok (StuffIt, 2 files)\n");

    std::string bytes = ReadAll(archive);
    const std::size_t at = bytes.find("SECOND-ITEM-BYTES");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 'X';
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    const CliRun r = Run({"test", "--json", archive.string()});
    EXPECT_EQ(r.status, 1);
    const json doc = Parse(r);
    const json& messages = doc["files"][0]["messages"];
    ASSERT_EQ(messages.size(), 1u) << r.out;
    EXPECT_EQ(messages[0]["id"], 61222);
    EXPECT_NE(messages[0]["text"].get<std::string>().find("second.txt"), std::string::npos);
    EXPECT_EQ(messages[0]["text"].get<std::string>().find("first.txt"), std::string::npos);
    // Both items were still decoded and checked.
    EXPECT_EQ(doc["files"][0]["items"].size(), 3u);  // the folder and both files
}

TEST_F(Listing, ListAndTestWriteNothingAnywhere) {
    const fs::path archive = MakeStuffIt(
        "nest.sit", R"({"entries": [{"folder": "inner", "entries": [{"name": "a.txt", "data": {"text": "a"}}]},)"
                    R"( {"name": "b", "type": "TEXT", "data": {"text": "b\rb\r"}}]})");
    // The same archive inside BinHex, so that a level is decoded in between.
    const fs::path encoded = home.dir() / "nest.sit.hqx";
    ASSERT_NE(test::RunTool({OXTAVEL_PYTHON, std::string(OXTAVEL_SOURCE_DIR) + "/tools/make_macenc_fixtures.py",
                             "binhex", archive.string(), encoded.string()},
                            scratch),
              "<failed>");
    ASSERT_TRUE(fs::exists(encoded));
    const fs::path readOnly = home.dir() / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path missing = home.dir() / "no" / "such" / "folder";
    const Tree homeBefore = DiskTree(home.dir().path());
    for (const char* command : {"list", "test"}) {
        for (const fs::path& file : {archive, encoded}) {
            SCOPED_TRACE(std::string(command) + " " + file.filename().string());
            for (const fs::path& destination : {readOnly, missing}) {
                const CliRun r =
                    Run({command, "--json", "--keep-intermediate", "-d", destination.string(), file.string()});
                EXPECT_EQ(r.status, 0) << r.err;
                Tree expected{{"nest Folder", -1}, {"nest Folder/inner", -1},
                              {"nest Folder/inner/a.txt", -2}, {"nest Folder/b.txt", -2}};
                // The archive decoded from BinHex is shown beside its items.
                if (file == encoded) expected["nest.sit"] = -2;
                EXPECT_EQ(JsonTree(Parse(r), false), expected);
            }
        }
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    // Nothing appeared: not in the destinations, not in the home, not in
    // the temporary folder (the scratch folder holds only the captured
    // output).
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_TRUE(fs::is_empty(temporary));
    Tree homeAfter = DiskTree(home.dir().path());
    std::erase_if(homeAfter, [](const auto& kv) { return kv.first.rfind("scratch", 0) == 0; });
    Tree before = homeBefore;
    std::erase_if(before, [](const auto& kv) { return kv.first.rfind("scratch", 0) == 0; });
    EXPECT_EQ(homeAfter, before);
}

TEST_F(Listing, TheTableAndItsTotal) {
    const fs::path archive = MakeStuffIt(
        "pair.sit", R"({"entries": [{"name": "one", "type": "TEXT", "creator": "ttxt", "modified": 3000000000,)"
                    R"( "data": {"text": "12345"}}, {"name": "two", "rsrc": {"text": "abc"}}]})");
    const CliRun r = Run({"list", archive.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << r.out;
    EXPECT_EQ(rows[0], archive.string() + ": StuffIt");
    EXPECT_NE(rows[2].find("pair Folder/"), std::string::npos);
    EXPECT_NE(rows[3].find("TEXT/ttxt"), std::string::npos);
    EXPECT_NE(rows[3].find("1999-01-24T05:20:00"), std::string::npos);
    EXPECT_NE(rows[3].find("pair Folder/one.txt"), std::string::npos);
    EXPECT_NE(rows[4].find("pair Folder/two"), std::string::npos);
    EXPECT_EQ(rows[5], "  2 files, 1 folder, 5 bytes");
}

}  // namespace
}  // namespace oxt
