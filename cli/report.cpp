/*
 * Turns the record that a job left in a FileReport into text: a table for list, one line for test,
 * or a JSON document for any command. The functions read the reports and keep no state, so they
 * can be called in any order once the jobs are done. Both the table and the document pass paths
 * through RelativeItemPath and dates through MacTimeText, so they agree. Negative numbers mean
 * "not known" throughout and come out as a dash in the table and as null in JSON.
 */
#include "cli/report.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "engine/files.h"
#include "engine/names.h"

#ifndef OXTAVEL_VERSION
#define OXTAVEL_VERSION "0"
#endif

namespace oxt::cli {
namespace {

using json = nlohmann::ordered_json;

// Takes the four bytes from the highest down, so 0x54455854 reads "TEXT". The bytes are Mac Roman
// and are converted, since the output is UTF-8.
std::string OSTypeText(OSType t) {
    std::string raw;
    for (int shift = 24; shift >= 0; shift -= 8) raw += char((t >> shift) & 0xFF);
    return MacRomanToUtf8(raw);
}

// Keeps a length of 0 apart from an unknown one.
json Number(std::int64_t v) { return v < 0 ? json(nullptr) : json(v); }

const char* OutcomeText(Outcome o) {
    switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::Problems: return "problems";
    case Outcome::Failed: return "failed";
    }
    return "failed";
}

// Joins the formats in the order they were recorded, as in "BinHex, StuffIt"; an empty list gives
// an empty string.
std::string Chain(const std::vector<std::string>& formats) {
    std::string out;
    for (const std::string& f : formats) out += (out.empty() ? "" : ", ") + f;
    return out;
}

}  // namespace

// Cuts the destination off the front only where a whole folder name ends. With "/out/" as
// destination, "/out/a/b" gives "a/b", while "/output/x" comes back unchanged because a "p" and
// not a slash follows "/out".
std::string RelativeItemPath(const std::string& path, const std::string& destination) {
    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The root needs its own case: its slash is already the separator, so the test below would
    // look for a second one in "/a" and fail.
    if (folder == "/" && path.size() > 1 && path[0] == '/') return path.substr(1);
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/')
        return path.substr(folder.size() + 1);
    return path;
}

// A zero time counts as no date and, like one that cannot be converted, gives an empty string. No
// time zone is written.
std::string MacTimeText(MacTime t) {
    struct tm f;
    if (t == 0 || !MacTimeFields(t, f)) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &f);
    return text;
}

// The first line is printed even when nothing was recorded, so every file shows up in the output.
// The heading, folder and file rows share the same column widths and must be changed together.
void PrintListing(std::FILE* out, const FileReport& r) {
    std::fprintf(out, "%s: %s\n", r.file.c_str(),
                 r.log.formats.empty() ? "not listed" : Chain(r.log.formats).c_str());
    if (r.log.items.empty()) return;
    std::fprintf(out, "  %-6s %12s %10s %12s  %-9s  %-19s  %-9s  %s\n", "Kind", "Size", "Resource", "Packed",
                 "Method", "Modified", "Type/Cre", "Path");
    std::int64_t files = 0, folders = 0, bytes = 0;
    bool allSizes = true;
    auto num = [](std::int64_t v) { return v < 0 ? std::string("-") : std::to_string(v); };
    for (const ItemRecord& i : r.log.items) {
        const std::string path = RelativeItemPath(i.path, r.destination) + (i.folder ? "/" : "");
        if (i.folder) {
            ++folders;
            std::fprintf(out, "  %-6s %12s %10s %12s  %-9s  %-19s  %-9s  %s\n", "folder", "", "", "", "", "", "",
                         path.c_str());
            continue;
        }
        ++files;
        // An unknown size adds nothing to the sum, and the total then says "at least".
        if (i.size >= 0) bytes += i.size;
        else allSizes = false;
        // Stays unknown only if both forks are. With 500 packed data bytes and an unknown resource
        // fork the column shows 500.
        std::int64_t packed = -1;
        if (i.packedData >= 0 || i.packedResource >= 0)
            packed = std::max<std::int64_t>(i.packedData, 0) + std::max<std::int64_t>(i.packedResource, 0);
        const std::string kind = i.type || i.creator ? OSTypeText(i.type) + "/" + OSTypeText(i.creator) : "";
        std::fprintf(out, "  %-6s %12s %10s %12s  %-9s  %-19s  %-9s  %s%s\n", "file", num(i.size).c_str(),
                     num(i.resourceLength).c_str(), num(packed).c_str(), i.method.c_str(),
                     MacTimeText(i.modified).c_str(), kind.c_str(), path.c_str(),
                     i.expandedFurther ? "  (expanded below)" : "");
    }
    // Items marked as expanded further are counted too, so an inner archive and its contents both
    // add to the total.
    std::fprintf(out, "  %lld file%s, %lld folder%s, %s%lld bytes\n", static_cast<long long>(files),
                 files == 1 ? "" : "s", static_cast<long long>(folders), folders == 1 ? "" : "s",
                 allSizes ? "" : "at least ", static_cast<long long>(bytes));
}

