// What oxtavel-cli tells of each file it listed, tested or expanded: the
// table of a listing, the one-line verdict of a test, and the JSON document
// of --json (its schema is docs/oxtavel-cli.schema.json).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/job.h"

namespace oxt::cli {

enum class Command { Expand, List, Test };

// The outcome of one input file.
enum class Outcome {
    Ok,        // done without any notice or question
    Problems,  // done, but a notice or question came (damage, say)
    Failed,    // not expanded, listed or tested: refused, unrecognised, broken
};

struct FileReport {
    std::string file;         // as named on the command line
    std::string destination;  // the folder the items went into (expanding only)
    JobLog log;
    Outcome outcome = Outcome::Ok;
};

// An item's path as shown: relative to the destination it went into.
std::string RelativeItemPath(const std::string& path, const std::string& destination);

// "1995-03-01T12:00:00" for a local Macintosh time; empty for 0.
std::string MacTimeText(MacTime t);

void PrintListing(std::FILE* out, const FileReport& report);
void PrintTestVerdict(std::FILE* out, const FileReport& report);
// The whole run as one JSON document, with a final newline.
std::string JsonDocument(Command command, const std::vector<FileReport>& reports);

}  // namespace oxt::cli
