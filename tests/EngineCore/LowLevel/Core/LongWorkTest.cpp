#include "EngineCore/LowLevel/Core/LongWork.h"

#include <gtest/gtest.h>

#include "support/FakeClock.h"

using namespace EngineCore;

namespace {

uint32_t s_looks = 0;

bool CountLook(void*) {
    ++s_looks;
    return true;
}

}  // namespace

// A look comes every kStepsBetweenLooks steps, and sooner when the steps are slow: a slow or busy machine, or a
// sanitizer build, meets the stop as often as a fast one. Here each step takes 20 ms of the test's clock: the
// clock, read every kStepsBetweenClockReads steps, finds the time between two looks passed at each reading.
// Before, the looks came after a count of steps alone: none in these steps, which took 40 s.
TEST(LongWork, SlowStepsLookByTheTimeTheyTake) {
    const struct {
        const char* name;
        uint64_t nanosecondsPerStep;
        int32_t steps;
        uint32_t looks;
    } cases[] = {
        {"slow steps", 20'000'000, 2 * LongWork::kStepsBetweenClockReads, 2},
        {"fast steps", 0, 3 * LongWork::kStepsBetweenLooks, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::FakeClock clock;
        s_looks = 0;
        LongWork::Turns turns(CountLook, nullptr);
        for (int32_t i = 0; i < c.steps; ++i) {
            clock.AdvanceNanoseconds(c.nanosecondsPerStep);
            EXPECT_TRUE(LongWork::Step());
        }
        EXPECT_EQ(s_looks, c.looks);
    }
}
