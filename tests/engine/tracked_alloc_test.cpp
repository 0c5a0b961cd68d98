/*
 * Checks the table in which the engine records heap blocks while tracking is on, so that a single
 * FreeAllTracked releases whatever a run left behind. Each test switches tracking on and off
 * itself and reads the effect from TrackedCount. The fixture resets the engine state before and
 * after, so no count or block carries over between tests. What happens to a block depends on
 * whether tracking is on when it is allocated and again when it is freed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/state.h"
#include "engine/tracked_alloc.h"
#include "tests/support/scripted_host.h"

namespace oxt {
namespace {

class Tracking : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineState(nullptr); }
    void TearDown() override { ResetEngineState(nullptr); }
};

TEST_F(Tracking, FailureFreesEveryRecordedBlock) {
    SetTracking(true);
    for (int i = 0; i < 3; ++i) ASSERT_NE(TrackedAlloc(100, alloc::kHeap), nullptr);
    EXPECT_EQ(TrackedCount(), 3);
    FreeAllTracked();
    EXPECT_EQ(TrackedCount(), 0);
    // The high-water mark is a peak: it stays at 3 although the table has just been emptied.
    EXPECT_EQ(TrackedHighWater(), 3);
    SetTracking(false);
}

TEST_F(Tracking, RaiiBufferAndFreeAllDoNotDoubleFree) {
    SetTracking(true);
    {
        TrackedBuffer a(64), b(64);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(TrackedCount(), 2);
        // An early reset gives up the slot of `b` at once; the slot of `a` goes at the closing
        // brace, taking the count from 2 to 1 to 0.
        b.reset();
        EXPECT_EQ(TrackedCount(), 1);
    }
    EXPECT_EQ(TrackedCount(), 0);
    FreeAllTracked();  // nothing left to free (a sanitizer build would see a double free)
    SetTracking(false);
}

TEST_F(Tracking, UnrecordedBlockFreedWhileTrackingStays) {
    void* outside = TrackedAlloc(32, alloc::kHeap);
    SetTracking(true);
    TrackedFree(outside, alloc::kHeap);  // not in the table: kept, diagnostic only
    EXPECT_EQ(TrackedCount(), 0);
    SetTracking(false);
    TrackedFree(outside, alloc::kHeap);  // now really freed (a leak check would tell)
}

TEST_F(Tracking, RecordedBlockFreedAfterTheRunLeavesTheTable) {
    SetTracking(true);
    void* block = TrackedAlloc(32, alloc::kHeap);
    SetTracking(false);
    TrackedFree(block, alloc::kHeap);
    EXPECT_EQ(TrackedCount(), 0);
    SetTracking(true);
    FreeAllTracked();  // must not free `block` a second time
    SetTracking(false);
}

TEST_F(Tracking, ZeroFillAndFullTable) {
    auto* z = static_cast<unsigned char*>(TrackedAlloc(4096, alloc::kHeap | alloc::kZero));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0);
    EXPECT_GE(BlockSize(z), 4096u);
    TrackedFree(z, alloc::kHeap);

    SetTracking(true);
    // One slot fewer than kTrackedSlots can be filled. The next request returns null instead of an
    // unrecorded block, and the count does not move.
    for (int i = 0; i < EngineState::kTrackedSlots - 1; ++i) ASSERT_NE(TrackedAlloc(8, alloc::kHeap), nullptr);
    EXPECT_EQ(TrackedAlloc(8, alloc::kHeap), nullptr);
    EXPECT_EQ(TrackedCount(), EngineState::kTrackedSlots - 1);
    FreeAllTracked();
    EXPECT_EQ(TrackedCount(), 0);
    SetTracking(false);
}

TEST_F(Tracking, DiagnosticsGoToTheDeveloperLogOnly) {
    // The diagnostic is written to stderr only when OXTAVEL_DEBUG asks.
    ::setenv("OXTAVEL_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    SetTracking(true);
    int local = 0;
    // A stack address can never be in the table, so with tracking on it is reported and not freed.
    // With tracking off the same call would hand it to the real free.
    TrackedFree(&local, alloc::kHeap);
    SetTracking(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory block not found in table"),
              std::string::npos);
    ::unsetenv("OXTAVEL_DEBUG");
    testing::internal::CaptureStderr();
    SetTracking(true);
    TrackedFree(&local, alloc::kHeap);
    SetTracking(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace oxt
