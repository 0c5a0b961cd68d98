#include "engine/tracked_alloc.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "engine/messages.h"
#include "engine/state.h"

namespace oxt {

namespace {
auto& Table() { return Engine().trackTable; }

// The slot holding `block`, or -1. The walk stops once it has passed as many
// recorded blocks as are live, so a look-up in a sparse table stays short.
int FindSlot(const void* block) {
    auto& table = Table();
    if (!table || Engine().trackedCount <= 0) return -1;
    int passed = 0;
    for (int i = 1; i < EngineState::kTrackedSlots; ++i) {
        TrackedSlot& slot = (*table)[i];
        if (!slot.block) continue;
        if (slot.block == block) return i;
        if (++passed >= Engine().trackedCount) return -1;
    }
    return -1;
}
}  // namespace

void InitTracking() {
    auto& e = Engine();
    if (e.trackTable) return;
    e.trackTable = std::make_unique<std::array<TrackedSlot, EngineState::kTrackedSlots>>();
    // Slot 0 is the table's header; its block field holds nothing.
    e.trackedCount = 0;
}

void DisposeTracking() {
    auto& e = Engine();
    if (!e.trackTable) return;
    FreeAllTracked();
    e.trackTable.reset();
    e.tracking = 0;
}

void SetTracking(bool on) { Engine().tracking = on ? 1 : 0; }
bool TrackingOn() { return Engine().tracking == 1; }

void* TrackedAlloc(std::size_t size, std::uint16_t flags) {
    if (size == 0) size = 1;
    void* block = (flags & alloc::kZero) ? std::calloc(1, size) : std::malloc(size);
    if (!block) return nullptr;
    auto& e = Engine();
    if (e.tracking != 1) return block;
    if (!e.trackTable) InitTracking();
    for (int i = 1; i < EngineState::kTrackedSlots; ++i) {
        TrackedSlot& slot = (*e.trackTable)[i];
        if (slot.block) continue;
        slot = TrackedSlot{block, flags, e.tracking};
        if (++e.trackedCount > e.trackedHighWater) e.trackedHighWater = e.trackedCount;
        return block;
    }
    // A full table: the block could never be freed by a failure, so give it
    // back rather than leak it.
    std::free(block);
    DeveloperLog("Memory table full");
    return nullptr;
}

void TrackedFree(void* block, std::uint16_t flags) {
    if (!block) return;
    auto& e = Engine();
    // A recorded block leaves the table whenever it is freed, tracking on or
    // off; otherwise a later FreeAllTracked would free it a second time.
    int slot = FindSlot(block);
    if (slot > 0) {
        TrackedSlot& s = (*e.trackTable)[slot];
        if (s.flags & alloc::kHeap) std::free(block);
        s = TrackedSlot{};
        --e.trackedCount;
        return;
    }
    if (e.tracking == 1) {
        DeveloperLog("Memory block not found in table");
        return;
    }
    if (flags & alloc::kHeap) std::free(block);
}

void FreeAllTracked() {
    auto& e = Engine();
    if (!e.trackTable) return;
    for (int i = 1; i < EngineState::kTrackedSlots; ++i) {
        TrackedSlot& slot = (*e.trackTable)[i];
        if (!slot.block) continue;
        if (slot.flags & alloc::kHeap) std::free(slot.block);
        slot = TrackedSlot{};
        if (--e.trackedCount < 0) DeveloperLog("gMemTrackingCount has gone negative");
    }
}

std::size_t BlockSize(const void* block) {
    return block ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

std::int16_t TrackedCount() { return Engine().trackedCount; }
std::int16_t TrackedHighWater() { return Engine().trackedHighWater; }

}  // namespace oxt
