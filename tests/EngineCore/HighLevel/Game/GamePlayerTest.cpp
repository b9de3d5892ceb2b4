/*
 * Checks the state a player keeps for itself: its cameras and main object, sound settings,
 * diffusion list and environment variables. Objects come from the kernel's factory and are handed
 * to a player without any game, and the tests then read back values, reference counts and flags.
 * Much of it concerns what happens to input that is unsuitable, repeated or absent. The
 * environment test also compares allocated memory before and after the player's life.
 */
#include "EngineCore/HighLevel/Game/GamePlayer.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "GameTesting.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EngineCore;
using namespace GameTesting;

namespace {

class GamePlayerTest : public KernelTest {
protected:
    // The caller owns the returned reference. The tests hand it to a Ref, which takes it over
    // without adding one, so an object nobody else holds has a count of 1.
    Object* NewObject(uint32_t typeMask) {
        Object* object = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, ++m_nextID);
        object->AddAttributes(typeMask);
        return object;
    }

private:
    // Raised before use, so the first object gets id 101 and no two objects of a test share an id.
    uint32_t m_nextID = 100;
};

}  // namespace

TEST_F(GamePlayerTest, ANewPlayerHasItsDefaults) {
    Ref<GamePlayer> player(new GamePlayer);
    // The id of a player that has not been given one. Zero would not do, since it is a valid
    // player id.
    EXPECT_EQ(player->GetID(), 0xFFFFFFFFu);
    EXPECT_EQ(player->GetSceneID(), 0u);
    EXPECT_STREQ(player->GetEnvironmentName().GetBuffer(), "Default");
    EXPECT_EQ(player->GetSoundSourceRolloffFactor(), 1.0f);
    EXPECT_EQ(player->GetSoundSourceReferenceDistance(), 1.0f);
    EXPECT_EQ(player->GetEnvironmentVariableCount(), 0u);
    EXPECT_EQ(player->GetSoundDiffusionListUserCount(), 0u);
    ASSERT_NE(player->GetUserAI(), nullptr);
    // The link runs both ways: the player owns its AI and the AI points back to the player.
    EXPECT_EQ(player->GetUserAI()->GetLinkedUser(), player.get());
    EXPECT_NE(player->GetHUDTree(), nullptr);
    EXPECT_TRUE(player->IsActive());
}

TEST_F(GamePlayerTest, CamerasKeepOnlyCameraObjectsWithOneReferenceEach) {
    Ref<GamePlayer> player(new GamePlayer);
    Ref<Object> camera(NewObject(Object::kTypeCamera));
    Ref<Object> crate(NewObject(0));
    player->SetMainCamera(camera);
    player->SetMainCamera(camera);
    // One reference is the test's and one the player's. Setting the same camera twice adds none.
    EXPECT_EQ(camera->GetRefCount(), 2u);
    EXPECT_TRUE(camera->GetFlags() & Object::kFlagNotSavedWithScene);
    // No active camera was set, so the main camera is returned in its place.
    EXPECT_EQ(player->GetActiveCamera(), camera.get());
    player->SetActiveCamera(crate);
    // The crate has no camera attribute and does not become active, so the main camera is still
    // the answer.
    EXPECT_EQ(player->GetActiveCamera(), camera.get());
    // A non-camera here does not leave the old main camera in place: it clears it and gives up its
    // reference.
    player->SetMainCamera(crate);
    EXPECT_EQ(player->GetMainCamera(), nullptr);
    EXPECT_EQ(camera->GetRefCount(), 1u);
    // The main object, unlike the cameras, may be of any type.
    player->SetMainObject(crate);
    EXPECT_EQ(crate->GetRefCount(), 2u);
    EXPECT_TRUE(crate->GetFlags() & Object::kFlagNotSavedWithScene);

    player->SetSoundSourceReferenceDistance(-3.0f);
    player->SetSoundSourceRolloffFactor(std::nanf(""));
    // Negative and NaN input both end as zero, not as the default of 1.
    EXPECT_EQ(player->GetSoundSourceReferenceDistance(), 0.0f);
    EXPECT_EQ(player->GetSoundSourceRolloffFactor(), 0.0f);
}

