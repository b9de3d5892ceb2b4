// The vegetation step of the terrain's per-camera update: anchors listed far to near within the layer's
// view distance, faded out between half the squared distance and the squared distance, placed by their
// axes and size scale (the colour's alpha), hidden layers and model layers without a mesh listing nothing,
// anchors re-sorted only when the camera moved.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

#include <cmath>
#include <cstring>

using namespace TerrainTesting;

namespace {

class VegetationTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        camera = Factory().CreateObject(Object::kTypeCamera, 0);
        terrain = new Terrain();
        Terrain& terrain = *this->terrain;
        MakeGrid(terrain, 1, 1, 100.0f, 2, Flat(0));
        uint32_t layer = 0;
        ASSERT_TRUE(terrain.AddVegetationLayer(layer));
        terrain.VegetationLayers[0].ViewDistance = 40.0f;
        terrain.VegetationLayers[0].Size = Vector2(2, 4);
        ASSERT_TRUE(terrain.Chunks[0].Vegetation.AddEmpty(0));
        Look(Vector3(50, 10, 100), Vector3(50, 0, 0));
    }
    void TearDown() override {
        delete terrain;
        camera->Release();
        TerrainTest::TearDown();
    }
    void Look(const Vector3& at, const Vector3& target) {
        camera->GetTransform().SetTranslation(at, kGlobalSpace);
        camera->GetTransform().LookAt(target, Vector3(0, 1, 0), 1.0f);
        static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera))->ComputeProjectionMatrix(1.5f, 0);
        camera->Update(true);
    }
    /// An anchor at offset from the chunk object (which stands at (50, 0, 50)), upright, of scale alpha.
    void Anchor(const Vector3& offset, uint8_t alpha, uint32_t rgb = 0x102030u) {
        auto& anchors = terrain->Chunks[0].Vegetation.Get(0)->Anchors;
        TerrainChunk::EntityAnchor& a = anchors[anchors.AddEmpty(1, true)];
        a.Position = offset;
        const int8_t axes[9] = {127, 0, 0, 0, 127, 0, 0, 0, 127};
        std::memcpy(a.Axes, axes, 9);
        a.Color = (rgb << 8) | alpha;
    }
    const Array<TerrainVegetationLayer::VisibleInstance, 0>& Listed() { return terrain->VegetationLayers[0].VisibleInstances; }

    Object* camera = nullptr;
    Terrain* terrain = nullptr;
};

TEST_F(VegetationTest, InstancesFadeOutTowardsTheViewDistance) {
    // The camera at (50, 10, 100); D = 40, D2 = 1600: alpha 255 up to d2 = 800, 127 at 1200, 0 at 1600.
    Anchor(Vector3(0, 10, 50 - 20), 255);                    // d2 = 400
    Anchor(Vector3(0, 10, 50 - std::sqrt(1200.0f)), 255);    // d2 = 1200
    Anchor(Vector3(0, 10, 50 - 40), 255);                    // d2 = 1600: listed with alpha 0
    Anchor(Vector3(0, 10, 50 - 40.01f), 255);                // just beyond
    terrain->Update(camera);
    ASSERT_EQ(Listed().GetCount(), 3u);
    // Far to near: the nearest last.
    EXPECT_EQ(Listed()[0].Color & 0xFF, 0u);
    EXPECT_NEAR(float(Listed()[1].Color & 0xFF), 127.0f, 1.0f);
    EXPECT_EQ(Listed()[2].Color, 0x102030FFu);
    // A full scale and unit axes give rows (Size.x, 0, 0), (0, Size.y, 0), (0, 0, Size.x), then the position.
    const float* m = Listed()[2].Matrix;
    EXPECT_NEAR(m[0], 2.0f, 1e-5f);
    EXPECT_NEAR(m[5], 4.0f, 1e-5f);
    EXPECT_NEAR(m[10], 2.0f, 1e-5f);
    EXPECT_EQ(m[1], 0.0f);
    EXPECT_EQ(m[12], 50.0f);
    EXPECT_EQ(m[13], 10.0f);
    EXPECT_EQ(m[14], 80.0f);  // the chunk object at (50, 0, 50) plus the offset
    EXPECT_EQ(m[15], 1.0f);
}

TEST_F(VegetationTest, ASizeScaleOfHalfHalvesTheInstance) {
    Anchor(Vector3(0, 10, 40), 128);
    terrain->Update(camera);
    ASSERT_EQ(Listed().GetCount(), 1u);
    EXPECT_NEAR(Listed()[0].Matrix[0], 2.0f * 128 / 255, 1e-4f);
    EXPECT_EQ(Listed()[0].Color & 0xFF, 255u);  // the fade alpha replaces the scale byte
}

TEST_F(VegetationTest, AViewDistanceOfZeroListsNothingButWhatStandsOnTheCamera) {
    terrain->VegetationLayers[0].ViewDistance = 0.0f;
    Anchor(Vector3(0, 10, 40), 255);
    Anchor(Vector3(0, 10, 50), 255);  // exactly at the camera
    terrain->Update(camera);
    ASSERT_EQ(Listed().GetCount(), 1u);
    EXPECT_EQ(Listed()[0].Matrix[14], 100.0f);
}

TEST_F(VegetationTest, OutsideTheFrustumOrWithoutAMeshNothingIsListed) {
    Anchor(Vector3(0, 10, 40), 255);
    Look(Vector3(50, 10, 100), Vector3(50, 10, 300));  // looking away: the chunk's box is still seen in part
    terrain->Update(camera);
    EXPECT_EQ(Listed().GetCount(), 0u);
    Look(Vector3(50, 10, 100), Vector3(50, 0, 0));
    terrain->VegetationLayers[0].Kind = TerrainVegetationLayer::kKindModels;  // no model
    terrain->Update(camera);
    EXPECT_EQ(Listed().GetCount(), 0u);
}

TEST_F(VegetationTest, AnchorsAreSortedOnceWhileTheCameraStandsStill) {
    Anchor(Vector3(0, 10, 45), 255);
    Anchor(Vector3(0, 10, 20), 255);
    terrain->Update(camera);
    auto& anchors = terrain->Chunks[0].Vegetation.Get(0)->Anchors;
    EXPECT_EQ(anchors[0].Position.z, 20.0f);  // far first
    std::swap(anchors[0], anchors[1]);
    terrain->Update(camera);  // not moved: the order stays as it is
    EXPECT_EQ(anchors[0].Position.z, 45.0f);
    Look(Vector3(50, 10, 99), Vector3(50, 0, 0));  // moved by 1 near the chunk: sorted again
    terrain->Update(camera);
    EXPECT_EQ(anchors[0].Position.z, 20.0f);
}

TEST_F(VegetationTest, AnchorsFiledUnderALayerTheTerrainLacksAreSkipped) {
    Anchor(Vector3(0, 10, 40), 255);
    // The chunk also files an anchor under layer 7, which a damaged file may name: the terrain has one layer.
    ASSERT_TRUE(terrain->Chunks[0].Vegetation.AddEmpty(7));
    auto& stray = terrain->Chunks[0].Vegetation.Get(7)->Anchors;
    stray[stray.AddEmpty(1, true)].Color = 0xFFFFFFFFu;
    terrain->Update(camera);
    ASSERT_EQ(Listed().GetCount(), 1u);
    EXPECT_EQ(Listed()[0].Matrix[14], 90.0f);
}

}  // namespace
