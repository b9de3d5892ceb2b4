// The shape package on a real mesh instance: opacity and colour bytes, subset materials looked up in the
// running model's folder, override records made on demand (and refused for absurd subset indices),
// additional colours from the material, effect-map overrides and their argument counts, movie getters
// without a movie, mesh statistics, and the block's curves.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "ScriptModelFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;

namespace {

using ScriptModelTesting::ScriptPackageWithModel;

// Scripts change one mesh instance by subset index, and the tests check the two lists it keeps for
// that, its materials and its override records. Both lists may be shorter or longer than the
// mesh's three subsets, because writing to an index grows the list up to it. Resource names given
// in Lua are looked up under the running model's folder, so the resources here are created with
// the "Folder/" prefix that the scripts leave out. A camera object serves as the target without a
// shape block, until the curve test turns it into a shape. Setup must create the mesh instance
// before the helper that returns it is used.
class ShapePackage : public ScriptPackageWithModel {
protected:
    void SetUp() override {
        ScriptPackageWithModel::SetUp();
        factory = Kernel::GetInstance()->GetResourceFactory();
        // Three subsets: 6 indices over 4 vertices, then 5 and 3 vertices without indices.
        mesh = static_cast<GFXMesh*>(factory->CreateNamedResource(Resource::kMesh, ConstString("Box"), true));
        ASSERT_NE(mesh, nullptr);
        // The counts are chosen for the statistics test: 4 + 5 + 3 gives 12 vertices, and 5 does
        // not divide by 3, so the rounding of a partial triangle is covered.
        for (uint32_t vertices : {4u, 5u, 3u}) {
            GFXMeshSubset* subset = mesh->CreateSubset();
            GFXVertexBuffer* vb = nullptr;
            ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, vertices, vb));
            subset->SetVertexBuffer(vb);
            // The reference obtained from Create is given up once the subset has the buffer; the
            // index buffer below is handled the same way.
            vb->Release();
            // Just one subset gets indices, so the triangle count has to combine subsets counted
            // by index with subsets counted by vertex.
            if (vertices == 4) {
                GFXIndexBuffer* ib = nullptr;
                ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 6, ib));
                subset->SetIndexBuffer(ib);
                ib->Release();
            }
        }
        shape = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 1);
        ASSERT_TRUE(Block().CreateMeshInstance(mesh));
        // The diffuse colour is a light grey despite the name. The additional colour test relies
        // on 0xC0 being high enough to overflow a byte when half intensity is added.
        red = MakeMaterial("Folder/Red", 0xC0C0C0FFu);
        SetHandle("s", Handle::kObject, shape);
        plain = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 2);
        SetHandle("cam", Handle::kObject, plain);
    }
    void TearDown() override {
        shape->Release();
        plain->Release();
        red->Release();
        mesh->Release();
        ScriptPackageWithModel::TearDown();
    }
    // The caller receives a reference to release. The name has to include the folder if scripts
    // are to find the material.
    GFXMaterial* MakeMaterial(const char* name, uint32_t diffuse) {
        auto* m = static_cast<GFXMaterial*>(factory->CreateNamedResource(Resource::kMaterial, ConstString(name), true));
        m->Diffuse = diffuse;
        return m;
    }
    ObjectShapeAttributes& Block() { return *static_cast<ObjectShapeAttributes*>(shape->GetAttributes(Object::kTypeShape)); }
    // There is no null check, so this is valid only after CreateMeshInstance has succeeded in
    // SetUp.
    GFXMeshInstance& Instance() { return *Block().GetMeshInstance(); }

    ResourceFactory* factory = nullptr;
    GFXMesh* mesh = nullptr;
    GFXMaterial* red = nullptr;
    Object* shape = nullptr;
    Object* plain = nullptr;
};

