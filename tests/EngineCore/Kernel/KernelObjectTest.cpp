/*
 * Checks what the kernel singleton answers outside Init, how its stack of packs behaves and how it
 * holds the current game. The tests share that one instance, so those that call Init also call
 * Shutdown before they end. The factories exist only between these two calls, while the pack stack
 * and the client type are used here without Init.
 */
#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace EngineCore;

TEST(KernelObject, OutsideInitTheFactoriesAreNull) {
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_FALSE(kernel->IsInitialized());
    EXPECT_EQ(kernel->GetMode(), 1u);
    EXPECT_EQ(kernel->GetHeaderKind(), 3u);
    EXPECT_EQ(kernel->GetObjectFactory(), nullptr);
    EXPECT_EQ(kernel->GetSceneFactory(), nullptr);
    EXPECT_EQ(kernel->GetCurrentGame(), nullptr);
    EXPECT_EQ(kernel->GetRenderScene(), nullptr);
    kernel->Init(1);
    EXPECT_NE(kernel->GetObjectFactory(), nullptr);
    EXPECT_NE(kernel->GetSceneFactory(), nullptr);
    kernel->Shutdown();
    EXPECT_EQ(kernel->GetObjectFactory(), nullptr);
    EXPECT_EQ(kernel->GetSceneFactory(), nullptr);
}

TEST(KernelObject, ThePackStackNamesTheInnermostFolder) {
    Kernel* kernel = Kernel::GetInstance();
    TestSupport::LogCapture log;
    EXPECT_TRUE(kernel->GetCurrentPack().IsEmpty());
    // Popping an empty stack is allowed: it changes nothing and logs nothing.
    kernel->PopPack();
    EXPECT_TRUE(log.Lines().empty());

    kernel->PushPack(ConstString("Models/"));
    kernel->PushPack(String());
    EXPECT_TRUE(kernel->GetCurrentPack().IsEmpty());
    kernel->PopPack();
    EXPECT_STREQ(kernel->GetCurrentPack().GetBuffer(), "Models/");
    kernel->PopPack();
    EXPECT_TRUE(kernel->GetCurrentPack().IsEmpty());
    // Two pushes and three pops give only two lines, since the pack with the empty name is pushed
    // and popped silently.
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Count('M', "Push pack : Models/"), 1u);
    EXPECT_EQ(log.Count('M', "Pop pack : Models/"), 1u);
    EXPECT_EQ(log.Lines()[0].category, 1);
}

TEST(KernelObject, TheCurrentGameHoldsOneReference) {
    Kernel* kernel = Kernel::GetInstance();
    kernel->Init(1);
    Game* game = new Game;
    kernel->SetCurrentGame(game);
    EXPECT_EQ(game->GetRefCount(), 2u);
    kernel->SetCurrentGame(game);  // the new reference is taken before the old one goes
    EXPECT_EQ(game->GetRefCount(), 2u);
    // The test's reference goes, so the kernel's is the only one left and the pointer stays valid
    // until Shutdown.
    game->Release();
    EXPECT_EQ(kernel->GetCurrentGame(), game);
    EXPECT_EQ(game->GetRefCount(), 1u);
    // Shutdown drops it, which destroys the game.
    kernel->Shutdown();
    EXPECT_EQ(kernel->GetCurrentGame(), nullptr);

    kernel->SetClientType(Kernel::kClientTypeEmbedded);
    EXPECT_EQ(kernel->GetClientType(), Kernel::kClientTypeEmbedded);
    // Put back because the setting lives in the shared instance and would carry over into later
    // tests.
    kernel->SetClientType(Kernel::kClientTypeStandalone);
}
