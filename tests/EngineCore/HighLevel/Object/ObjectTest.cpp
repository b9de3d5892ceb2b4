// Objects: the pooled factory, links and reference counts, visibility, bounds and the distance fade.

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "ObjectTesting.h"

#include <cmath>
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
