// The shape block: its stored form in object chunks (current and version 28), copies, curves, bounding
// boxes and the resources it refers to.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ObjectTesting.h"

using namespace ObjectTesting;

namespace {

// Drives the shape block through saving, loading, copying, measuring and failing. The fixture
// registers a mesh and a material under fixed names; stored blocks carry only those names, so a
// load that works ends at the very pointers the fixture holds. Hand-built byte strings stand
// beside real saves to pin down the layout for versions 28 and 37. A light block often shares the
// object, because its value comes out wrong if the shape block is read to the wrong length.
class ObjectShapeAttributesTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        // The name must match the "cube" written in the hand-built blocks below, since loading
        // finds the mesh through it.
        m_mesh = static_cast<GFXMesh*>(factory->CreateNamedResource(Resource::kMesh, String("cube"), true));
        m_mesh->CreateSubset();
        // The half sizes differ per axis (1, 2, 3), so a bounding box that mixes up axes gives a
        // wrong number.
        m_mesh->BoxMin = Vector3(-1, -2, -3);
        m_mesh->BoxMax = Vector3(1, 2, 3);
        m_material = static_cast<GFXMaterial*>(factory->CreateNamedResource(Resource::kMaterial, String("red"), true));
    }
    void TearDown() override {
        m_material->Release();
        m_mesh->Release();
        ObjectTest::TearDown();
    }
    // The cast is unchecked, so the object must have been created with kTypeShape; a null block
    // stays null and can be tested by the caller.
    static ObjectShapeAttributes* Shape(Object* o) {
        return static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
    }
    GFXMesh* m_mesh = nullptr;
    GFXMaterial* m_material = nullptr;
};

}  // namespace

TEST_F(ObjectShapeAttributesTest, SavedShapesLoadBackWithTheirMeshAndMaterials) {
    Object* object = Factory().CreateObject(Object::kTypeShape | Object::kTypeLight, 1);
    ObjectShapeAttributes* shape = Shape(object);
    ASSERT_NE(shape, nullptr);
    ASSERT_TRUE(shape->CreateMeshInstance(m_mesh));
    shape->GetMeshInstance()->SetSubsetMaterial(0, m_material);
    shape->AddCurve();
    // A value chosen to be recognised after loading, as proof that the reader ended the shape
    // block where the writer did.
    static_cast<ObjectLightAttributes*>(object->GetAttributes(Object::kTypeLight))->kind = 2;
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); });
    // The source goes before the load, so everything checked afterwards comes from the bytes and
    // the two named resources.
    object->Release();

    Object* loaded = LoadObject(saved);
    ObjectShapeAttributes* back = Shape(loaded);
    ASSERT_NE(back, nullptr);
    // The curves bit is stored although the curves are not, so after a load the bit can be set
    // while the count is 0. Code must ask the count before touching a curve.
    EXPECT_EQ(back->flags, ObjectShapeAttributes::kFlagMeshInstance | ObjectShapeAttributes::kFlagCurves);
    EXPECT_EQ(back->GetCurveCount(), 0u);  // curves are run-time data
    ASSERT_NE(back->GetMeshInstance(), nullptr);
    EXPECT_EQ(back->GetMeshInstance()->GetMesh(), m_mesh);
    EXPECT_EQ(back->GetMeshInstance()->GetSubsetMaterial(0), m_material);
    // The light after the shape block is read from its own start.
    EXPECT_EQ(static_cast<ObjectLightAttributes*>(loaded->GetAttributes(Object::kTypeLight))->kind, 2u);

    Array<ResourceRef, 0> refs;
    // The result tells whether anything was added to the array, not whether the block refers to
    // anything. The first call adds the mesh and the material; the second finds both already
    // listed and answers false.
    EXPECT_TRUE(back->SearchReferencedResources(Resource::kAnyType, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 2u);
    EXPECT_FALSE(back->SearchReferencedResources(Resource::kAnyType, refs, false, false));  // nothing new
    // A fresh array is needed here: with the full one the mesh would count as already known and
    // the call would answer false.
    Array<ResourceRef, 0> meshes;
    EXPECT_TRUE(back->SearchReferencedResources(Resource::kMesh, meshes, false, false));
    EXPECT_EQ(meshes.GetCount(), 1u);
    loaded->Release();
}