TEST_F(ShapePackage, OpacityAndStatistics) {
    // Opacity is kept in one byte and the fraction is cut off: 0.5 * 255 = 127.5 becomes 127 and
    // reads back as about 0.498, and 0.999 becomes 254, about 0.996. Values outside 0..1 are
    // clamped, and text that is not a number counts as 0.
    const struct {
        const char* set;
        const char* get;
    } cases[] = {
        {"shape.setMeshOpacity(s, 0.5)", "0.49803924560546875"},
        {"shape.setMeshOpacity(s, 2)", "1"},
        {"shape.setMeshOpacity(s, -1)", "0"},
        {"shape.setMeshOpacity(s, 'x')", "0"},
        {"shape.setMeshOpacity(s, 0.999)", "0.9960784912109375"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Run(c.set));
        EXPECT_EQ(Results("shape.getMeshOpacity(s)"), c.get) << c.set;
    }
    const struct {
        const char* call;
        const char* expected;
    } stats[] = {
        {"shape.getMeshSubsetCount(s)", "3"},
        {"shape.getMeshTriangleCount(s)", "4"},  // 6 / 3 + 5 / 3 + 3 / 3
        {"shape.getMeshVertexCount(s)", "12"},
        {"shape.getMeshName(s)", "'Box'"},
        {"shape.getMeshName(cam)", "''"},
        {"shape.getMeshSubsetCount(cam)", "0"},
        {"shape.getMeshOpacity(cam)", "0"},
    };
    // The camera has no shape block, so its name reads as an empty string and its numbers as 0,
    // without a script error.
    for (const auto& c : stats) EXPECT_EQ(Results(c.call), c.expected) << c.call;
}

TEST_F(ShapePackage, MaterialsComeFromTheRunningModelsFolder) {
    // The capture has to exist before the calls whose messages are counted further down.
    TestSupport::LogCapture log;
    ASSERT_TRUE(Run("shape.setMeshSubsetMaterial(s, 10, 'Red')"));  // past the mesh's three subsets
    // The list grows to the index plus one, so writing index 10 makes 11 slots and leaves the ones
    // before it empty.
    EXPECT_EQ(Instance().SubsetMaterials.GetCount(), 11u);
    // Index 3 lies inside the list but holds nothing and index 11 is past its end; both read as
    // nil. The comparison takes the full stored name with its case, unlike the setter, which adds
    // the folder itself.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"shape.getMeshSubsetMaterialName(s, 10)", "'Folder/Red'"},
        {"shape.getMeshSubsetMaterialName(s, 3)", "nil"},
        {"shape.getMeshSubsetMaterialName(s, 11)", "nil"},
        {"shape.compareMeshSubsetMaterial(s, 10, 'Red')", "false"},
        {"shape.compareMeshSubsetMaterial(s, 10, 'Folder/Red')", "true"},
        {"shape.compareMeshSubsetMaterial(s, 10, 'folder/red')", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.expected) << c.call;

    ASSERT_TRUE(Run("shape.setMeshMaterial(s, 'Red')"));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Instance().GetSubsetMaterial(i), red) << i;
    ASSERT_TRUE(Run("shape.setMeshMaterial(s, 'Missing')"));  // keeps every material
    EXPECT_EQ(Instance().GetSubsetMaterial(1), red);
    // Exactly one message for three subsets shows that the name is looked up once for the whole
    // mesh and not once for each subset.
    EXPECT_EQ(log.Count('E', "Cannot load Resource 'Folder/Missing'"), 1u);
    // An empty name clears the material, and the neighbouring subset must keep its own.
    ASSERT_TRUE(Run("shape.setMeshSubsetMaterial(s, -4, '')"));  // a negative index is subset 0
    EXPECT_EQ(Instance().GetSubsetMaterial(0), nullptr);
    EXPECT_EQ(Instance().GetSubsetMaterial(1), red);
}

