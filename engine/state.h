// The process-wide state of the engine, kept in one object so that every test
// can start from a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/job.h"
#include "engine/types.h"

namespace oxt {

class Host;
class OutputFile;
struct ExpansionContext;

// One slot of the allocation table.
struct TrackedSlot {
    void* block = nullptr;
    std::uint16_t flags = 0;
    std::int16_t tracking = 0;
};

struct EngineState {
    Host* host = nullptr;

    // The context of the running driver call, or null.
    ExpansionContext* context = nullptr;
    // Set after the user was asked for a destination; cleared when asked again.
    bool askForDestination = false;

    // Message state: 0 show every message, 1 show the next and then drop,
    // 2 drop silently.
    std::int16_t messageState = 0;
    std::array<std::string, 4> messageParams;

    // Per job, the number each taken path last got as its unique form
    // ("name.N.ext"), by the path as asked for: the next search for the same
    // name starts there instead of at 1. Only a hint; existence is checked.
    std::unordered_map<std::string, std::uint64_t> uniqueNumbers;

    // Expanding, testing or listing; and, when the front-end wants it, the
    // record of what the current input file gave. `level` counts the
    // archives decoded on the way to the items being written.
    JobMode mode = JobMode::Expand;
    JobLog* log = nullptr;
    int level = 0;

    // The output file a handler is writing, removed when the file fails.
    OutputFile* openOutput = nullptr;

    // Notices shown (or dropped by the one-message rule) and questions asked
    // since the state was made: a file whose expansion raised any is never
    // deleted as an original or an intermediate.
    int noticeCount = 0;

    // Tracked allocation: slot 0 is the table's header, 1..399 hold blocks.
    static constexpr int kTrackedSlots = 400;
    std::unique_ptr<std::array<TrackedSlot, kTrackedSlots>> trackTable;
    std::int16_t tracking = 0;
    std::int16_t trackedCount = 0;
    std::int16_t trackedHighWater = 0;

    // Files that expanded (or went to another program that ran) since the
    // state was made; front-ends tell a skipped file by it.
    int expandedCount = 0;

    // Position of the progress bar; the host shows it.
    bool progressOpen = false;
    std::int64_t progressPosition = 0;
    std::int64_t progressTotal = 0;
};

// The one engine state of the process.
EngineState& Engine();
// Puts a fresh state in place (tests, and the front-ends at start-up).
void ResetEngineState(Host* host);
// The host the engine talks to; the front-end must have installed one.
Host& CurrentHost();

}  // namespace oxt
