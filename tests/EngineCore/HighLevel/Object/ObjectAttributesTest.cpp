// The attribute kinds of their own: sensors, reflectors, cameras, colliders, and the editor's data.

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ObjectTesting.h"

#include <cmath>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// Each test builds an object with the attribute kinds it needs, fetches a kind's block through
// Block and checks it either after direct calls or after a trip through bytes. The byte tests
// write a body by hand for a given version, load it with LoadObject and compare the fields, or
// save the object and look at the result. Blocks are reached through their object, so they are
// read before the object is released.
class ObjectAttributesTest : public ObjectTest {
protected:
    // The cast is not checked at run time, so T and bit have to name the same kind; a wrong pair
    // compiles and reads the block as another type.
    template <typename T> static T* Block(Object* object, uint32_t bit) {
        return static_cast<T*>(object->GetAttributes(bit));
    }
};

// Four floats that the bodies in these tests carry from version 26 on; older versions are built
// without them, or everything after them would be read 16 bytes off.
Bytes Distances() { return Bytes().f32(1).f32(2).f32(3).f32(4); }

TEST_F(ObjectAttributesTest, NewSensorsAreActiveUnitSpheresAndTheBoundsFollowTheScale) {
    Object* object = Factory().CreateObject(Object::kTypeSensor, 1);
    auto* sensors = Block<ObjectSensorAttributes>(object, Object::kTypeSensor);
    // Starts at a value AddSensor would not return for a first entry, so the 0 below shows that
    // the call wrote it.
    uint32_t index = 99;
    ASSERT_TRUE(sensors->AddSensor(index));
    EXPECT_EQ(index, 0u);
    const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(0);
    EXPECT_EQ(s.flags, ObjectSensorAttributes::kFlagActive);
    EXPECT_EQ(s.collisionMode, 2);
    EXPECT_EQ(s.shapeType, ObjectSensorAttributes::kShapeTypeSphere);
    EXPECT_EQ(s.radius, 1.0f);

    // The transform fields are written directly, and the sphere setter that follows brings the
    // bounds up to date. The local centre (1, 1, 1) is scaled to (1, 2, 3) and moved to (11, 2,
    // 3); with the global radius of 1 the bounds start at x = 11 - 1 = 10 and end at z = 3 + 1 =
    // 4.
    object->GetTransform().scale = Vector3(1, 2, 3);
    object->GetTransform().translation = Vector3(10, 0, 0);
    sensors->SetSensorSphereAt(0, Vector3(1, 1, 1), 0.5f);
    Vector3 centre;
    float radius = 0;
    sensors->GetSensorGlobalSphereAt(0, centre, radius);
    EXPECT_FLOAT_EQ(radius, 1.0f);  // twice the radius: the mean scale is 2
    EXPECT_FLOAT_EQ(centre.x, 11.0f);
    EXPECT_FLOAT_EQ(centre.y, 2.0f);
    EXPECT_FLOAT_EQ(centre.z, 3.0f);
    EXPECT_FLOAT_EQ(object->GetBoundingBox().min.x, 10.0f);  // refreshed by the setter
    EXPECT_FLOAT_EQ(object->GetBoundingBox().max.z, 4.0f);

    // A box entry widens the bounds; an entry of another shape type does not.
    ASSERT_TRUE(sensors->AddSensor(index));
    // The box reaches 1 each way before scaling, so it covers x from 9 to 11 and z from -3 to 3.
    // The bounds are the union with the first sphere, whose x still ends at 12.
    sensors->SetSensorShapeTypeAt(1, ObjectSensorAttributes::kShapeTypeBox);
    sensors->SetSensorBoxAt(1, Vector3(-1, -1, -1), Vector3(1, 1, 1));
    EXPECT_FLOAT_EQ(object->GetBoundingBox().min.x, 9.0f);
    EXPECT_FLOAT_EQ(object->GetBoundingBox().min.z, -3.0f);
    ASSERT_TRUE(sensors->AddSensor(index));
    // Shape type 7 is neither sphere nor box. Counted as a sphere, this entry would be centred at
    // x = 110 and push the maximum far beyond the 12 expected below.
    sensors->SetSensorShapeTypeAt(2, 7);
    sensors->SetSensorSphereAt(2, Vector3(100, 0, 0), 1);
    EXPECT_FLOAT_EQ(object->GetBoundingBox().max.x, 12.0f);

    // The three entries have the indices 0 to 2, so 3 is the first index past the end; the call
    // must leave the count alone.
    sensors->RemoveSensorAt(3);  // nothing to remove
    EXPECT_EQ(sensors->GetSensorCount(), 3u);
    sensors->RemoveAllSensors();
    EXPECT_EQ(sensors->GetSensorCount(), 0u);
    object->Release();
}

