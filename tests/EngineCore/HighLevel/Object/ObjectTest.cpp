// Objects: the pooled factory, links and reference counts, visibility, bounds and the distance fade.

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "ObjectTesting.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

class ObjectBasicsTest : public ObjectTest {};

TEST_F(ObjectBasicsTest, APoolNodeComesBackFreshAndTheHeapTakesOverPastThePool) {
    Object* first = Factory().CreateObject(Object::kTypeLight, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Factory().IsPoolObject(first));
    first->SetFlags(Object::kFlagVisible, true);
    first->SetState(Object::kStateActive, false);
    first->Release();
    Object* again = Factory().CreateObject(0, 0);
    EXPECT_EQ(again, first);  // the most recently freed node first, freshly constructed
    EXPECT_EQ(again->GetRefCount(), 1u);
    EXPECT_EQ(again->GetID(), 0u);
    EXPECT_EQ(again->GetTypeMask(), 0u);
    EXPECT_EQ(again->GetFlags(), 0u);
    EXPECT_TRUE(again->IsActive());
    again->Release();

    std::vector<Object*> objects;
    for (uint32_t i = 0; i < ObjectFactory::kPoolCapacity + 1; ++i) objects.push_back(Factory().CreateObject(0, i + 1));
    EXPECT_EQ(Factory().GetUsedCount(), ObjectFactory::kPoolCapacity);
    EXPECT_FALSE(Factory().IsPoolObject(objects.back()));
    for (Object* o : objects) o->Release();
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

TEST_F(ObjectBasicsTest, GroupChildrenAreNumberedDepthFirst) {
    Object* root = Factory().CreateObject(Object::kTypeGroup, 0);
    for (int c = 0; c < 2; ++c) {
        Object* child = Factory().CreateObject(Object::kTypeGroup, 0);
        Object* grandChild = Factory().CreateObject(0, 0);
        EXPECT_TRUE(child->AddChild(grandChild));
        grandChild->Release();
        EXPECT_TRUE(root->AddChild(child));
        child->Release();
    }
    EXPECT_EQ(ObjectFactory::RecursivelyAssignID(root, 10), 15u);
    EXPECT_EQ(root->GetID(), 10u);
    EXPECT_EQ(root->GetChildAt(0)->GetID(), 11u);
    EXPECT_EQ(root->GetChildAt(0)->GetChildAt(0)->GetID(), 12u);
    EXPECT_EQ(root->GetChildAt(1)->GetID(), 13u);
    EXPECT_EQ(root->GetChildAt(1)->GetChildAt(0)->GetID(), 14u);
    root->Release();  // the whole tree goes: the teardown counts the objects
}

TEST_F(ObjectBasicsTest, AttachingRefusesLoopsAndDetachingTheLastHolderDestroys) {
    Object* group = Factory().CreateObject(Object::kTypeGroup, 1);
    Object* inner = Factory().CreateObject(Object::kTypeGroup, 2);
    ObjectGroupAttributes* groupBlock = group->GetGroupAttributes();
    EXPECT_TRUE(groupBlock->AddChild(inner, false));
    EXPECT_EQ(inner->GetRefCount(), 2u);
    EXPECT_TRUE(groupBlock->AddChild(inner, false));  // already there: nothing changes
    EXPECT_EQ(groupBlock->GetChildCount(), 1u);
    EXPECT_EQ(inner->GetRefCount(), 2u);
    EXPECT_FALSE(inner->GetGroupAttributes()->AddChild(group, false));  // an ancestor
    EXPECT_FALSE(groupBlock->AddChild(group, false));                   // itself
    EXPECT_EQ(group->GetParent(), nullptr);
    // A child that took another object's pose (a copy takes its transform's link too) still has its parent.
    Object* apart = Factory().CreateObject(Object::kTypeGroup, 3);
    EXPECT_TRUE(inner->Copy(*apart, false));
    EXPECT_EQ(inner->GetParent(), group);
    EXPECT_FALSE(inner->GetGroupAttributes()->AddChild(group, false));  // still an ancestor
    EXPECT_EQ(group->GetParent(), nullptr);
    apart->Release();

    const uint32_t live = ObjectFactory::GetLiveObjectCount();
    inner->Release();  // only the attachment holds it now
    EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live);
    EXPECT_TRUE(groupBlock->RemoveChild(inner, true));
    EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live - 1);
    EXPECT_EQ(groupBlock->GetChildCount(), 0u);
    group->Release();
}

