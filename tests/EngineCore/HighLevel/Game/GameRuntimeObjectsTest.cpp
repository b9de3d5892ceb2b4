#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "GameTesting.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace EngineCore;
using namespace GameTesting;

namespace {

const char* const kInUse = "Could not create a runtime object : ID already in use...";

class GameRuntimeObjectsTest : public KernelTest {
protected:
    Object* NewObject(uint32_t id, uint32_t typeMask = 0) {
        Object* object = Kernel::GetInstance()->GetObjectFactory()->CreateObjectFromModel(nullptr, id);
        object->AddAttributes(typeMask);
        return object;
    }
};

}  // namespace

TEST_F(GameRuntimeObjectsTest, IdsStartAt0x80000008AndExplicitIdsRaiseTheCounter) {
    TestSupport::LogCapture log;
    Ref<Game> game(new Game);
    struct Step {
        uint32_t asked;
        uint32_t expectedID;
        uint32_t counterAfter;
    };
    const Step steps[] = {
        {0x80000000u, 0x80000008u, 0x80000009u},  // automatic
        {0x80000000u, 0x80000009u, 0x8000000Au},
        {0x80000010u, 0x80000010u, 0x80000011u},  // explicit above: raises
        {0x80000002u, 0x80000002u, 0x80000011u},  // explicit below: stays
        {0x80000000u, 0x80000011u, 0x80000012u},
    };
    for (const Step& s : steps) {
        Object* object = game->CreateRuntimeObject(nullptr, s.asked);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetID(), s.expectedID);
        EXPECT_EQ(game->GetNextRuntimeObjectID(), s.counterAfter);
        EXPECT_EQ(game->FindObjectByID(s.expectedID, 0), object);
    }
    EXPECT_EQ(log.CountLevel('E'), 0u);

    EXPECT_EQ(game->CreateRuntimeObject(nullptr, 5), nullptr);
    EXPECT_EQ(log.Count('E', "Trying to create a runtime object without the ID runtime flag... ignored"), 1u);
    game->DestroyRuntimeObject(5, false);
    EXPECT_EQ(log.Count('E', "Trying to delete a non-runtime object... ignored"), 1u);

    // The same explicit id twice: the line comes twice and the first object stays.
    Object* first = game->FindObjectByID(0x80000010u, 0);
    EXPECT_EQ(game->CreateRuntimeObject(nullptr, 0x80000010u), nullptr);
    EXPECT_EQ(log.Count('E', kInUse), 2u);
    EXPECT_EQ(game->FindObjectByID(0x80000010u, 0), first);

    // A reset destroys them all and starts the numbering again.
    game->Reset();
    EXPECT_EQ(game->GetRuntimeObjectCount(), 0u);
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000008u);
}

TEST_F(GameRuntimeObjectsTest, AGroupNumbersItsDescendantsDepthFirst) {
    // A group with two children, each with one child, all with model ids.
    Object* root = NewObject(1, Object::kTypeGroup);
    for (uint32_t c = 0; c < 2; ++c) {
        Object* child = NewObject(10 + c, Object::kTypeGroup);
        Object* grandChild = NewObject(20 + c);
        child->AddChild(grandChild);
        grandChild->Release();
        root->AddChild(child);
        child->Release();
    }
    Ref<ObjectModel> model(new ObjectModel(ConstString("Squad")));
    model->SetDefaultObject(root);
    root->Release();

    Ref<Game> game(new Game);
    game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);  // takes A - 1
    Object* group = game->CreateRuntimeObject(model, Game::kRuntimeIDFlag);
    ASSERT_NE(group, nullptr);
    const uint32_t a = group->GetID();
    EXPECT_EQ(a, 0x80000009u);
    ASSERT_EQ(group->GetChildCount(), 2u);
    EXPECT_EQ(group->GetChildAt(0)->GetID(), a + 1);
    EXPECT_EQ(group->GetChildAt(0)->GetChildAt(0)->GetID(), a + 2);
    EXPECT_EQ(group->GetChildAt(1)->GetID(), a + 3);
    EXPECT_EQ(group->GetChildAt(1)->GetChildAt(0)->GetID(), a + 4);
    EXPECT_EQ(game->GetRuntimeObjectCount(), 6u);
    for (uint32_t id = a; id <= a + 4; ++id) EXPECT_NE(game->FindObjectByID(id, 0), nullptr);

    // Destroying the group destroys the whole tree.
    game->DestroyRuntimeObject(a, false);
    EXPECT_EQ(game->GetRuntimeObjectCount(), 1u);
}