TEST_F(ShapePackage, OverrideRecordsAreMadeOnDemandUpToASaneIndex) {
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialDiffuse(s, 5, 1, 0, 0, 0.5)"));
    ASSERT_EQ(Instance().SubsetOverrides.GetCount(), 6u);
    EXPECT_TRUE(Instance().StateFlags & GFXMeshInstance::kStateOverrides);
    // The components are packed as red, green, blue and opacity from the highest byte down, with
    // the fraction cut off: 0.5 * 255 = 127.5 is stored as 0x7F.
    EXPECT_EQ(Instance().SubsetOverrides[5].Diffuse.Value, 0xFF00007Fu);
    // The records in between exist merely because index 5 was written. They must hold neutral
    // defaults, which means a texture scale of 1 and zero for the colour, map kind and opacity
    // factor.
    for (uint32_t i = 0; i < 5; ++i) {
        const GFXMeshInstance::SubsetMaterialOverride& r = Instance().SubsetOverrides[i];
        EXPECT_EQ(r.Diffuse.Value, 0u) << i;
        EXPECT_EQ(r.EffectMap0Kind, 0u) << i;
        EXPECT_EQ(r.EffectMap0UVScale.x, 1.0f) << i;
        EXPECT_EQ(r.OpacityFactor, 0.0f) << i;
    }
    // Indices past the mesh's subsets from 256 on grow nothing.
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialEmissive(s, 4294967295, 1, 1, 1, 1)"
                    "shape.setMeshSubsetMaterial(s, 1e9, 'Red')"
                    "shape.setMeshSubsetMaterialEffectMap0AdditionalUVScale(s, 100000, 2, 2)"
                    "shape.setMeshSubsetMaterial(s, 256, 'Red')"
                    "shape.overrideMeshSubsetMaterialDiffuse(s, 256, 1, 0, 0, 1)"));
    EXPECT_EQ(Instance().SubsetOverrides.GetCount(), 6u);
    // The valid writes in this test have gone to override records, so the material list must still
    // be empty after both refused calls.
    EXPECT_EQ(Instance().SubsetMaterials.GetCount(), 0u);

    // Opacity and its factor are stored without clamping, as 3 and -2 show. The texture rotation
    // is given in degrees and stored in radians, so 90 becomes 1.5707964.
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialOpacity(s, 1, 3, -2)"
                    "shape.setMeshSubsetMaterialEffectMap1AdditionalUVRotation(s, 2, 0.5, 0.25, 90)"
                    "shape.overrideMeshMaterialEmissive(s, 0, 1, 0, 1)"));
    EXPECT_EQ(Instance().SubsetOverrides[1].Opacity, 3.0f);
    EXPECT_EQ(Instance().SubsetOverrides[1].OpacityFactor, -2.0f);
    EXPECT_EQ(Instance().SubsetOverrides[2].EffectMap1UVRotation.z, 1.5707964f);
    // The call without an index covers the mesh's three subsets, not the whole record list: record
    // 3 exists since the write to index 5 and must stay untouched.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Instance().SubsetOverrides[i].Emissive.Value, 0x00FF00FFu) << i;
    EXPECT_EQ(Instance().SubsetOverrides[3].Emissive.Value, 0u);
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialDiffuse(s, 255, 1, 0, 0, 1)"));
    EXPECT_EQ(Instance().SubsetOverrides.GetCount(), 256u) << "the last index below 256 is taken";
}

TEST_F(ShapePackage, AdditionalColoursStartFromTheMaterial) {
    // The material has to be assigned first, since the added colour is computed from its diffuse
    // value. Each channel gets 192 + 127 = 319, held at 255, while subset 1 has no material and
    // ends at 127.
    ASSERT_TRUE(Run("shape.setMeshSubsetMaterial(s, 0, 'Red')"
                    "shape.setMeshSubsetAdditionalDiffuse(s, 0, 0.5, 0.5, 0.5)"
                    "shape.setMeshSubsetAdditionalDiffuse(s, 0, 0.5, 0.5, 0.5)"  // does not accumulate
                    "shape.setMeshSubsetAdditionalDiffuse(s, 1, 0.5, 0.5, 0.5)"));
    EXPECT_EQ(Instance().SubsetOverrides[0].Diffuse.Value, 0xFFFFFFFFu);  // 0xC0 + 127 saturates
    EXPECT_EQ(Instance().SubsetOverrides[1].Diffuse.Value, 0x7F7F7FFFu);  // no material: from black
}