// A child that detaches itself (not through the group) leaves the group's list as well: the list holds no
// reference, and the child it would keep is freed (under AddressSanitizer the pool's free objects are
// poisoned, so the group's destruction reading it shows).
TEST_F(ObjectBasicsTest, AChildThatDetachesItselfLeavesItsParentsGroup) {
    Object* group = Factory().CreateObject(Object::kTypeGroup, 1);
    Object* child = Factory().CreateObject(0, 2);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false));
    const uint32_t live = ObjectFactory::GetLiveObjectCount();
    child->SetParent(nullptr, false);
    EXPECT_EQ(group->GetGroupAttributes()->GetChildCount(), 0u);
    child->Release();
    EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live - 1);
    group->Release();
}

// Children leave a group from the first (as a reset destroys them, from the oldest) without moving the others
// each time: the group lists those left in their order whatever leaves, from the first, the middle or the
// last, and takes new ones after them.
TEST_F(ObjectBasicsTest, ChildrenLeavingAGroupKeepTheOthersInTheirOrder) {
    Object* group = Factory().CreateObject(Object::kTypeGroup, 1);
    ObjectGroupAttributes* block = group->GetGroupAttributes();
    std::vector<Object*> children, left;
    for (uint32_t i = 0; i < 40; ++i) {
        children.push_back(Factory().CreateObject(0, 2 + i));
        ASSERT_TRUE(block->AddChild(children.back(), false));
    }
    auto listed = [block] {
        std::vector<Object*> out;
        for (uint32_t i = 0; i < block->GetChildCount(); ++i) out.push_back(block->GetChildAt(i));
        return out;
    };
    // The first ten one after another, then one from the middle and the last, then one detaching itself.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(block->RemoveChild(children[i], false));
    EXPECT_TRUE(block->RemoveChild(children[20], false));
    EXPECT_TRUE(block->RemoveChild(children[39], false));
    children[10]->SetParent(nullptr, false);
    EXPECT_FALSE(block->RemoveChild(children[0], false));
    for (uint32_t i = 11; i < 39; ++i)
        if (i != 20) left.push_back(children[i]);
    EXPECT_EQ(listed(), left);
    Object* late = Factory().CreateObject(0, 100);
    ASSERT_TRUE(block->AddChild(late, false));
    left.push_back(late);
    EXPECT_EQ(listed(), left);
    // Every one left, from the first.
    for (Object* child : left) EXPECT_TRUE(block->RemoveChild(child, false));
    EXPECT_EQ(block->GetChildCount(), 0u);
    BoundingBox box;
    EXPECT_FALSE(block->ComputeBoundingBox(box));
    for (Object* child : children) child->Release();
    late->Release();
    group->Release();
}

TEST_F(ObjectBasicsTest, VisibilityAndReflectionsFollowAttachedParents) {
    Object* top = Factory().CreateObject(Object::kTypeGroup, 1);
    Object* middle = Factory().CreateObject(Object::kTypeGroup, 2);
    Object* leaf = Factory().CreateObject(0, 3);
    top->AddChild(middle);
    middle->AddChild(leaf);
    leaf->SetFlags(Object::kFlagVisible, true);
    middle->SetFlags(Object::kFlagVisible, true);
    EXPECT_FALSE(leaf->IsVisible());  // the top is hidden
    top->SetFlags(Object::kFlagVisible | Object::kFlagHiddenFromRefractions, true);
    EXPECT_TRUE(leaf->IsVisible());
    EXPECT_TRUE(leaf->IsReflectable());
    EXPECT_FALSE(leaf->IsRefractable());
    middle->Release();
    leaf->Release();
    top->Release();
}

