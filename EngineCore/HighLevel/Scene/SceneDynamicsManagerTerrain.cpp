// Static collision geoms of the scene's terrain chunks: one triangle mesh per chunk, built from its
// height field while the terrain carries its collision flag, placed at the chunk object's position.

#include "EngineCore/HighLevel/Dynamics/DYNMath.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include <ode/ode.h>

#include <cmath>

namespace EngineCore {

using namespace DYNMath;

// Step controllers are dropped and the step timing goes back to its defaults even when there is no
// terrain to build.
void SceneDynamicsManager::RebuildTerrainGeoms() {
    m_stepControllers.RemoveAll(false);
    const Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (m_world && m_space && terrain)
        for (uint32_t i = 0; i < terrain->Chunks.GetCount(); ++i) BuildTerrainGeom(i);
    m_accumulator = 0.0f;
    m_timeStep = kDefaultTimeStep;
}

void SceneDynamicsManager::BuildTerrainGeom(uint32_t chunkIndex) {
    // The old geom goes before any check, so calling this after the collision flag was cleared
    // simply removes the chunk's geom. It also has to precede the lock below, which
    // RemoveTerrainGeom takes itself.
    RemoveTerrainGeom(chunkIndex);
    const Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!m_world || !m_space || !terrain || !(terrain->Flags & Terrain::kFlagCollision) ||
        chunkIndex >= terrain->Chunks.GetCount())
        return;
    const TerrainChunk& chunk = terrain->Chunks[chunkIndex];
    const TerrainChunkHeightField& field = chunk.HeightField;
    const uint32_t n = field.SampleCount;
    // A side of fewer than two samples has no cell: nothing to divide the chunk by.
    if (n < 2 || !field.HasSamples()) return;
    const Vector3 position = chunk.GetObjectPosition();
    if (!IsSafePosition(position)) return;
    const ScopedLock lock(m_terrainMutex);
    // Spacing is cut to a whole number: a chunk 128 wide with 33 samples gives 128 / 32 = 4, and
    // start is -4 * 16 = -64, which puts sample 16 at the local origin.
    const float spacing = std::floor(std::fabs(chunk.BoundsMax.x - chunk.BoundsMin.x) / float(n - 1));
    const float start = -spacing * float((n - 1) / 2);
    ODEStaticGeom* record = nullptr;
    if (!Memory::Alloc(record, true, __FILE__, __LINE__, MemoryTag::Dynamics)) return;
    if (!record->vertices.Reserve(n * n * 3) || !record->indices.Reserve(6 * (n - 1) * (n - 1))) {
        Memory::Free(record, true);
        return;
    }
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
            record->vertices.Add(std::trunc(start + float(c) * spacing));
            // Vertices run row by row along x, while the height field is read with the x index as
            // the major one, hence c * n + r.
            record->vertices.Add(field.GetSample(c * n + r).Height);
            record->vertices.Add(std::trunc(start + float(r) * spacing));
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (uint32_t j = 0; j + 1 < n; ++j) {
            const uint32_t t = j * n + i, g = (j + 1) * n + i;
            // Two triangles share the diagonal from t to g + 1, both wound to face up. With n = 3
            // the first cell has t = 0 and g = 3, giving 0-4-1 and 4-0-3.
            for (uint32_t index : {t, g + 1, t + 1, g + 1, t, g}) record->indices.Add(index);
        }
    }
    if (!BuildStaticTriMesh(record, chunkIndex)) return;
    dGeomSetPosition(record->geom, position.x, position.y, position.z);
    // The table owns the record from here on; if it refuses it, nothing else would free it.
    if (!m_terrainGeoms.Add(chunkIndex, record)) DestroyStaticGeom(record);
}

// Does nothing for a chunk without a geom, so BuildTerrainGeom can call it unconditionally.
void SceneDynamicsManager::RemoveTerrainGeom(uint32_t chunkIndex) {
    const ScopedLock lock(m_terrainMutex);
    uint32_t index;
    if (!m_terrainGeoms.SearchIndex(chunkIndex, index)) return;
    ODEStaticGeom* record = m_terrainGeoms.GetAt(index);
    m_terrainGeoms.RemoveAt(index);
    DestroyStaticGeom(record);
}

void SceneDynamicsManager::RemoveAllTerrainGeoms() {
    while (!m_terrainGeoms.IsEmpty()) RemoveTerrainGeom(m_terrainGeoms.GetKeyAt(0));
    m_terrainGeoms.RemoveAll(true);
}

}  // namespace EngineCore