// Goes by the outcome that main worked out; the items serve just for the count, which leaves
// folders out.
void PrintTestVerdict(std::FILE* out, const FileReport& r) {
    std::size_t files = 0;
    for (const ItemRecord& i : r.log.items) files += !i.folder;
    switch (r.outcome) {
    case Outcome::Ok:
        std::fprintf(out, "%s: ok (%s, %zu file%s)\n", r.file.c_str(), Chain(r.log.formats).c_str(), files,
                     files == 1 ? "" : "s");
        break;
    case Outcome::Problems:
        std::fprintf(out, "%s: damaged (%s)\n", r.file.c_str(), Chain(r.log.formats).c_str());
        break;
    case Outcome::Failed:
        std::fprintf(out, "%s: %s\n", r.file.c_str(),
                     r.log.handedOver ? "not tested (another program reads this kind of file)" : "failed");
        break;
    }
}

std::string JsonDocument(Command command, const std::vector<FileReport>& reports) {
    // Made as an array from the start, because a default json value is null and a run without
    // reports should print [].
    json files = json::array();
    bool ok = true;
    for (const FileReport& r : reports) {
        ok = ok && r.outcome == Outcome::Ok;
        json items = json::array();
        for (const ItemRecord& i : r.log.items) {
            // The library reads this list as an object because each entry is a pair that starts
            // with a string. An entry of another shape would turn the whole value into an array.
            json item = {
                {"path", RelativeItemPath(i.path, r.destination)},
                {"kind", i.folder ? "folder" : "file"},
                {"level", i.level},
            };
            // A folder carries path, kind and level alone; readers must not expect the other keys
            // there.
            if (!i.folder) {
                item["size"] = Number(i.size);
                item["dataLength"] = Number(i.dataLength);
                item["resourceLength"] = Number(i.resourceLength);
                item["packedDataLength"] = Number(i.packedData);
                item["packedResourceLength"] = Number(i.packedResource);
                item["method"] = i.method.empty() ? json(nullptr) : json(i.method);
                const std::string modified = MacTimeText(i.modified);
                item["modified"] = modified.empty() ? json(nullptr) : json(modified);
                // If either code is set, both are written; null stands for an item with neither.
                item["type"] = i.type || i.creator ? json(OSTypeText(i.type)) : json(nullptr);
                item["creator"] = i.type || i.creator ? json(OSTypeText(i.creator)) : json(nullptr);
                item["expandedFurther"] = i.expandedFurther;
            }
            items.push_back(std::move(item));
        }
        json messages = json::array();
        for (const MessageRecord& m : r.log.messages)
            messages.push_back({{"id", m.id}, {"text", m.text}, {"question", m.question}});
        json file = {
            {"file", r.file},
            {"formats", r.log.formats},
            {"result", OutcomeText(r.outcome)},
            {"items", std::move(items)},
            {"messages", std::move(messages)},
            {"handedOver", r.log.handedOver},
        };
        // Left out for list and test, which write nothing to a destination.
        if (command == Command::Expand) file["destination"] = r.destination;
        files.push_back(std::move(file));
    }
    const char* name = command == Command::List ? "list" : command == Command::Test ? "test" : "expand";
    // The ordered json type keeps the keys in the order written here. The value of ok is true only
    // if every report was Ok.
    const json doc = {{"program", "oxtavel-cli"}, {"version", OXTAVEL_VERSION}, {"command", name},
                      {"ok", ok}, {"files", std::move(files)}};
    // Names are UTF-8 by the time they are recorded; any byte that is not
    // is shown as U+FFFD rather than breaking the document.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace oxt::cli