// What an object of a chain shows (visible, reflected, refracted, faded out, which parent fades it) is kept
// from its parents' and follows every change above it: a flag set or cleared on a parent, a parent detached
// and attached again elsewhere, a fade that goes out and comes back. Each row gives, after its change, what
// each object of the chain shows (one letter an object: v visible, - hidden; r reflected, - not; f faded out
// along its parents, - not) and, for each, the index of the object whose distance fade it shows (-1: none).
TEST_F(ObjectBasicsTest, WhatAnObjectOfAChainShowsFollowsEveryChangeOfItsParents) {
    constexpr int kCount = 12;
    std::vector<Object*> chain;
    for (int i = 0; i < kCount; ++i) {
        chain.push_back(Factory().CreateObject(Object::kTypeGroup, static_cast<uint32_t>(i + 1)));
        chain.back()->SetFlags(Object::kFlagVisible, true);
        if (i > 0) {
            EXPECT_TRUE(chain[i - 1]->AddChild(chain[i]));
        }
    }
    Object* elsewhere = Factory().CreateObject(Object::kTypeGroup, 100);
    elsewhere->SetFlags(Object::kFlagVisible, true);
    const struct {
        const char* name;
        std::function<void()> change;
        const char* visible;
        const char* reflected;
        const char* fadedOut;
        std::vector<int> fader;
    } rows[] = {
        {"made", [] {}, "vvvvvvvvvvvv", "rrrrrrrrrrrr", "------------", std::vector<int>(kCount, -1)},
        {"the fourth hidden", [&] { chain[3]->SetFlags(Object::kFlagVisible, false); }, "vvv---------",
         "rrrrrrrrrrrr", "------------", std::vector<int>(kCount, -1)},
        {"the sixth kept from reflections", [&] { chain[5]->SetFlags(Object::kFlagHiddenFromReflections, true); },
         "vvv---------", "rrrrr-------", "------------", std::vector<int>(kCount, -1)},
        {"the third fades with distance, faded out",
         [&] {
             chain[2]->SetFlags(Object::kFlagDistanceClipping, true);
             chain[2]->SetFadeTime(0.0f);
             chain[2]->UpdateDistanceFade(1000.0f, 0.1f);
         },
         "vvv---------", "rrrrr-------", "--ffffffffff", {-1, -1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"the ninth fades with distance too, faded in",
         [&] {
             chain[8]->SetFlags(Object::kFlagDistanceClipping, true);
             chain[8]->SetFadeTime(0.0f);
             chain[8]->UpdateDistanceFade(1.0f, 0.1f);
         },
         "vvv---------", "rrrrr-------", "--ffffffffff", {-1, -1, 2, 2, 2, 2, 2, 2, 8, 8, 8, 8}},
        {"the third faded in again", [&] { chain[2]->UpdateDistanceFade(1.0f, 0.1f); }, "vvv---------",
         "rrrrr-------", "------------", {-1, -1, 2, 2, 2, 2, 2, 2, 8, 8, 8, 8}},
        {"the eighth moved under another group",
         [&] { EXPECT_TRUE(elsewhere->AddChild(chain[7])); },
         "vvv----vvvvv", "rrrrr--rrrrr", "------------", {-1, -1, 2, 2, 2, 2, 2, -1, 8, 8, 8, 8}},
        {"the fourth shown again", [&] { chain[3]->SetFlags(Object::kFlagVisible, true); }, "vvvvvvvvvvvv",
         "rrrrr--rrrrr", "------------", {-1, -1, 2, 2, 2, 2, 2, -1, 8, 8, 8, 8}},
        {"the other group hidden and faded out",
         [&] {
             elsewhere->SetFlags(Object::kFlagVisible, false);
             elsewhere->SetFlags(Object::kFlagDistanceClipping, true);
             elsewhere->SetFadeTime(0.0f);
             elsewhere->UpdateDistanceFade(1000.0f, 0.1f);
         },
         "vvvvvvv-----", "rrrrr--rrrrr", "-------fffff", {-1, -1, 2, 2, 2, 2, 2, 12, 8, 8, 8, 8}},
        {"the eighth back under the seventh", [&] { EXPECT_TRUE(chain[6]->AddChild(chain[7])); }, "vvvvvvvvvvvv",
         "rrrrr-------", "------------", {-1, -1, 2, 2, 2, 2, 2, 2, 8, 8, 8, 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        // Asked from the leaf up and again: the second time from what was kept.
        for (int pass = 0; pass < 2; ++pass) {
            std::string visible(kCount, '?'), reflected(kCount, '?'), fadedOut(kCount, '?');
            std::vector<int> fader(kCount, -2);
            for (int i = kCount; i-- > 0;) {
                visible[i] = chain[i]->IsVisible() ? 'v' : '-';
                reflected[i] = chain[i]->IsReflectable() ? 'r' : '-';
                fadedOut[i] = chain[i]->IsFadedOutAlongItsParents() ? 'f' : '-';
                const Object* f = chain[i]->GetDistanceFader();
                fader[i] = !f ? -1 : f == elsewhere ? kCount : static_cast<int>(std::find(chain.begin(), chain.end(), f) - chain.begin());
            }
            EXPECT_EQ(visible, row.visible);
            EXPECT_EQ(reflected, row.reflected);
            EXPECT_EQ(fadedOut, row.fadedOut);
            EXPECT_EQ(fader, row.fader);
        }
    }
    for (Object* o : chain) o->Release();
    elsewhere->Release();
}

TEST_F(ObjectBasicsTest, BoundsComeFromTheBlocksOrAUnitBoxAroundTheObject) {
    Object* bare = Factory().CreateObject(Object::kTypeCamera, 1);
    bare->GetTransform().SetTranslation(Vector3(1, 2, 3), kParentSpace);
    bare->Update(false);
    EXPECT_FLOAT_EQ(bare->GetBoundingBox().min.x, 0.5f);
    EXPECT_FLOAT_EQ(bare->GetBoundingBox().max.z, 3.5f);
    EXPECT_NEAR(bare->GetBoundingSphere().radius, std::sqrt(3.0f) / 2, 1e-6);
    bare->Release();

    // An occluder box (-1,-1,-1)-(1,1,1) and a point light reaching (0,0,0)-(3,0.5,0.5) around (1.5,0,0)...
    Object* both = Factory().CreateObject(Object::kTypeLight | Object::kTypeOccluder, 2);
    auto* occluder = static_cast<ObjectOccluderAttributes*>(both->GetAttributes(Object::kTypeOccluder));
    occluder->AddTriangle(Vector3(-1, -1, -1), Vector3(1, 1, 1), Vector3(0, 0, 0));
    occluder->UpdateLocalBox();
    auto* light = static_cast<ObjectLightAttributes*>(both->GetAttributes(Object::kTypeLight));
    light->kind = ObjectLightAttributes::kKindPoint;
    light->range = 1.5f;
    both->GetTransform().SetTranslation(Vector3(1.5f, 0, 0), kParentSpace);
    both->Update(true);
    // ...seen from the translated object: the occluder moves with it.
    const BoundingBox& box = both->GetBoundingBox();
    EXPECT_FLOAT_EQ(box.min.x, 0.0f);
    EXPECT_FLOAT_EQ(box.min.y, -1.5f);
    EXPECT_FLOAT_EQ(box.max.x, 3.0f);
    EXPECT_FLOAT_EQ(box.max.y, 1.5f);
    EXPECT_FLOAT_EQ(both->GetBoundingSphere().centre.x, 1.5f);
    // A directional light has no box and does not pull the box to the origin.
    light->kind = ObjectLightAttributes::kKindDirectional;
    both->Update(true);
    EXPECT_FLOAT_EQ(both->GetBoundingBox().min.x, 0.5f);
    EXPECT_FLOAT_EQ(both->GetBoundingBox().max.x, 2.5f);
    both->Release();
}

TEST_F(ObjectBasicsTest, ALightsRangeGrowsWithTheScalesOfItsAttachedParents) {
    Object* parent = Factory().CreateObject(Object::kTypeGroup, 1);
    Object* lamp = Factory().CreateObject(Object::kTypeLight, 2);
    parent->GetTransform().scale = Vector3(3, 3, 3);
    lamp->GetTransform().scale = Vector3(2, 2, 2);
    parent->AddChild(lamp);
    EXPECT_FLOAT_EQ(static_cast<ObjectLightAttributes*>(lamp->GetAttributes(Object::kTypeLight))->GetGlobalRange(), 6.0f);
    lamp->Release();
    parent->Release();
}

TEST_F(ObjectBasicsTest, AParentsMoveRecomputesItsChildren) {
    Object* parent = Factory().CreateObject(Object::kTypeGroup, 1);
    Object* child = Factory().CreateObject(0, 2);
    parent->AddChild(child);
    parent->Update(true);
    EXPECT_FALSE(child->Update(false));
    parent->GetTransform().SetTranslation(Vector3(10, 0, 0), kParentSpace);
    EXPECT_TRUE(child->Update(false));  // its own dirty bit is clear, its parent's is not
    EXPECT_FLOAT_EQ(child->GetBoundingBox().min.x, 9.5f);
    child->Release();
    parent->Release();
}

TEST_F(ObjectBasicsTest, TheDistanceFadeRunsItsTimerBothWays) {
    Object* object = Factory().CreateObject(0, 1);
    object->SetFlags(Object::kFlagDistanceClipping, true);
    struct Step {
        float distance;
        float factor;
    };
    // Near 100, far 125, fade time 0.5, frames of 0.1 s.
    const Step steps[] = {
        {110, 0.0f},                                                    // in the band at t = 0: unchanged
        {50, 0.2f}, {50, 0.4f}, {50, 0.6f}, {50, 0.8f}, {50, 1.0f}, {50, 1.0f},  // fading in
        {200, 0.8f}, {200, 0.6f},                                       // fading out from the full state
        {110, 0.4f},                                                    // in the band: the fade goes on
        {50, 0.2f},                                                     // reversed: restarts at t = dt
    };
    for (const Step& s : steps) {
        object->UpdateDistanceFade(s.distance, 0.1f);
        EXPECT_NEAR(object->GetFadeFactor(), s.factor, 1e-5) << "distance " << s.distance;
    }
    object->SetFadeTime(0.0f);
    object->UpdateDistanceFade(110, 0.1f);
    EXPECT_NEAR(object->GetFadeFactor(), 0.2f, 1e-5);
    object->UpdateDistanceFade(130, 0.1f);
    EXPECT_EQ(object->GetFadeFactor(), 0.0f);
    object->Release();
}

TEST_F(ObjectBasicsTest, ASceneAndAModelLinkHoldTheirReferences) {
    ObjectModel* model = new ObjectModel(ConstString("Crate"));
    ASSERT_TRUE(model->CreateDefaultObject(Object::kTypeLight));
    EXPECT_EQ(model->GetRefCount(), 1u);  // the default object's link holds none
    Object* copy = Factory().CreateObjectFromModel(model, 5);
    EXPECT_EQ(copy->GetModel(), model);
    EXPECT_EQ(model->GetRefCount(), 2u);
    EXPECT_TRUE(copy->IsKindOf(Object::kTypeLight));

    Scene* scene = new Scene();
    EXPECT_TRUE(scene->AddObject(copy));
    EXPECT_EQ(copy->GetRefCount(), 2u);
    EXPECT_EQ(copy->GetScene(), scene);
    copy->Release();
    const uint32_t live = ObjectFactory::GetLiveObjectCount();
    scene->RemoveObject(copy);  // the scene's reference was the last one
    EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), live - 1);
    EXPECT_EQ(model->GetRefCount(), 1u);
    scene->Release();
    model->Release();
}

}  // namespace
