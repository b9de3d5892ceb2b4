// Object chunks: the bytes written, the older versions read, blocks kept byte for byte where the engine
// does not interpret them, groups stored with their children, and hostile chunks.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "ObjectTesting.h"

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// Tests of object chunks, mostly in two directions: an object built through the factory is saved
// and its bytes compared or loaded back, or bytes assembled by hand are loaded and the resulting
// object queried, sometimes after saving it again. The hand-made bytes follow one order: type
// mask, version, id, flags, distances, transform, model name, edition chunk, then one
// length-prefixed block per controller and attribute. Getting that order wrong shifts every later
// field, so the tests also check values that lie behind the part under test. Objects are reference
// counted, and each test releases what it created or loaded.
class ObjectChunkTest : public ObjectTest {};

TEST_F(ObjectChunkTest, ALightObjectIsWrittenFieldByField) {
    Object* object = Factory().CreateObject(Object::kTypeLight, 42);
    // The expected bytes hold 0x11, the visible bit 0x1 joined with 0x10, so a flag bit without a
    // named constant here must be stored too.
    object->SetFlags(Object::kFlagVisible | 0x10, true);
    object->GetTransform().translation = Vector3(1, 2, 3);
    auto* light = static_cast<ObjectLightAttributes*>(object->GetAttributes(Object::kTypeLight));
    light->kind = ObjectLightAttributes::kKindPoint;
    light->colour = GFXColor(0x11223344u);
    // Both flags are set so that the save has something to drop: the expected block keeps the
    // dynamic flag alone and no parameters follow it.
    light->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagHasParameters;
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); });
    object->Release();

    Bytes expected;
    expected.u32(Object::kTypeLight).u8(37).u8(0).u16(0).u32(42).u32(0x11);
    // The distances and the fade time were not touched above, so these four floats are the
    // defaults of a new object: activation 100, fade near 100, fade far 125, time 0.5.
    expected.f32(100).f32(100).f32(125).f32(0.5f).u32(0x1F0002);
    expected.f32(1).f32(2).f32(3).f32(0).f32(0).f32(0).f32(1).f32(1).f32(1).f32(1).f32(0).f32(0).f32(0);
    expected.str("").u32(0);  // no model, empty edition chunk
    // The light block: a dynamic light drops its parameters; the colour goes R, G, B, A.
    expected.chunk(Bytes().u32(1).u8(0x11).u8(0x22).u8(0x33).u8(0x44).u32(ObjectLightAttributes::kFlagDynamic));
    EXPECT_EQ(saved, expected.s);
}

TEST_F(ObjectChunkTest, ASavedTreeLoadsBackWithTheSameBlocksAndSettings) {
    Object* group = Factory().CreateObject(Object::kTypeGroup | Object::kTypeCamera, 1);
    auto* camera = static_cast<ObjectCameraAttributes*>(group->GetAttributes(Object::kTypeCamera));
    camera->fieldOfView = 0.7f;
    camera->distortionTiling = 3.0f;
    group->SetFadeDistances(10, 20);
    Object* kept = Factory().CreateObject(Object::kTypeOccluder, 2);
    static_cast<ObjectOccluderAttributes*>(kept->GetAttributes(Object::kTypeOccluder))
        ->AddTriangle(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0));
    Object* runtime = Factory().CreateObject(0, Object::kRuntimeIDBit | 3);
    Object* unsaved = Factory().CreateObject(0, 4);
    unsaved->SetFlags(Object::kFlagNotSavedWithScene, true);
    // Adding a child gives the group its own hold on it, so the reference from the factory is
    // released at once and the later release of the group frees the whole tree.
    for (Object* child : {kept, runtime, unsaved}) {
        group->AddChild(child);
        child->Release();
    }
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(group->Save(f)); });
    // The original tree is gone before loading, so what is checked below can come only from the
    // saved bytes.
    group->Release();

    Object* loaded = LoadObject(saved);
    EXPECT_EQ(loaded->GetTypeMask(), Object::kTypeGroup | Object::kTypeCamera);
    EXPECT_EQ(loaded->GetID(), 1u);
    EXPECT_EQ(loaded->GetFadeFarDistance(), 20.0f);
    auto* loadedCamera = static_cast<ObjectCameraAttributes*>(loaded->GetAttributes(Object::kTypeCamera));
    EXPECT_EQ(loadedCamera->fieldOfView, 0.7f);
    EXPECT_EQ(loadedCamera->distortionTiling, 3.0f);
    ASSERT_EQ(loaded->GetChildCount(), 1u);  // neither the run-time child nor the one flagged 0x4
    Object* child = loaded->GetChildAt(0);
    EXPECT_EQ(child->GetID(), 2u);
    EXPECT_EQ(child->GetParent(), loaded);
    EXPECT_EQ(static_cast<ObjectOccluderAttributes*>(child->GetAttributes(Object::kTypeOccluder))->GetTriangleCount(), 1u);
    // The stored transform bits 0x1 and 0x2 are cleared on reading; 0x2 is set again at the end.
    EXPECT_TRUE(loaded->GetTransform().flags & Transform::kDirty);
    EXPECT_FALSE(loaded->GetTransform().flags & Transform::kHasParent);
    loaded->Release();
}