TEST_F(ObjectShapeAttributesTest, Version28BlocksHaveNoFlagsByte) {
    Bytes body = ObjectBody(28, Object::kTypeShape | Object::kTypeLight, 3, 0, Bytes().f32(1).f32(2).f32(3).f32(4));
    body.str("").u32(0);
    Bytes instance;
    // Without a flags byte the block opens directly with the instance's 32-bit field, followed by
    // the opacity (200) and the chunks naming the mesh and the material.
    instance.u32(0x12).u8(200).chunk(Bytes().str("cube")).chunk(Bytes().u32(1).u8(0xFF).str("red"));
    instance.chunk(Bytes().u32(0)).chunk(Bytes().u32(0));  // no vertex colours, no lightmap UVs
    body.chunk(Bytes().u32(2).u8(1).u8(2).u8(3).u8(4).u32(0x4));  // the light block comes first
    body.chunk(instance);
    Object* object = LoadObject(body.s);
    ObjectShapeAttributes* shape = Shape(object);
    ASSERT_NE(shape, nullptr);
    // No flags were stored, so the mesh instance bit has to be set by the loader itself when it
    // reads the instance.
    EXPECT_EQ(shape->flags, ObjectShapeAttributes::kFlagMeshInstance);
    ASSERT_NE(shape->GetMeshInstance(), nullptr);
    EXPECT_EQ(shape->GetMeshInstance()->GetMesh(), m_mesh);
    EXPECT_EQ(shape->GetMeshInstance()->Opacity, 200);
    EXPECT_EQ(static_cast<ObjectLightAttributes*>(object->GetAttributes(Object::kTypeLight))->kind, 2u);

    // An empty block changes nothing; a hostile one is contained in its chunk.
    Bytes empty = ObjectBody(37, Object::kTypeShape | Object::kTypeLight, 3, 0, Bytes().f32(1).f32(2).f32(3).f32(4));
    // The closing zero is the length of the shape chunk: a block with no bytes, not even flags.
    empty.str("").u32(0).chunk(Bytes().u32(2).u8(1).u8(2).u8(3).u8(4).u32(0x4)).u32(0);
    Object* none = LoadObject(empty.s);
    EXPECT_EQ(Shape(none)->GetMeshInstance(), nullptr);
    EXPECT_EQ(static_cast<ObjectLightAttributes*>(none->GetAttributes(Object::kTypeLight))->kind, 2u);
    Bytes hostile = ObjectBody(37, Object::kTypeShape, 3, 0, Bytes().f32(1).f32(2).f32(3).f32(4));
    // The flags announce a mesh instance, but its mesh chunk claims 0x7FFFFFFF bytes with none
    // behind it. The object must still load and keep its shape block.
    hostile.str("").u32(0).chunk(Bytes().u8(0x2).u32(0).u8(1).u32(0x7FFFFFFF));
    Object* bad = LoadObject(hostile.s);
    EXPECT_NE(Shape(bad), nullptr);
    object->Release();
    none->Release();
    bad->Release();
}

