// Terrain chunks in the scene's physics: with the terrain's collision flag every chunk gets a static
// triangle mesh from its height field, a body dropped on it comes to rest on the surface, and segment
// queries name the chunk they hit; without the flag, or with a side of one sample, there is no geom.

#include "../Dynamics/PhysicsTesting.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"

using namespace EngineCore;

namespace {

class TerrainPhysicsTest : public PhysicsTesting::PhysicsTest {
protected:
    /// Two 64-unit chunks of 17 samples side by side along X, objects at (0, 0, 0) and (64, 0, 0), flat
    /// at heights 2 and 5 (the case of a spacing of 4 and vertices from -32 to 32).
    Terrain& MakeTerrain(uint32_t flags, uint8_t samples = 17) {
        Terrain* terrain = m_scene->CreateTerrain();
        EXPECT_NE(terrain, nullptr);
        for (uint32_t i = 0; i < 2; ++i) {
            uint32_t index = 0;
            EXPECT_TRUE(terrain->AddChunk(index));
            TerrainChunk& chunk = terrain->Chunks[index];
            const float x = 64.0f * i, h = i ? 5.0f : 2.0f;
            EXPECT_TRUE(chunk.HeightField.Resize(samples));
            for (uint32_t k = 0; k < chunk.HeightField.Samples.GetCount(); ++k) chunk.HeightField.Samples[k].Height = h;
            chunk.BoundsMin = Vector3(x - 32, h, -32);
            chunk.BoundsMax = Vector3(x + 32, h, 32);
            chunk.Object->GetTransform().SetTranslation(Vector3(x, 0, 0), kGlobalSpace);
            chunk.Object->Update(true);
        }
        terrain->Flags = flags;
        terrain->RecomputeBounds();
        terrain->ChunkTree.Build(terrain);
        Physics().RebuildTerrainGeoms();
        return *terrain;
    }
};

TEST_F(TerrainPhysicsTest, ASphereDroppedOnAFlatChunkRestsOnItsSurface) {
    MakeTerrain(Terrain::kFlagCollision);
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 2u);
    Object* first = AddBody(Vector3(3.0f, 6.0f, -5.0f), 0.5f);
    Object* second = AddBody(Vector3(70.0f, 9.0f, 20.0f), 1.0f);
    Run(3.0f);
    EXPECT_NEAR(PositionOf(first).y, 2.5f, 0.02f);
    EXPECT_NEAR(PositionOf(first).x, 3.0f, 0.02f);
    EXPECT_NEAR(PositionOf(second).y, 6.0f, 0.02f);
}

TEST_F(TerrainPhysicsTest, ARayStraightDownNamesTheChunkItHits) {
    MakeTerrain(Terrain::kFlagCollision);
    SceneDynamicsManager::Hit hit;
    ASSERT_TRUE(Physics().GetFirstHitTerrainChunk(Vector3(60, 20, 10), Vector3(60, -20, 10), hit));
    EXPECT_EQ(hit.chunk, 1u);
    EXPECT_NEAR(hit.distance, 15.0f, 1e-3f);
    EXPECT_NEAR(hit.point.y, 5.0f, 1e-3f);
    EXPECT_EQ(hit.surface, 0);
    ASSERT_TRUE(Physics().GetFirstHitTerrainChunk(Vector3(-10, 20, 10), Vector3(-10, -20, 10), hit));
    EXPECT_EQ(hit.chunk, 0u);
    EXPECT_FALSE(Physics().GetFirstHitTerrainChunk(Vector3(200, 20, 10), Vector3(200, -20, 10), hit));
    // Terrain chunks are no colliders.
    EXPECT_FALSE(Physics().GetFirstHitCollider(Vector3(60, 20, 10), Vector3(60, -20, 10), hit));
}

TEST_F(TerrainPhysicsTest, GeomsExistOnlyWithTheCollisionFlagAndTwoSamplesASide) {
    Terrain& terrain = MakeTerrain(0);
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 0u);
    Object* ball = AddBody(Vector3(3.0f, 6.0f, -5.0f), 0.5f);
    Run(2.0f);
    EXPECT_LT(PositionOf(ball).y, 0.0f);  // falls through
    terrain.Flags = Terrain::kFlagCollision;
    Physics().RebuildTerrainGeoms();
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 2u);
    terrain.Flags = 0;
    Physics().BuildTerrainGeom(1);  // removed, not rebuilt
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 1u);
    m_scene->Unload();
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 0u);
    // One sample a side: no cell, no division by a side of 0 cells.
    MakeTerrain(Terrain::kFlagCollision, 1);
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 0u);
    Physics().BuildTerrainGeom(7);  // no such chunk
    EXPECT_EQ(Physics().GetTerrainGeomCount(), 0u);
}

}  // namespace