TEST_F(GameRuntimeObjectsTest, DeferredDestructionMarksAndQueues) {
    Ref<Game> game(new Game);
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    object->SetState(Object::kStateActive, true);
    game->DestroyRuntimeObject(object->GetID(), true);
    game->DestroyRuntimeObject(object->GetID(), true);
    game->DestroyRuntimeObject(0x80000100u, true);  // not in the table: ignored
    EXPECT_TRUE(object->GetState() & Object::kStateDestructionQueued);
    EXPECT_EQ(game->GetRuntimeObjectsToDestroy().GetCount(), 2u);
    EXPECT_EQ(game->FindObjectByID(object->GetID(), 0), object);

    // Carried out from the end: the second queued id finds nothing.
    const uint32_t id = object->GetID();
    game->DestroyRuntimeObject(id, false);
    EXPECT_EQ(game->FindObjectByID(id, 0), nullptr);
    game->DestroyRuntimeObject(id, false);
}

TEST_F(GameRuntimeObjectsTest, FindingObjectsOfScenesNeedsALoadedListedScene) {
    Ref<Game> game(new Game);
    game->AddScene(ConstString("Level"), 0);
    const uint32_t sceneID = CRC32::Compute("Level");
    Scene* scene = game->GetSceneByID(sceneID);
    ASSERT_NE(scene, nullptr);
    Object* object = NewObject(77);
    scene->AddObject(object, false);  // keeps its stored id
    EXPECT_EQ(game->FindObjectByID(77, sceneID), nullptr);  // not loaded
    scene->SetLoaded(true);
    EXPECT_EQ(game->FindObjectByID(77, sceneID), object);
    EXPECT_EQ(game->FindObjectByID(77, 0), nullptr);  // scene objects are not runtime objects
    EXPECT_EQ(game->FindObjectByID(77, 12345), nullptr);
    object->Release();

    // A runtime object in a scene leaves the scene when it is destroyed.
    Object* runtime = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    scene->AddObject(runtime);
    EXPECT_EQ(game->FindObjectByID(runtime->GetID(), sceneID), runtime);
    game->DestroyRuntimeObject(runtime->GetID(), false);
    EXPECT_EQ(scene->GetObjectCount(), 1u);
}

TEST_F(GameRuntimeObjectsTest, ObjectValuesAreResolvedAgainWhenCopied) {
    Ref<Game> game(new Game);
    game->AddScene(ConstString("Level"), 0);
    Scene* scene = game->GetSceneByID(CRC32::Compute("Level"));
    scene->SetLoaded(true);
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    AIVariable value;
    value.SetObjectValue(object);
    EXPECT_EQ(value.GetObjectSceneID(), 0u);
    Kernel::GetInstance()->SetCurrentGame(game);
    EXPECT_EQ(value.GetObjectValue(), object);

    // Moved into a scene: the copy names the object with the scene it is in now.
    scene->AddObject(object);
    AIVariable copy;
    copy = value;
    EXPECT_EQ(copy.GetObjectSceneID(), scene->GetID());
    EXPECT_EQ(copy.GetObjectID(), object->GetID());
    EXPECT_EQ(copy.GetObjectValue(), object);

    // Gone: the copy names nothing.
    game->DestroyRuntimeObject(object->GetID(), false);
    AIVariable late;
    late = copy;
    EXPECT_EQ(late.GetObjectID(), 0u);
    EXPECT_EQ(late.GetObjectSceneID(), 0u);
    Kernel::GetInstance()->SetCurrentGame(nullptr);
}