TEST_F(ObjectShapeAttributesTest, CopiesCurvesAndBoxes) {
    Object* from = Factory().CreateObject(Object::kTypeShape, 1);
    Object* to = Factory().CreateObject(Object::kTypeShape, 2);
    ASSERT_TRUE(Shape(to)->CreateMeshInstance(m_mesh));
    GFXMeshInstance* kept = Shape(to)->GetMeshInstance();
    // Copying from a shape without an instance counts as success and leaves the target's instance
    // in place, so a copy cannot be used to clear one.
    EXPECT_TRUE(Shape(to)->Copy(*from));  // the source has no mesh instance: nothing changes
    EXPECT_EQ(Shape(to)->GetMeshInstance(), kept);
    ASSERT_TRUE(Shape(from)->CreateMeshInstance(m_mesh));
    Shape(from)->GetMeshInstance()->Opacity = 9;
    EXPECT_TRUE(Shape(to)->Copy(*from));
    EXPECT_EQ(Shape(to)->GetMeshInstance()->Opacity, 9);

    BoundingBox box;
    to->GetTransform().SetTranslation(Vector3(10, 0, 0), kGlobalSpace);
    to->GetTransform().scale = Vector3(2, 2, 2);
    // Scale is written straight into the field, so the bits that say it is in use and that the
    // matrix is stale are raised by hand.
    to->GetTransform().flags |= Transform::kHasScale | Transform::kDirty;
    // The mesh box is scaled, then moved: x runs from -1 * 2 + 10 = 8 to 1 * 2 + 10 = 12, and z
    // reaches 3 * 2 = 6.
    ASSERT_TRUE(Shape(to)->ComputeBoundingBox(box));
    EXPECT_FLOAT_EQ(box.min.x, 8.0f);
    EXPECT_FLOAT_EQ(box.max.x, 12.0f);
    EXPECT_FLOAT_EQ(box.max.z, 6.0f);

    Object* curves = Factory().CreateObject(Object::kTypeShape, 3);
    ObjectShapeAttributes* shape = Shape(curves);
    // With neither a mesh instance nor a curve there is nothing to measure, and the answer is
    // false; the box must not be used then.
    EXPECT_FALSE(shape->ComputeBoundingBox(box));
    GFXCurve* curve = shape->AddCurve();
    ASSERT_NE(curve, nullptr);
    curve->AddPoint(Vector3(-5, -4, -3));
    curve->AddPoint(Vector3(-2, -1, -1));
    // Both points lie on the negative side: the largest x is -2 and the smallest y is -4. The
    // variable served the mesh box before, and none of that may leak into this result.
    ASSERT_TRUE(shape->ComputeBoundingBox(box));
    EXPECT_FLOAT_EQ(box.max.x, -2.0f);  // the empty start box does not clamp at zero
    EXPECT_FLOAT_EQ(box.min.y, -4.0f);
    // With one curve, index 1 is out of range and is ignored instead of removing the last one.
    shape->RemoveCurveAt(1);
    EXPECT_EQ(shape->GetCurveCount(), 1u);
    shape->RemoveCurveAt(0);
    EXPECT_EQ(shape->GetCurveCount(), 0u);
    from->Release();
    to->Release();
    curves->Release();
}

