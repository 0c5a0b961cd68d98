// A host for tests: records every message and progress call, answers
// questions and dialogs from a script, and can press Stop after a number of
// progress checks.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/state.h"

namespace oxt::test {

struct Shown {
    bool question;  // false: a notice
    IconId icon;
    int id;
    std::string text;
};

class ScriptedHost : public Host {
public:
    ExpandOptions opts;
    std::vector<Shown> shown;
    std::deque<bool> answers;          // Yes/No answers in order; No when empty
    std::deque<std::string> folders;   // browse answers; cancel when empty
    std::deque<std::string> files;     // choose-file answers; cancel when empty
    std::string cacheFolder;
    int stopAfterChecks = -1;          // press Stop on this check (0 = the first)
    int checks = 0;
    int browseCount = 0;
    std::vector<std::string> items;    // progress item texts
    std::vector<std::int64_t> itemPositions;  // the progress position as each item began
    int progressBegins = 0;
    int progressEnds = 0;
    int finishes = 0;
    std::int64_t lastPosition = 0;
    std::int64_t lastTotal = 0;

    ScriptedHost();

    const ExpandOptions& options() const override { return opts; }
    void showAlert(IconId icon, int messageId, std::string_view text) override;
    bool askYesNo(int messageId, std::string_view text) override;
    bool chooseFileToExpand(std::string& path) override;
    bool browseForDestination(std::string& folder) override;
    void progressBegin(std::int64_t total) override;
    void progressSetItem(std::string_view name) override;
    void progressSetPosition(std::int64_t position, std::int64_t total) override;
    bool checkStop() override;
    void progressFinish() override { ++finishes; }
    void progressEnd() override;
    std::string internetCacheFolder() const override { return cacheFolder; }

    // The ids shown, notices and questions alike, in order.
    std::vector<int> ids() const;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& p, const std::string& bytes);
void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
std::string ReadFile(const std::filesystem::path& p);
// Every regular file below `root`, as paths relative to it, sorted.
std::vector<std::string> ListFiles(const std::filesystem::path& root);
std::string Sha256Hex(const std::string& bytes);

// The folder of the shared reference corpus, or empty when it is absent.
std::filesystem::path CorpusDir();

// Expands one file with the driver as the front-ends do.
void ExpandOne(const std::string& path, bool deleteOriginal = false);

}  // namespace oxt::test