TEST_F(ObjectChunkTest, OlderVersionsReadTheFieldsTheyCarry) {
    // One row gives the stored version, type and extra bytes, followed by the type mask and
    // distances the loaded object must report.
    struct Case {
        const char* name;
        uint8_t version;
        uint32_t storedType;
        // Holds what the version stores in the place of the distances. In the rows for versions 5,
        // 7 and 8 that is a string instead of floats, so those rows expect the default distances.
        Bytes distances;
        uint32_t type;
        float activation, fadeNear, fadeFar, fadeTime;
    };
    // The stored type 5 means a light in version 5 but the mask 0x5 in version 8. Distances a
    // version lacks take defaults, and far is derived from near when it is absent or smaller: 60
    // gives 60 + 5 = 65, and 140 with a stored far of 120 gives 145.
    const Case cases[] = {
        {"kind number 5 is a light", 5, 5, Bytes().str("old"), Object::kTypeLight, 100, 100, 125, 0.5f},
        {"kind number 1 is a camera", 7, 1, Bytes().str(""), Object::kTypeCamera, 100, 100, 125, 0.5f},
        {"version 8 keeps the mask", 8, 0x5, Bytes().str(""), 0x5, 100, 100, 125, 0.5f},
        {"version 21: activation only", 21, 0, Bytes().f32(40), 0, 40, 100, 125, 0.5f},
        {"version 23: far is near + 5", 23, 0, Bytes().f32(40).f32(60), 0, 40, 60, 65, 0.5f},
        {"version 30: near above far", 30, 0, Bytes().f32(40).f32(140).f32(120).f32(2), 0, 40, 140, 145, 2},
    };
    for (const Case& c : cases) {
        Bytes body = ObjectBody(c.version, c.storedType, 9, 0, c.distances);
        body.str("").u32(0);
        // One empty chunk is added for each type bit set in the expected mask, up to the light
        // bit. The mask after conversion counts here, not the stored number, because the reader
        // looks for one block per attribute it has created.
        for (uint32_t bit = 1; bit <= Object::kTypeLight; bit <<= 1)
            if (c.type & bit) body.chunk(Bytes());  // blocks that read what is there
        Object* object = LoadObject(body.s);
        EXPECT_EQ(object->GetTypeMask(), c.type) << c.name;
        EXPECT_EQ(object->GetActivationDistance(), c.activation) << c.name;
        EXPECT_EQ(object->GetFadeNearDistance(), c.fadeNear) << c.name;
        EXPECT_EQ(object->GetFadeFarDistance(), c.fadeFar) << c.name;
        EXPECT_EQ(object->GetFadeTime(), c.fadeTime) << c.name;
        // The translation lies behind the distances, so y is 2 only if the reader consumed exactly
        // the bytes this version stores before it.
        EXPECT_EQ(object->GetTransform().translation.y, 2.0f) << c.name;
        object->Release();
    }
}

TEST_F(ObjectChunkTest, TheTransformFlagsOfOldVersionsAreConverted) {
    Bytes body = ObjectBody(15, 0, 1, 0, Bytes().str(""));
    body.str("").u32(0);
    Object* object = LoadObject(body.s);
    EXPECT_EQ(object->GetTransform().flags & 0x1F0002u, 0x1F0002u);  // 0x80000 and 0x100000 follow 0x20000 and 0x40000
    object->Release();

    Bytes v19 = ObjectBody(19, 0, 1, 0, Bytes()).str("").u32(0);
    // Version 19 with transform flags 0x20000 only: 0x80000 joins it, 0x100000 goes.
    std::string bytes = v19.s;
    // The first 8 is the type mask (4), the version (1) and the padding (1 + 2); the second is the
    // id (4) and the object flags (4). The transform flags therefore start at byte 16.
    const size_t flagsAt = 8 + 8;  // header, id, flags (version 19 stores no distances)
    // The stored value is 0x120000. Bit 0x80000 has to be gained from 0x20000, and 0x100000 has to
    // be lost because 0x40000 is not set, which gives 0xA0000.
    const uint32_t stored = 0x20000 | 0x100000;
    std::memcpy(&bytes[flagsAt], &stored, 4);
    object = LoadObject(bytes);
    EXPECT_EQ(object->GetTransform().flags & 0x1F0000u, 0x20000u | 0x80000u);
    object->Release();
}

