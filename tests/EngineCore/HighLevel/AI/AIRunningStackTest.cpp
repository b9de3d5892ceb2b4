/*
 * Fills the stack to its capacity, tries one push more, then empties it and pops once again,
 * checking top and depth along the way.
 */
#include "EngineCore/HighLevel/AI/AIRunningStack.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

TEST(AIRunningStack, HoldsSixteenRefusesTheSeventeenthAndEmptiesAgain) {
    // One slot more than fits, so the refused instance has an address of its own; the test only
    // compares these addresses.
    int slots[AIRunningStack::kCapacity + 1] = {};
    auto instance = [&](uint32_t i) { return reinterpret_cast<AIModelInstance*>(&slots[i]); };
    EXPECT_EQ(AIRunningStack::GetTop(), nullptr);
    EXPECT_EQ(AIRunningStack::GetDepth(), 0u);
    for (uint32_t i = 0; i < AIRunningStack::kCapacity; ++i) {
        ASSERT_TRUE(AIRunningStack::Push(instance(i)));
        EXPECT_EQ(AIRunningStack::GetTop(), instance(i));
    }
    EXPECT_FALSE(AIRunningStack::Push(instance(16)));
    EXPECT_EQ(AIRunningStack::GetDepth(), 16u);
    EXPECT_EQ(AIRunningStack::GetTop(), instance(15));
    // Counts from 16 down to 1 and uses i - 1, since an unsigned i >= 0 would never end.
    for (uint32_t i = AIRunningStack::kCapacity; i > 0; --i) {
        EXPECT_EQ(AIRunningStack::GetTop(), instance(i - 1));
        AIRunningStack::Pop();
    }
    EXPECT_EQ(AIRunningStack::GetTop(), nullptr);
    AIRunningStack::Pop();  // nothing to pop
    EXPECT_EQ(AIRunningStack::GetDepth(), 0u);
}

}  // namespace