TEST_F(ShapePackage, EffectMapsFollowTheirArgumentCount) {
    auto* wood = static_cast<GFXTexture*>(factory->CreateNamedResource(Resource::kTexture, ConstString("Folder/Wood"), true));
    ASSERT_NE(wood, nullptr);
    TestSupport::LogCapture log;
    // The rows run in order on one record and build on each other. An empty name clears the map,
    // so the row after it has to set the kind afresh. The nil type leaves what the row before it
    // stored, and the row with a surplus argument starts from a cleared map and ends as a texture.
    const struct {
        const char* call;
        uint8_t kind;
    } cases[] = {
        {"shape.overrideMeshSubsetMaterialEffectMap0(s, 0, 'Wood')", GFXMeshInstance::kMapTexture},
        {"shape.overrideMeshSubsetMaterialEffectMap0(s, 0, '')", 0},
        {"shape.overrideMeshSubsetMaterialEffectMap0(s, 0, 'Wood', 257)", GFXMeshInstance::kMapTexture},
        {"shape.overrideMeshSubsetMaterialEffectMap0(s, 0, 'Wood', nil)", GFXMeshInstance::kMapTexture},  // type 0: kept
        {"shape.overrideMeshSubsetMaterialEffectMap0(s, 0, '', shape.kMapTypeMovie)", 0},
        {"shape.overrideMeshSubsetMaterialEffectMap0(s, 0, 'Wood', 4, 'extra')", GFXMeshInstance::kMapTexture},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Run(c.call)) << c.call;
        EXPECT_EQ(Instance().SubsetOverrides[0].EffectMap0Kind, c.kind) << c.call;
    }
    EXPECT_EQ(Instance().SubsetOverrides[0].EffectMap0, wood);
    ASSERT_TRUE(Run("shape.overrideMeshMaterialEffectMap1(s, 'Wood')"));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Instance().SubsetOverrides[i].EffectMap1, wood) << i;
    // With the movie type the name is looked up as a movie, although a texture of that name
    // exists. The lookup fails, and the texture set before must stay in place.
    ASSERT_TRUE(Run("shape.overrideMeshMaterialEffectMap1(s, 'Wood', shape.kMapTypeMovie)"));  // no such movie
    EXPECT_EQ(Instance().SubsetOverrides[2].EffectMap1, wood);
    // The bound is a minimum because the test wants the failed lookup reported but does not fix
    // how often.
    EXPECT_GE(log.Count('E', "Cannot load Resource 'Folder/Wood'"), 1u);
    // No material on the subset, so no movie: the getters give -1 and the actions do nothing.
    const char* getters[] = {"shape.getMeshSubsetMaterialEffectMap0MovieBufferingProgress(s, 0)",
                             "shape.getMeshSubsetMaterialEffectMap0MoviePlaybackProgress(s, 0)",
                             "shape.getMeshSubsetMaterialEffectMap0MoviePlaybackCursor(s, 0)"};
    // The -1 lets a script tell a missing movie from one whose progress is 0.
    for (const char* g : getters) EXPECT_EQ(Results(g), "-1") << g;
    ASSERT_TRUE(Run("shape.playMeshSubsetMaterialEffectMap0Movie(s, 0)"
                    "shape.setMeshSubsetMaterialEffectMap0MovieTransparentColor(s, 0, 1, 1, 1, -1)"));
    // Both maps are cleared from Lua before the test gives up its own reference to the texture. An
    // empty name and nil have the same effect.
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialEffectMap0(s, 0, '')"));
    ASSERT_TRUE(Run("shape.overrideMeshMaterialEffectMap1(s, nil)"));
    EXPECT_EQ(Instance().SubsetOverrides[1].EffectMap1, nullptr);
    wood->Release();
}