TEST_F(ObjectShapeAttributesTest, AMeshInstanceThatCannotBeReadOrWrittenIsReported) {
    const char* const kLoadError = "Could not load mesh instance data";
    const char* const kSaveError = "Could not save mesh instance data";
    // A block whose mesh instance is cut off by the end of the data: the instance is dropped, with its bit.
    const struct {
        const char* what;
        Bytes block;
        // Expected answer of Load, which also decides whether the instance and its flag bit remain
        // and whether an error is logged.
        bool loads;
    } cases[] = {
        {"whole", Bytes().u8(0x2).u32(0).u8(7).chunk(Bytes().str("cube")).chunk(Bytes().u32(0)).chunk(Bytes().u32(0)).chunk(Bytes().u32(0)), true},
        {"mesh chunk past the end", Bytes().u8(0x2).u32(0).u8(7).u32(64).str("cube"), false},
        {"cut after the opacity", Bytes().u8(0x2).u32(0).u8(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The block is the last thing in the data; a cut one claims more bytes than there are.
        std::string bytes = Bytes().chunk(c.block).s;
        // The length in front is made 40 too large: the six bytes of the last case claim 46, so
        // the end of the data is met before the end of the chunk.
        if (!c.loads) bytes = Bytes().u32(static_cast<uint32_t>(c.block.s.size() + 40)).s + c.block.s;
        Object* object = Factory().CreateObject(Object::kTypeShape, 1);
        // The log keeps growing over the cases, so each one is judged by the difference from this
        // count.
        const size_t before = m_log.Count('E', 3, kLoadError);
        File file;
        OpenBytes(file, bytes);
        EXPECT_EQ(Shape(object)->Load(file, 37), c.loads);
        EXPECT_EQ(m_log.Count('E', 3, kLoadError) - before, c.loads ? 0u : 1u);
        EXPECT_EQ(Shape(object)->GetMeshInstance() != nullptr, c.loads);
        // The stored flags had the bit set in every case; a failed load must clear it so that flag
        // and pointer agree.
        EXPECT_EQ(Shape(object)->flags & ObjectShapeAttributes::kFlagMeshInstance, c.loads ? ObjectShapeAttributes::kFlagMeshInstance : 0);
        if (c.loads) {
            EXPECT_EQ(Shape(object)->GetMeshInstance()->GetMesh(), m_mesh);
            EXPECT_EQ(Shape(object)->GetMeshInstance()->Opacity, 7);
        }
        object->Release();
    }

    // A mesh instance with a part that cannot be written: its empty vertex-colour buffer.
    Object* object = Factory().CreateObject(Object::kTypeShape, 2);
    ASSERT_TRUE(Shape(object)->CreateMeshInstance(m_mesh));
    GFXMeshInstance* instance = Shape(object)->GetMeshInstance();
    m_material->Flags |= GFXMaterial::kFlagVertexColors;
    instance->SetSubsetMaterial(0, m_material);
    GFXVertexBuffer* empty = nullptr;
    GFXVertexBuffer::Create(3, 0, 0, empty);
    ASSERT_NE(empty, nullptr);
    instance->SetSubsetVertexColors(0, empty);
    // Only the test's own reference is given up; the saves below still need the buffer, which the
    // instance keeps.
    empty->Release();
    // Starting from true, the variable can turn false only through Save's answer.
    bool saved = true;
    SaveBytes([&](File& f) { saved = Shape(object)->Save(f); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(m_log.Count('E', 3, kSaveError), 1u);
    // The object's save, and that of a group holding it, pass the failure up (they answered true).
    Object* group = Factory().CreateObject(Object::kTypeGroup, 3);
    ASSERT_TRUE(static_cast<ObjectGroupAttributes*>(group->GetAttributes(Object::kTypeGroup))->AddChild(object, false));
    SaveBytes([&](File& f) { saved = object->Save(f); });
    EXPECT_FALSE(saved);
    SaveBytes([&](File& f) { saved = group->Save(f); });
    EXPECT_FALSE(saved);
    // One error from each save so far: the block alone, the object, the group. The failure is
    // passed up through the levels without being logged again at each.
    EXPECT_EQ(m_log.Count('E', 3, kSaveError), 3u);
    // So does the save of a scene holding the group, its file written all the same.
    std::filesystem::create_directories(Path("Scenes"));
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Held"));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->AddObject(group));
    // A false answer does not mean that no file was written: the scene file exists afterwards, and
    // the caller learns only that some part failed.
    EXPECT_FALSE(scene->Save());
    EXPECT_TRUE(std::filesystem::exists(Path("Scenes/Held.scn")));
    EXPECT_EQ(m_log.Count('E', 3, kSaveError), 4u);
    // Without the unwritable part the same block saves.
    instance->SetSubsetVertexColors(0, nullptr);
    SaveBytes([&](File& f) { saved = Shape(object)->Save(f); });
    EXPECT_TRUE(saved);
    SaveBytes([&](File& f) { saved = group->Save(f); });
    EXPECT_TRUE(saved);
    // The earlier failure leaves no mark: once the buffer is gone, block, group and scene all
    // save, and the error count stays at 4.
    EXPECT_TRUE(scene->Save());
    EXPECT_EQ(m_log.Count('E', 3, kSaveError), 4u);
    // The scene and the group took references of their own when the objects were added, so the
    // test still owes one release for each it obtained.
    scene->Release();
    group->Release();
    object->Release();
}
