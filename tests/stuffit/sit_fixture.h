// The fixture of the StuffIt tests: a scripted host, an input folder and a
// destination folder, archives written at run time by tools/sit_encoder.py
// from a JSON description, and the list of what each archive should give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scripted_host.h"

namespace oxt::test {

// One row of the encoder's manifest.
struct ManifestRow {
    bool folder = false;
    std::string path;  // entry names joined by "/", as stored (UTF-8)
    std::uint64_t dataSize = 0;
    std::string dataSha;
    std::uint64_t rsrcSize = 0;
    std::string rsrcSha;
};

class StuffItTest : public ::testing::Test {
protected:
    ScriptedHost host;
    TempDir dir;
    std::vector<ManifestRow> manifest;

    void SetUp() override;
    void TearDown() override;

    // Writes the archive that `json` describes into the input folder and
    // reads its manifest; returns the archive's path.
    std::string MakeArchive(const std::string& json, const std::string& name = "test.sit");
    // Expands one file into the destination folder, as the front-ends do.
    void Expand(const std::string& path);

    std::filesystem::path Out() const { return dir / "out"; }
    // Every file and folder written, relative to the destination, folders
    // with a final "/", sorted.
    std::vector<std::string> Tree() const;
    std::string Output(const std::string& relative) const { return ReadFile(Out() / relative); }
    const ManifestRow& Row(const std::string& path) const;
};

// Every entry of every test is decoded ahead by two workers, however small,
// unless the run names the threads (the "inline." run decodes on the job's
// thread alone); set for the whole run, and again by a test that changed it.
void UseTestsDecodeAhead();

// A JSON file entry with a data fork (and optionally a resource fork).
std::string FileEntry(const std::string& name, const std::string& data,
                      const std::string& dataMethod = "stored", const std::string& extra = "");
std::string Archive(const std::vector<std::string>& entries, const std::string& extra = "");

// The MacBinary file's forks as [data, resource].
struct MacBinaryForks {
    std::string name;
    std::string data;
    std::string rsrc;
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
};
MacBinaryForks SplitMacBinary(const std::string& file);

}  // namespace oxt::test