// The number of strings after each entry depends on the version: two in 12, one in 13 and 15, none
// in 16 and 37. The checks look at the second entry because reading too few or too many names for
// the first would shift its bytes and spoil the id 8 and the radius 0.25.
TEST_F(ObjectAttributesTest, SensorBlocksCarryLegacyNamesByVersionAndLoadActive) {
    struct Case {
        uint8_t version;
        int names;
    };
    for (const Case c : {Case{12, 2}, Case{13, 1}, Case{15, 1}, Case{16, 0}, Case{37, 0}}) {
        Bytes entries;
        entries.u32(2);
        for (uint8_t id : {7, 8}) {
            entries.u8(0).u8(id).u8(1).u8(2).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(0.25f);
            for (int n = 0; n < c.names; ++n) entries.str("name");
        }
        // The tail of the body depends on the version as well: an extra empty string up to 16, and
        // the four distances from 26 on, for which the body is built again.
        Bytes body = ObjectBody(c.version, Object::kTypeSensor, 1, 0, c.version <= 16 ? Bytes().str("") : Bytes());
        if (c.version >= 26) body = ObjectBody(c.version, Object::kTypeSensor, 1, 0, Distances());
        // The zero word stands where the editor's chunk goes and means an empty one; the attribute
        // chunk comes after it.
        body.str("").u32(0).chunk(entries);
        Object* object = LoadObject(body.s);
        auto* sensors = Block<ObjectSensorAttributes>(object, Object::kTypeSensor);
        ASSERT_EQ(sensors->GetSensorCount(), 2u) << int(c.version);
        EXPECT_EQ(sensors->GetSensorAt(1).id, 8) << int(c.version);
        EXPECT_EQ(sensors->GetSensorAt(1).flags, ObjectSensorAttributes::kFlagActive);
        EXPECT_EQ(sensors->GetSensorAt(1).collisionMode, 1);
        EXPECT_EQ(sensors->GetSensorAt(1).radius, 0.25f) << int(c.version);
        object->Release();
    }
}

TEST_F(ObjectAttributesTest, AReflectorMirrorsAlongItsNegativeZAxis) {
    Object* object = Factory().CreateObject(Object::kTypeReflector, 1);
    auto* reflector = Block<ObjectReflectorAttributes>(object, Object::kTypeReflector);
    object->GetTransform().scale = Vector3(2, 3, 1);
    object->GetTransform().translation = Vector3(0, 0, 5);
    // The transform was changed through its fields and no setter of the block runs here, so this
    // update has to refresh the bounds before they are read.
    object->Update(true);
    EXPECT_FLOAT_EQ(object->GetBoundingBox().min.x, -4.0f);
    EXPECT_FLOAT_EQ(object->GetBoundingBox().max.y, 9.0f);
    EXPECT_FLOAT_EQ(object->GetBoundingBox().min.z, 5.0f);
    // The normal points along -z and the plane passes through the object's position: at z = 5, -1
    // * 5 + 5 gives 0.
    const Plane plane = reflector->ComputeReflectionPlane();
    EXPECT_NEAR(plane.c, -1.0f, 1e-5);
    EXPECT_NEAR(plane.d, 5.0f, 1e-5);
    object->Release();
}