TEST_F(GamePlayerTest, TheDiffusionListSetsItsFlagOnlyOnChanges) {
    Ref<GamePlayer> player(new GamePlayer);
    player->EmptySoundDiffusionList();
    player->RemoveUserFromSoundDiffusionList(3);
    EXPECT_FALSE(player->HasSoundDiffusionListBeenModified());
    EXPECT_TRUE(player->AddUserToSoundDiffusionList(3));
    EXPECT_TRUE(player->HasSoundDiffusionListBeenModified());
    player->SetSoundDiffusionListModified(false);
    // Adding a user already listed returns true but leaves the flag alone. The result says the
    // user is in the list, not that the list changed.
    EXPECT_TRUE(player->AddUserToSoundDiffusionList(3));
    EXPECT_FALSE(player->HasSoundDiffusionListBeenModified());
    player->AddUserToSoundDiffusionList(1);
    player->AddUserToSoundDiffusionList(2);
    player->RemoveUserFromSoundDiffusionList(1);
    ASSERT_EQ(player->GetSoundDiffusionListUserCount(), 2u);
    // Removal keeps the order of the rest: 3, 1, 2 without 1 becomes 3, 2.
    EXPECT_EQ(player->GetSoundDiffusionListUserIDAt(0), 3u);
    EXPECT_EQ(player->GetSoundDiffusionListUserIDAt(1), 2u);
}

TEST_F(GamePlayerTest, EnvironmentVariablesAreDeepCopiesWithTheirStatus) {
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        // The inner block ends the life of the player and the variables before the memory is
        // compared.
        Ref<GamePlayer> player(new GamePlayer);
        AIVariable text;
        text.SetStringValue(ConstString("hello"));
        text.SetCustomFlags(BitField16(2));
        AIVariable* slot = player->SetEnvironmentVariableValue(ConstString("greeting"), text);
        ASSERT_NE(slot, nullptr);
        // Changes the caller's variable after the call. The player's slot must keep "hello", which
        // it would not if they shared the string.
        text.SetStringValue(ConstString("changed"));
        EXPECT_STREQ(slot->GetStringValue().GetBuffer(), "hello");
        EXPECT_EQ(slot->GetCustomFlags().GetBits(), 2);

        player->SetEnvironmentVariableStatus(ConstString("greeting"), 3);
        EXPECT_EQ(player->GetEnvironmentVariable(ConstString("greeting"))->GetCustomFlags().GetBits(), 3);
        // Setting the status of an unknown name does not create a variable.
        player->SetEnvironmentVariableStatus(ConstString("missing"), 3);
        EXPECT_EQ(player->GetEnvironmentVariableCount(), 1u);

        // An object that no longer exists is stored as no object.
        AIVariable gone;
        gone.SetObjectIDs(0, 0x80000123u);
        AIVariable* object = player->SetEnvironmentVariableValue(ConstString("target"), gone);
        EXPECT_EQ(object->GetObjectID(), 0u);

        AIVariable* added = player->FindOrAddEnvironmentVariable(ConstString("new"));
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->GetType(), AIVariable::kTypeNil);
        EXPECT_EQ(player->GetEnvironmentVariableCount(), 3u);
        player->RemoveEnvironmentVariable(ConstString("new"));
        // An index past the end is ignored, so only "new" has gone and two variables remain.
        player->RemoveEnvironmentVariableAt(99);
        EXPECT_EQ(player->GetEnvironmentVariableCount(), 2u);
        player->ClearEnvironment();
        EXPECT_EQ(player->GetEnvironmentVariableCount(), 0u);
    }
    // Equal only if the copied strings, the table and the player itself have all been freed.
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}