// A game's reset destroys its runtime objects from the first on in one pass over them, as making them took one
// (each destruction removed the first entry and moved all the others: a hundred thousand objects that a game
// made took minutes to go); none is left, and the ids start again.
TEST_F(GameRuntimeObjectsTest, AResetDestroysEveryRuntimeObjectInOnePass) {
    using Clock = std::chrono::steady_clock;
    Ref<Game> game(new Game);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 100000; ++i) ASSERT_NE(game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag), nullptr);
    const double making = std::chrono::duration<double>(Clock::now() - start).count();
    const Clock::time_point made = Clock::now();
    EXPECT_TRUE(game->Reset());
    const double destroying = std::chrono::duration<double>(Clock::now() - made).count();
    EXPECT_EQ(game->GetRuntimeObjectCount(), 0u);
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000008u);
    EXPECT_LT(destroying, 20 * making + 1.0) << "making them took " << making << " s";
}

// The same when the objects are in a scene: each leaves the scene as it is destroyed, and the scene's tables
// drop them all together (each leaving moved the scene's tables after it, and from the oldest on that was
// every object each time: 200,000 took minutes). The scene and the game are left empty.
TEST_F(GameRuntimeObjectsTest, AResetDestroysEveryRuntimeObjectOfASceneInOnePass) {
    using Clock = std::chrono::steady_clock;
    Ref<Game> game(new Game);
    game->AddScene(ConstString("Crowd"), 0);
    Scene* scene = game->GetSceneByID(CRC32::Compute("Crowd"));
    ASSERT_NE(scene, nullptr);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 200000; ++i) {
        Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(scene->AddObject(object));
    }
    const double making = std::chrono::duration<double>(Clock::now() - start).count();
    const Clock::time_point made = Clock::now();
    EXPECT_TRUE(game->Reset());
    const double destroying = std::chrono::duration<double>(Clock::now() - made).count();
    EXPECT_EQ(game->GetRuntimeObjectCount(), 0u);
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_LT(destroying, 20 * making + 1.0) << "making them took " << making << " s";
}

// Chains of runtime objects in a scene, each object the parent of the one made before it (as object.setParent
// makes it), are brought up to date by the scene's refresh in one walk down each, and destroyed from the root,
// taken out of their scene, and destroyed from the leaf by a reset (which destroys from the oldest), without
// recursion. Before, each of these recursed once per level and overflowed the stack (SIGSEGV), and the refresh
// walked up the chain from every object of it.
TEST_F(GameRuntimeObjectsTest, DeepChainsAreRefreshedAndDestroyedWithoutRecursion) {
    constexpr uint32_t kDepth = 40000;
    Ref<Game> game(new Game);
    game->AddScene(ConstString("Chain"), 0);
    Scene* scene = game->GetSceneByID(CRC32::Compute("Chain"));
    ASSERT_NE(scene, nullptr);
    struct Chain {
        Object* leaf = nullptr;
        Object* root = nullptr;
    } chains[3];
    for (Chain& chain : chains) {
        for (uint32_t i = 0; i < kDepth; ++i) {
            Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
            ASSERT_NE(object, nullptr);
            ASSERT_TRUE(scene->AddObject(object));
            object->GetTransform().SetTranslation(Vector3(1, 0, 0), kParentSpace);
            if (chain.root) {
                object->AddAttributes(Object::kTypeGroup);
                ASSERT_TRUE(object->GetGroupAttributes()->AddChild(chain.root, false));
            } else {
                chain.leaf = object;
            }
            chain.root = object;
        }
    }
    scene->RefreshAllObjects();
    for (const Chain& chain : chains) {
        EXPECT_TRUE(chain.leaf->GetTransform().IsUpToDate());
        EXPECT_EQ(chain.leaf->GetBoundingSphere().centre, Vector3(kDepth, 0, 0));
    }
    game->DestroyRuntimeObject(chains[0].root->GetID(), false);
    EXPECT_EQ(game->GetRuntimeObjectCount(), 2 * kDepth);
    EXPECT_EQ(scene->GetObjectCount(), 2 * kDepth);
    EXPECT_TRUE(scene->RemoveObject(chains[1].root));
    EXPECT_EQ(scene->GetObjectCount(), kDepth);
    EXPECT_EQ(game->GetRuntimeObjectCount(), 2 * kDepth);
    EXPECT_TRUE(game->Reset());
    EXPECT_EQ(game->GetRuntimeObjectCount(), 0u);
    EXPECT_EQ(scene->GetObjectCount(), 0u);
}