// The version 27 block holds no colour, so the refraction fog colour must stay at the value a new
// block has, while 300 is expected in both view distances.
TEST_F(ObjectAttributesTest, OldReflectorBlocksKeepTheirDefaults) {
    Bytes block;
    block.f32(300).str("");  // version 27: reflection distance and one map name only
    Bytes body = ObjectBody(27, Object::kTypeReflector, 1, 0, Distances());
    body.str("").u32(0).chunk(block);
    Object* object = LoadObject(body.s);
    auto* reflector = Block<ObjectReflectorAttributes>(object, Object::kTypeReflector);
    EXPECT_EQ(reflector->reflectionViewDistance, 300.0f);
    EXPECT_EQ(reflector->refractionViewDistance, 300.0f);
    EXPECT_EQ(reflector->refractionFogColour.Value, 0x000000FFu);
    object->Release();

    // A saved reflector round-trips every field; a copy keeps its own pass flags and fog levels.
    Object* source = Factory().CreateObject(Object::kTypeReflector, 2);
    auto* settings = Block<ObjectReflectorAttributes>(source, Object::kTypeReflector);
    settings->refractionFogColour = GFXColor(0x12345678u);
    settings->passFlags = 3;
    settings->refractionFogLevel = 4;
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(source->Save(f)); });
    Object* loaded = LoadObject(saved);
    auto* back = Block<ObjectReflectorAttributes>(loaded, Object::kTypeReflector);
    EXPECT_EQ(back->refractionFogColour.Value, 0x12345678u);
    EXPECT_EQ(back->passFlags, 3u);
    EXPECT_EQ(back->refractionFogLevel, 4.0f);
    // Saving and copying differ: the file brings back all three fields set above, but the copy
    // takes only the colour and has 0 for the pass flags and the fog level. Code that needs those
    // two on a copy must set them itself.
    Object* copy = Factory().CreateObjectCopy(source, 3);
    auto* copied = Block<ObjectReflectorAttributes>(copy, Object::kTypeReflector);
    EXPECT_EQ(copied->refractionFogColour.Value, 0x12345678u);
    EXPECT_EQ(copied->passFlags, 0u);
    EXPECT_EQ(copied->refractionFogLevel, 0.0f);
    for (Object* o : {source, loaded, copy}) o->Release();
}

TEST_F(ObjectAttributesTest, CameraBlocksReadTheFieldsTheirVersionCarries) {
    // One full block, cut to the length each version stores: nothing for 18, the first three
    // floats (12 bytes) for 26, the map name's four bytes as well for 35, and all of it for 36.
    // Fields past the cut keep their defaults, so the tiling is 1 until version 36 reads the last
    // float, 0.8.
    const Bytes full = Bytes().f32(0.5f).f32(1).f32(50).str("").f32(0.1f).f32(0.2f).f32(0.3f).f32(0.4f).f32(0.5f).f32(
        0.6f).f32(0.7f).f32(0.8f);
    struct Case {
        uint8_t version;
        size_t bytes;
        float fov, tiling;
    };
    for (const Case c : {Case{18, 0, 0.38397244f, 1.0f}, Case{26, 12, 0.5f, 1.0f}, Case{35, 16, 0.5f, 1.0f},
                         Case{36, full.s.size(), 0.5f, 0.8f}}) {
        Bytes body = ObjectBody(c.version, Object::kTypeCamera, 1, 0, c.version >= 26 ? Distances() : Bytes());
        body.str("").u32(0).chunk(Bytes().raw(full.s.substr(0, c.bytes)));
        Object* object = LoadObject(body.s);
        auto* camera = Block<ObjectCameraAttributes>(object, Object::kTypeCamera);
        EXPECT_FLOAT_EQ(camera->fieldOfView, c.fov) << int(c.version);
        EXPECT_FLOAT_EQ(camera->distortionTiling, c.tiling) << int(c.version);
        object->Release();
    }
    // A render map that does not exist: logged, and loading goes on.
    Bytes body = ObjectBody(37, Object::kTypeCamera, 1, 0, Distances());
    body.str("").u32(0).chunk(Bytes().f32(0.5f).f32(1).f32(50).str("nowhere"));
    LoadObject(body.s)->Release();
    EXPECT_EQ(m_log.Count('E', 3, "Could not load render map : 'nowhere'"), 1u);
}

