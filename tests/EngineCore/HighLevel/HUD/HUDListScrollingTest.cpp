// Smooth scrolling of a list on a fake clock: each step moves the shown position by min(dt, 0.1) x 5 of
// the way to the target, dt being the time since the last step, and a list already where it should be
// takes no step and leaves its timer running.

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

constexpr uint64_t kMillisecond = 1000000;  // fake clock ticks (nanoseconds)

class HUDListScrolling : public ::testing::Test {
protected:
    void SetUp() override {
        m_list.SetType(HUDElement::kTypeList);
        for (int i = 0; i < 16; ++i) m_list.ListAddItem("row", nullptr);  // 16 rows of 1/8: M = 0.5
        m_list.ListEnableSmoothScrolling(true);
    }
    void Step(uint64_t milliseconds) {
        m_clock.AdvanceTicks(milliseconds * kMillisecond);
        m_list.ListUpdateSmoothScrolling();
    }

    // The clock is made before the list, whose timer starts at its construction.
    TestSupport::FakeClock m_clock;
    HUDElement m_list;
};

}  // namespace

TEST_F(HUDListScrolling, EachStepMovesAFifthOfTheWayPerTenthOfASecond) {
    m_list.ListSetVerticalScrollPos(0.5f);
    EXPECT_FLOAT_EQ(m_list.ListVerticalScrollTarget, 0.5f);
    EXPECT_EQ(m_list.ListGetVerticalScrollPos(), 0.0f);  // shown only as the steps move it
    const struct {
        uint64_t milliseconds;
        float shown;
    } steps[] = {
        {20, 0.05f},               // 0 + 0.02 x 5 x 0.5
        {3000, 0.275f},            // a long pause counts as 0.1 s: half the way
        {10, 0.275f + 0.05f * 0.225f},  // the timer restarted at the step before
        {0, 0.275f + 0.05f * 0.225f},   // no time, no move
    };
    for (const auto& s : steps) {
        Step(s.milliseconds);
        EXPECT_NEAR(m_list.ListGetVerticalScrollPos(), s.shown, 1e-6f) << "after " << s.milliseconds << " ms";
    }
    // Scrolling one row down moves the target at once and the shown position by steps.
    m_list.ListSetVerticalScrollPos(0.0f);
    m_list.ListScrollDownOneItem();
    EXPECT_FLOAT_EQ(m_list.ListVerticalScrollTarget, 0.0625f);
    const float shown = m_list.ListGetVerticalScrollPos();
    Step(100);
    EXPECT_NEAR(m_list.ListGetVerticalScrollPos(), shown + 0.5f * (0.0625f - shown), 1e-6f);
}

TEST_F(HUDListScrolling, AListWhereItShouldBeTakesNoStepAndKeepsItsTimerRunning) {
    // Without smooth scrolling both positions move together: the step has nothing to do.
    m_list.ListEnableSmoothScrolling(false);
    m_list.ListSetVerticalScrollPos(0.25f);
    Step(40);
    EXPECT_FLOAT_EQ(m_list.ListGetVerticalScrollPos(), 0.25f);
    // The timer was neither read nor restarted: the next step counts the 40 ms as well.
    m_list.ListEnableSmoothScrolling(true);
    m_list.ListSetVerticalScrollPos(0.5f);
    Step(0);
    EXPECT_NEAR(m_list.ListGetVerticalScrollPos(), 0.25f + 0.2f * 0.25f, 1e-6f);
}