/// A version-37 object chunk up to its controller blocks, with the transform flags the object holds after a
/// load (0x2 set again), so that a save writes the same bytes.
Bytes CurrentBody(uint32_t typeMask, uint32_t flags) {
    Bytes b;
    // Fade near is 2 and fade far is 3, already in order. A near value above far would be
    // corrected on loading, and the saved bytes would then differ from these.
    b.u32(typeMask).u8(37).u8(0).u16(0).u32(5).u32(flags).f32(1).f32(2).f32(3).f32(4).u32(0x1F0002);
    b.f32(1).f32(2).f32(3).f32(0).f32(0).f32(0).f32(1).f32(1).f32(1).f32(1).f32(0).f32(0).f32(0);
    return b.str("").u32(0);
}

TEST_F(ObjectChunkTest, ControllerAndAttributeBlocksAreWrittenBackAsRead) {
    // Flag 0x100 in a row goes with this block, which then stands ahead of the attribute blocks.
    const Bytes nav;  // the navigation controller's block: an empty chunk
    // An sfx block without emitters or trails round-trips as it is.
    const Bytes sfx = Bytes().u8(0).u8(0);
    // One sensor entry: flags, id, collision mode, shape type, two vectors, radius.
    const Bytes sensor = Bytes().u32(1).u8(0).u8(3).u8(1).u8(2).f32(1).f32(1).f32(1).f32(2).f32(2).f32(2).f32(0.5f);
    const Bytes light = Bytes().u32(2).u8(1).u8(2).u8(3).u8(4).u32(0x4);
    struct Case {
        const char* name;
        uint32_t type, flags;
        // The order matters, since a block carries no type of its own in these bytes. The light
        // row with sfx therefore lists the light first, whatever its name says.
        std::vector<Bytes> blocks;  // controller blocks, then attribute blocks in type-bit order
        uint32_t sensorCount;
        // Compared only when the object has a light, just as the sensor count needs a sensor
        // block; the zeros in the other rows are fillers.
        uint32_t lightKind;
    };
    const Case cases[] = {
        {"sfx then sensor", Object::kTypeSfx | Object::kTypeSensor, 0x1, {sfx, sensor}, 1, 0},
        {"sfx then light", Object::kTypeSfx | Object::kTypeLight, 0x1, {light, sfx}, 0, 2},
        {"a navigation block", Object::kTypeLight, 0x1 | 0x100, {nav, light}, 0, 2},
        {"every kept kind", Object::kTypeSfx | Object::kTypeSensor, 0x100, {nav, sfx, sensor}, 1, 0},
        {"an empty kept block", Object::kTypeSfx | Object::kTypeSensor, 0x100, {Bytes(), sfx, sensor}, 1, 0},
    };
    for (const Case& c : cases) {
        Bytes stored = CurrentBody(c.type, c.flags);
        for (const Bytes& block : c.blocks) stored.chunk(block);
        Object* object = LoadObject(stored.s);
        EXPECT_EQ(object->GetTypeMask(), c.type) << c.name;
        EXPECT_EQ(object->GetFlags(), c.flags) << c.name;
        if (auto* sensors = static_cast<ObjectSensorAttributes*>(object->GetAttributes(Object::kTypeSensor))) {
            EXPECT_EQ(sensors->GetSensorCount(), c.sensorCount) << c.name;
        }
        if (auto* lamp = static_cast<ObjectLightAttributes*>(object->GetAttributes(Object::kTypeLight))) {
            EXPECT_EQ(lamp->kind, c.lightKind) << c.name;
        }
        EXPECT_EQ(SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); }), stored.s) << c.name;

        // A copy carries the blocks too.
        Object* copy = Factory().CreateObject(0, 5);
        copy->Copy(*object, false);
        // The transform flags are part of the compared bytes, so they are set equal by hand and
        // the comparison does not depend on how Copy treats them.
        copy->GetTransform().flags = object->GetTransform().flags;
        EXPECT_EQ(SaveBytes([&](File& f) { EXPECT_TRUE(copy->Save(f)); }), stored.s) << c.name;
        copy->Release();
        object->Release();
    }
    EXPECT_EQ(m_log.Count('E', 3, "Unable to create NAVController when loading object ''"), 0u);
}