TEST_F(ShapePackage, CurvesAreAddedEditedAndEvaluated) {
    // The result is the zero-based index of the new curve, so the first one gives 0. The second
    // object was created as a camera and gains the shape type through this call.
    EXPECT_EQ(Results("shape.addCurve(cam, shape.kCurveTypeBezier)"), "0");  // a camera becomes a shape
    EXPECT_TRUE(plain->IsKindOf(Object::kTypeShape));
    EXPECT_EQ(Results("shape.addCurve(cam, 259)"), "1");
    EXPECT_EQ(Results("shape.getCurveCount(cam)"), "2");
    // The block can be fetched only now, as the object had none before its first curve. Type 259
    // is cut to one byte: 259 - 256 = 3.
    auto* block = static_cast<ObjectShapeAttributes*>(plain->GetAttributes(Object::kTypeShape));
    EXPECT_EQ(block->GetCurveAt(1)->GetType(), 3u);
    // An evaluation yields the position, then the colour, then the opacity. A curve without points
    // gives the origin in opaque white, while a missing curve gives seven zeros. Missing points
    // also read as zeros, so a script has to use the count to tell them from a point at the
    // origin.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"shape.evaluateCurve(cam, 0, 0.3)", "0,0,0,1,1,1,1"},
        {"shape.evaluateCurve(cam, 2, 0.3)", "0,0,0,0,0,0,0"},
        {"shape.getCurvePointCount(cam, 7)", "0"},
        {"shape.getCurvePoint(cam, 7, 0)", "0,0,0"},
        {"shape.getCurvePoint(cam, 0, 0)", "0,0,0"},
        {"shape.getCurveStartColor(cam, 5)", "0,0,0"},
        {"shape.addCurve(nil, 1)", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.expected) << c.call;

    // Two points are appended, then the second is moved from 4,0,0 to 2,2,0. The write to index 2
    // equals the count and is dropped.
    ASSERT_TRUE(Run("shape.addCurvePoint(cam, 0, 0, 0, 0) shape.addCurvePoint(cam, 0, 4, 0, 0)"
                    "shape.setCurvePoint(cam, 0, 1, 2, 2, 0) shape.setCurvePoint(cam, 0, 2, 9, 9, 9)"));
    EXPECT_EQ(Results("shape.getCurvePointCount(cam, 0)"), "2");  // an index at the end does not append
    EXPECT_EQ(Results("shape.getCurvePoint(cam, 0, 1)"), "2,2,0");
    ASSERT_TRUE(Run("shape.setCurveStartColor(cam, 0, 1, 1, 1) shape.setCurveStartOpacity(cam, 0, 1)"
                    "shape.setCurveEndColor(cam, 0, 0, 0, 0) shape.setCurveEndOpacity(cam, 0, 0)"));
    const std::vector<TestSupport::ScriptValue> mid = Call("shape.evaluateCurve(cam, 0, 0.5)");
    ASSERT_EQ(mid.size(), 7u);
    // With two points the curve is a straight line, so half way from 0,0,0 to 2,2,0 is 1,1,0, and
    // white fading to black with opacity 1 to 0 gives 0.5 four times.
    const double expected[7] = {1, 1, 0, 0.5, 0.5, 0.5, 0.5};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(mid[i].number, expected[i], 1e-6) << i;
    // The parameter is held to 0..1: 2 gives the end point with the end colour, and -1 the start
    // point with the start colour.
    EXPECT_EQ(Results("shape.evaluateCurve(cam, 0, 2)"), "2,2,0,0,0,0,0");
    EXPECT_EQ(Results("shape.evaluateCurve(cam, 0, -1)"), "0,0,0,1,1,1,1");

    ASSERT_TRUE(Run("shape.setCurveStartColor(cam, 1, 1.5, 0, 0)"));
    // Curve colours are not clamped as opacity is: 1.5 * 255 = 382.5 is cut to 382, and its low
    // byte is 382 - 256 = 126, or 0x7E, which reads back as 126 / 255, about 0.494.
    EXPECT_EQ(block->GetCurveAt(1)->GetStartColor().Value, 0x7E0000FFu);  // wraps, opacity kept
    EXPECT_EQ(Results("shape.getCurveStartColor(cam, 1)"), "0.49411767721176147,0,0");
    // Removing a curve moves the later ones down by one, so an index a script has kept for a later
    // curve no longer fits afterwards.
    ASSERT_TRUE(Run("shape.removeCurvePoint(cam, 0, 0) shape.removeCurve(cam, 0)"));
    EXPECT_EQ(Results("shape.getCurveCount(cam)"), "1");
    EXPECT_EQ(block->GetCurveAt(0)->GetStartColor().Value, 0x7E0000FFu);  // the former curve 1
}

}  // namespace
