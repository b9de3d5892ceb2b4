/*
 * Checks a registry that hands out numeric tokens for objects and turns a token back into a
 * pointer. The caller holds the token variable: Acquire fills it when it is 0 and keeps it
 * otherwise, Resolve needs both the number and the matching kind, and Release sets it back to 0.
 * Both tests use the same static registry, so each has to release what it acquires; the second
 * starts by asserting that no token is live.
 */
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

using namespace EngineCore;

TEST(ObjectToken, TokensResolveToTheirObjectOfTheirKindUntilReleased) {
    int a = 0, b = 0;
    uint32_t tokenA = 0, tokenB = 0;
    // The count covers the whole process, so the test compares with this starting value and does
    // not assume 0.
    const uint32_t live = ObjectToken::GetLiveCount();
    EXPECT_EQ(ObjectToken::Acquire(tokenA, ObjectToken::kKindObject, nullptr), 0u);
    const uint32_t first = ObjectToken::Acquire(tokenA, ObjectToken::kKindObject, &a);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(ObjectToken::Acquire(tokenA, ObjectToken::kKindObject, &a), first);  // kept
    ObjectToken::Acquire(tokenB, ObjectToken::kKindHUDComponent, &b);
    // The kinds share one rising sequence: the later token is larger although its kind differs.
    EXPECT_GT(tokenB, tokenA);
    EXPECT_EQ(ObjectToken::GetLiveCount(), live + 2);

    EXPECT_EQ(ObjectToken::Resolve(tokenA, ObjectToken::kKindObject), &a);
    EXPECT_EQ(ObjectToken::Resolve(tokenA, ObjectToken::kKindHUDComponent), nullptr);
    EXPECT_EQ(ObjectToken::Resolve(tokenB, ObjectToken::kKindHUDComponent), &b);
    EXPECT_EQ(ObjectToken::Resolve(0, ObjectToken::kKindObject), nullptr);

    ObjectToken::Release(tokenA);
    EXPECT_EQ(tokenA, 0u);
    EXPECT_EQ(ObjectToken::Resolve(first, ObjectToken::kKindObject), nullptr);
    // A new token for the same object is a new number: tokens are never reused.
    EXPECT_GT(ObjectToken::Acquire(tokenA, ObjectToken::kKindObject, &a), tokenB);
    ObjectToken::Release(tokenA);
    ObjectToken::Release(tokenB);
    // tokenB is already 0 here, so this second release must not lower the live count again.
    ObjectToken::Release(tokenB);
    EXPECT_EQ(ObjectToken::GetLiveCount(), live);
}

TEST(ObjectToken, ShutdownFreesTheEmptyRegistryAndKeepsOneThatStillHoldsTokens) {
    ASSERT_EQ(ObjectToken::GetLiveCount(), 0u);
    EXPECT_TRUE(ObjectToken::Shutdown());
    // Measured after Shutdown has freed the storage, so each later successful Shutdown must return
    // to exactly this figure.
    const uint32_t before = Memory::GetAllocatedBytes();
    int a = 0;
    uint32_t token = 0;
    const uint32_t first = ObjectToken::Acquire(token, ObjectToken::kKindObject, &a);
    ASSERT_NE(first, 0u);
    EXPECT_GT(Memory::GetAllocatedBytes(), before);
    // A live token keeps the registry whole.
    EXPECT_FALSE(ObjectToken::Shutdown());
    EXPECT_EQ(ObjectToken::Resolve(first, ObjectToken::kKindObject), &a);
    ObjectToken::Release(token);
    EXPECT_TRUE(ObjectToken::Shutdown());
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    // Without storage nothing resolves and a late release is harmless.
    uint32_t stale = first;
    ObjectToken::Release(stale);
    EXPECT_EQ(ObjectToken::Resolve(first, ObjectToken::kKindObject), nullptr);
    EXPECT_EQ(ObjectToken::GetLiveCount(), 0u);
    // The next token makes the registry again and is still a new number.
    EXPECT_GT(ObjectToken::Acquire(token, ObjectToken::kKindObject, &a), first);
    EXPECT_EQ(ObjectToken::Resolve(token, ObjectToken::kKindObject), &a);
    ObjectToken::Release(token);
    EXPECT_TRUE(ObjectToken::Shutdown());
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}
