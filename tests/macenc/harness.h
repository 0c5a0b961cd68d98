// The fixture of the Macintosh encoding tests: a scripted host, an input
// folder and a destination folder, and runs of the driver (or of one handler
// alone, for inputs that identification would never hand to it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "tests/support/scripted_host.h"

namespace oxt::test {

class MacEncTest : public ::testing::Test {
protected:
    ScriptedHost host;
    TempDir dir;

    void SetUp() override;
    void TearDown() override;

    // Writes an input file and returns its path.
    std::string Input(const std::string& name, const std::string& bytes);
    // Expands one file into the destination folder, as the front-ends do.
    void Expand(const std::string& path);
    // Runs one handler on a file with the context the driver would prepare,
    // reporting a failure as the driver does; returns the handler's result.
    int RunHandler(Handler handler, const std::string& path);

    std::filesystem::path Out() const { return dir / "out"; }
    // The files written, relative to the destination folder.
    std::vector<std::string> Outputs() const { return ListFiles(Out()); }
    std::string Output(const std::string& name) const { return ReadFile(Out() / name); }
};

}  // namespace oxt::test
