/*
 * Implements the scripted host and the file helpers tests build on. Replies come from queues
 * filled beforehand, each call taking the front entry, while messages and progress calls are
 * written to public members that a test inspects afterwards. The helpers create a scratch folder,
 * move raw bytes in and out of files, and hand a single path to the driver.
 */
#include "tests/support/scripted_host.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "engine/driver.h"

namespace oxt::test {

ScriptedHost::ScriptedHost() {
    // Tests compare bytes; they turn conversion on where they mean it.
    opts.convertText = 0;
}

void ScriptedHost::showAlert(IconId icon, int messageId, std::string_view text) {
    shown.push_back({false, icon, messageId, std::string(text)});
}

// The question is recorded before a reply is sought, so it appears in `shown` even when the script
// has run out and the result is No.
bool ScriptedHost::askYesNo(int messageId, std::string_view text) {
    shown.push_back({true, IconId::Caution, messageId, std::string(text)});
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

// With the script empty, `path` is left untouched and false reports a cancel.
bool ScriptedHost::chooseFileToExpand(std::string& path) {
    if (files.empty()) return false;
    path = files.front();
    files.pop_front();
    return true;
}

bool ScriptedHost::browseForDestination(std::string& folder) {
    ++browseCount;
    if (folders.empty()) return false;
    folder = folders.front();
    folders.pop_front();
    return true;
}

// Resetting the position here makes an item announced before the first position update record 0
// rather than a leftover from an earlier run.
void ScriptedHost::progressBegin(std::int64_t total) {
    ++progressBegins;
    lastTotal = total;
    lastPosition = 0;
}
// Both lists grow together, so the same index gives an item's text and its starting position.
void ScriptedHost::progressSetItem(std::string_view name) {
    items.emplace_back(name);
    itemPositions.push_back(lastPosition);
}
void ScriptedHost::progressSetPosition(std::int64_t position, std::int64_t total) {
    lastPosition = position;
    lastTotal = total;
}
// A negative limit short-circuits, leaving `checks` uncounted. With a limit of 2, the calls see 0,
// 1 and 2: the third returns true, and so do later ones while the limit stands.
bool ScriptedHost::checkStop() { return stopAfterChecks >= 0 && checks++ >= stopAfterChecks; }
void ScriptedHost::progressEnd() { ++progressEnds; }

std::vector<int> ScriptedHost::ids() const {
    std::vector<int> out;
    for (const Shown& s : shown) out.push_back(s.id);
    return out;
}

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("oxtavel-test-" + std::to_string(rd()));
        // False means the name already exists, so another number is drawn; other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // The error-code overloads keep file system errors from throwing out of the destructor.
    // Permissions are widened on a folder before the iterator advances into it.
    std::error_code ec;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFiles(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).string());
    // Directory iteration order is unspecified; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

std::filesystem::path CorpusDir() {
    const char* env = std::getenv("OXTAVEL_CORPUS");
    // An empty variable counts as unset. One naming something other than a folder yields an empty
    // path, with no fallback to the source tree.
    std::filesystem::path p = env && *env ? std::filesystem::path(env)
                                          : std::filesystem::path(OXTAVEL_SOURCE_DIR) / ".." / "shared" / "corpus";
    return std::filesystem::is_directory(p) ? p : std::filesystem::path();
}

void ExpandOne(const std::string& path, bool deleteOriginal) {
    FileSpec spec;
    spec.path = path;
    ExpandFileList(std::span<const FileSpec>(&spec, 1), nullptr, nullptr, deleteOriginal);
}

}  // namespace oxt::test