TEST_F(ObjectAttributesTest, CameraAndReflectorRenderMapsAreFoundSavedCopiedAndListed) {
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    GFXRenderMap* maps[3] = {};
    const char* names[3] = {"mirror", "water", "glass"};
    for (int i = 0; i < 3; ++i) {
        maps[i] = static_cast<GFXRenderMap*>(resources->CreateNamedResource(Resource::kRenderMap, String(names[i]), true));
        ASSERT_NE(maps[i], nullptr);
    }
    const uint32_t type = Object::kTypeCamera | Object::kTypeReflector;
    // With both type bits set the body needs one chunk for each kind, camera first and reflector
    // second. Swapped, each block would read the other's bytes.
    Bytes body = ObjectBody(37, type, 1, 0, Distances()).str("").u32(0);
    body.chunk(Bytes().f32(0.5f).f32(1).f32(50).str("mirror").f32(0).f32(0).f32(0).f32(1).f32(0).f32(0.01f).f32(0.15f).f32(1));
    body.chunk(Bytes().f32(10).f32(20).u32(0).u32(0).u32(0).u32(0).f32(0).f32(0).str("water").str("glass").u32(0).f32(0).f32(0));
    Object* loaded = LoadObject(body.s);
    auto* camera = Block<ObjectCameraAttributes>(loaded, Object::kTypeCamera);
    auto* reflector = Block<ObjectReflectorAttributes>(loaded, Object::kTypeReflector);
    EXPECT_EQ(camera->GetRenderMap(), maps[0]);
    EXPECT_EQ(reflector->GetReflectionRenderMap(), maps[1]);
    EXPECT_EQ(reflector->GetRefractionRenderMap(), maps[2]);
    for (GFXRenderMap* map : maps) EXPECT_EQ(map->GetRefCount(), 2u);  // the creation's and the block's

    // Saving writes the names back.
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(loaded->Save(f)); });
    // The name is searched for in the form Bytes writes strings, so the match covers the stored
    // string and not just its letters.
    for (const char* name : names) EXPECT_NE(saved.find(Bytes().str(name).s), std::string::npos) << name;

    // A copy holds the same maps; the search lists each once, camera first; other kinds list none.
    Object* copy = Factory().CreateObject(type, 2);
    copy->Copy(*loaded, false);
    EXPECT_EQ(Block<ObjectCameraAttributes>(copy, Object::kTypeCamera)->GetRenderMap(), maps[0]);
    EXPECT_EQ(Block<ObjectReflectorAttributes>(copy, Object::kTypeReflector)->GetRefractionRenderMap(), maps[2]);
    Array<ResourceRef, 0> references;
    EXPECT_TRUE(copy->SearchReferencedResources(Resource::kAnyType, references, false, true));
    // The result tells whether the search added something. The list already holds the same three
    // maps from the copy, so this call returns false and the count stays at 3.
    EXPECT_TRUE(loaded->SearchReferencedResources(Resource::kRenderMap, references, false, true) == false);
    ASSERT_EQ(references.GetCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(references[i].GetType(), Resource::kRenderMap);
        EXPECT_STREQ(references[i].GetName().GetBuffer(), names[i]);
    }
    Array<ResourceRef, 0> textures;
    EXPECT_FALSE(copy->SearchReferencedResources(Resource::kTexture, textures, false, true));
    EXPECT_FALSE(copy->SearchReferencedResources(Resource::kAnyType, textures, true, true));  // none modified
    references.RemoveAll(true);
    textures.RemoveAll(true);

    // An empty name leaves a held map as it is; the setters replace it; the blocks give their references back.
    File file;
    // The block is loaded again on its own from a chunk with an empty name. Loading therefore
    // cannot clear a held map; that takes a setter, as with the null given to the reflector below.
    OpenBytes(file, Bytes().chunk(Bytes().f32(0.5f).f32(1).f32(50).str("")).s);
    camera->Load(file, 37);
    EXPECT_EQ(camera->GetRenderMap(), maps[0]);
    // The first map drops from 3 references to 2. The second had 3, from its creation and the two
    // reflectors; the camera makes it 4, and clearing the loaded reflector's map brings it back to
    // 3.
    camera->SetRenderMap(maps[1]);
    reflector->SetReflectionRenderMap(nullptr);
    EXPECT_EQ(maps[0]->GetRefCount(), 2u);  // the copy's
    EXPECT_EQ(maps[1]->GetRefCount(), 3u);
    loaded->Release();
    copy->Release();
    for (GFXRenderMap* map : maps) {
        EXPECT_EQ(map->GetRefCount(), 1u);
        map->Release();
    }
}

// The view matrix undoes the object's transform, so a position of z = 10 appears as -10. The -1 in
// element 11 makes w equal to -z, which puts points at negative z in front of the camera.
TEST_F(ObjectAttributesTest, ACameraLooksDownItsNegativeZAxisFromItsPosition) {
    Object* object = Factory().CreateObject(Object::kTypeCamera, 1);
    auto* camera = Block<ObjectCameraAttributes>(object, Object::kTypeCamera);
    object->GetTransform().translation = Vector3(0, 0, 10);
    object->Update(true);
    camera->ComputeProjectionMatrix(1.5f, 0.0f);
    EXPECT_FLOAT_EQ(camera->viewMatrix.m[14], -10.0f);
    EXPECT_FLOAT_EQ(camera->projectionMatrix.m[11], -1.0f);
    // The field of view goes into the tangent undivided, so it is a half angle in radians:
    // 0.38397244 is 22 degrees and the factor about 0.808.
    EXPECT_NEAR(camera->projectionWidthFactor, 2 * std::tan(0.38397244f), 1e-6);
    // A quarter-turned viewport inverts the aspect ratio before building the projection.
    const float upright = camera->projectionMatrix.m[0];
    // Changing the aspect from 1.5 to 1 / 1.5 divides the horizontal scale by 1.5 twice, 2.25 in
    // all. The quarter turn can move that scale from element 0 to element 1 and change its sign,
    // so the check adds both magnitudes.
    camera->ComputeProjectionMatrix(1.5f, 90.0f);
    EXPECT_NEAR(std::fabs(camera->projectionMatrix.m[1]) + std::fabs(camera->projectionMatrix.m[0]),
                upright / 1.5f / 1.5f, 1e-4);
    object->Release();
}