TEST_F(ObjectChunkTest, AnAIControllerWithoutInstancesIsNotKept) {
    Object* object = Factory().CreateObject(0, 1);
    // The controller really exists before the save, so its absence after loading is due to it
    // having no instances.
    ASSERT_TRUE(object->CreateAIController());
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); });
    object->Release();
    Object* loaded = LoadObject(saved);
    EXPECT_FALSE(loaded->GetFlags() & Object::kFlagHasAIController);
    EXPECT_EQ(loaded->GetAIController(), nullptr);
    loaded->Release();
}

TEST_F(ObjectChunkTest, HostileChunksLoadNeutrally) {
    Bytes good = ObjectBody(37, Object::kTypeGroup | Object::kTypeOccluder, 1, 0, Bytes().f32(1).f32(2).f32(3).f32(4));
    good.str("").u32(0);
    Bytes hugeGroup = good;
    // The count 0x40000000 is 1073741824 children in a block of four bytes. Multiplied by 4 it
    // wraps to 0 in 32 bits, so a size check done that way would let it pass.
    hugeGroup.chunk(Bytes().u32(0x40000000)).chunk(Bytes().u32(0xFFFFFFFF));
    Bytes hugeOccluder = good;
    // The group block is valid with no children, so reading goes on to the occluder, whose count
    // of 268435456 triangles is followed by a single float.
    hugeOccluder.chunk(Bytes().u32(0)).chunk(Bytes().u32(0x10000000).f32(1));
    Bytes badChild = good;
    // Two children are announced, but the first gives a length of 0xFFFFFF with only four bytes
    // behind it in the block.
    badChild.chunk(Bytes().u32(2).u32(0xFFFFFF).u32(5)).chunk(Bytes().u32(0));
    // The model name claims 0x7FFFFFF0 characters and the data ends right there.
    Bytes hugeName = ObjectBody(37, 0, 1, 0, Bytes().f32(1).f32(2).f32(3).f32(4)).u32(0x7FFFFFF0);
    Bytes escapingModel = ObjectBody(37, 0, 1, 0, Bytes().f32(1).f32(2).f32(3).f32(4)).str("../../etc/passwd").u32(0);
    // Groups nested far deeper than any scene: each level a group with one child.
    std::string nested = ObjectBody(37, Object::kTypeGroup, 1, 0, Bytes().f32(1).f32(2).f32(3).f32(4)).str("").u32(0).s +
                         Bytes().u32(0).u32(0).s;
    // Builds from the inside out: each round wraps the previous bytes as the only child of a new
    // group, so the result is 201 groups deep.
    for (int i = 0; i < 200; ++i) {
        Bytes level = ObjectBody(37, Object::kTypeGroup, 1, 0, Bytes().f32(1).f32(2).f32(3).f32(4)).str("").u32(0);
        Bytes child;
        child.u32(1).chunk(Bytes().raw(nested));
        nested = level.chunk(child).s;
    }
    std::vector<std::string> inputs = {hugeGroup.s, hugeOccluder.s, badChild.s, hugeName.s, escapingModel.s, nested};
    // Cuts at 1 and 7 end inside the 8-byte header, while 20 and 60 end among the fields after it.
    for (size_t cut : {1u, 7u, 20u, 60u}) inputs.push_back(good.s.substr(0, cut));
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const auto noise = FileTesting::Pattern(200, seed);
        std::string bytes(noise.begin(), noise.end());
        // Byte 4 is the version, right after the four bytes of the type mask. With random bytes
        // there, many inputs could stop at the version and leave the rest unread.
        bytes[4] = 37;  // past the header into the body
        inputs.push_back(bytes);
    }
    for (const std::string& input : inputs) {
        Object* object = LoadObject(input);
        // Loading must give an object even for unusable input, and the release then shows that a
        // partly filled one can be destroyed.
        ASSERT_NE(object, nullptr);
        object->Release();
    }
    // At least one is asked for, not exactly one, because the noise inputs may log the same
    // messages.
    EXPECT_GE(m_log.Count('E', 3, "Group child count 1073741824 exceeds its block"), 1u);
    EXPECT_GE(m_log.Count('E', 3, "Occluder triangle count 268435456 exceeds its block"), 1u);
    EXPECT_GE(m_log.Count('E', 3, "Groups nested too deeply"), 1u);
}

}  // namespace