// The second 5 is ignored, leaving 5 and 6, and removing 5 moves 6 to index 0. The remaining key
// is not written: the file ends in the zero length of an empty chunk, so keys have to be added
// again after a load.
TEST_F(ObjectAttributesTest, ColliderKeysAreUniqueAndStoredAsAnEmptyChunk) {
    Object* object = Factory().CreateObject(Object::kTypeCollider, 1);
    auto* collider = Block<ObjectColliderAttributes>(object, Object::kTypeCollider);
    collider->AddGeomKey(5);
    collider->AddGeomKey(6);
    collider->AddGeomKey(5);
    EXPECT_EQ(collider->GetGeomKeyCount(), 2u);
    collider->RemoveGeomKey(5);
    EXPECT_EQ(collider->GetGeomKeyAt(0), 6u);
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); });
    EXPECT_EQ(saved.substr(saved.size() - 4), std::string(4, '\0'));
    object->Release();
}

class ObjectEditionTest : public ObjectTest {
protected:
    // The base set-up runs first, then the kernel is shut down and started again through Init(0),
    // so that objects made in the test have edition data. The base path is set after the restart.
    void SetUp() override {
        ObjectTest::SetUp();
        Kernel::GetInstance()->Shutdown();
        Kernel::GetInstance()->Init(0);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
};

TEST_F(ObjectEditionTest, EditorObjectsCarryTheirNameThroughChunksAndCopies) {
    Object* object = Factory().CreateObject(0, 1);
    ObjectEditionData* data = object->GetEditionData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->permissions, 0x1FF);
    EXPECT_EQ(data->layerIndex, 0xFFFF);
    EXPECT_STREQ(data->name.GetBuffer(), "Unknown");
    data->name = ConstString("Door");
    // The flags are 0x9 in total, with the selection as bit 0x1. The file keeps both bits, while a
    // copy drops the selection and keeps 0x8.
    data->flags = ObjectEditionData::kFlagSelected | 0x8;
    data->extra.entries.Add(0x1234);
    data->extra.value = 77;
    data->SetLayerIndex(3);

    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); });
    Object* loaded = LoadObject(saved);
    EXPECT_STREQ(loaded->GetEditionName(), "Door");
    EXPECT_EQ(loaded->GetEditionData()->flags, 0x9u);  // a selection is stored
    EXPECT_EQ(loaded->GetEditionData()->extra.value, 77u);
    ASSERT_EQ(loaded->GetEditionData()->extra.entries.GetCount(), 1u);
    EXPECT_EQ(loaded->GetEditionData()->extra.entries[0], 0x1234);

    Object* copy = Factory().CreateObjectCopy(object, 2);
    EXPECT_STREQ(copy->GetEditionName(), "Door");
    EXPECT_EQ(copy->GetEditionData()->flags, 0x8u);  // copies are not selected
    EXPECT_EQ(copy->GetEditionData()->layerIndex, 3);
    for (Object* o : {object, loaded, copy}) o->Release();

    // Older edition blocks: version 1 keeps the name, version 2 keeps the extra record.
    for (uint8_t version : {1, 2}) {
        Bytes edition;
        // Both versions get the same bytes apart from the first. Version 1 leaves the name at its
        // default, \"Unknown\", although the block holds one; version 2 takes \"Named\", but its
        // extra value stays 0.
        edition.u8(version).u32(0).str("Named").u8(3).u8(0).u32(5).u16(0).u16(0);
        Bytes body = ObjectBody(37, 0, 1, 0, Distances());
        // The edition chunk takes the place of the zero word used in the other bodies. The object
        // has type 0, so no attribute chunk follows.
        body.str("").chunk(edition);
        Object* old = LoadObject(body.s);
        EXPECT_STREQ(old->GetEditionName(), version == 1 ? "Unknown" : "Named");
        EXPECT_EQ(old->GetEditionData()->extra.value, 0u);
        old->Release();
    }
}

}  // namespace
