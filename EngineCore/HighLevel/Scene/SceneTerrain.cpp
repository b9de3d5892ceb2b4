// The scene's terrain: made, destroyed, and read from and written to the scene file's terrain chunk (a
// terrain block, or nothing for a scene without terrain). A damaged block costs the scene its terrain, not
// its load: the chunk is closed and the rest of the file is read as usual.

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

Terrain* Scene::CreateTerrain() {
    DestroyTerrain();
    m_terrain = new Terrain();
    if (m_terrain) {
        m_terrain->SetScene(this);
        // Sectorization follows the terrain's grid and splits heights at its chunk tops.
        if (m_sectorManager) m_sectorManager->SetTerrain(&m_terrain->GetSectorOutline());
    }
    return m_terrain;
}

void Scene::DestroyTerrain() {
    if (m_sectorManager) m_sectorManager->SetTerrain(nullptr);
    delete m_terrain;
    m_terrain = nullptr;
}

void Scene::LoadTerrainChunk(File& file) {
    file.BeginReadChunk();
    if (file.GetCurrentChunkSize() != 0) {
        Terrain* terrain = CreateTerrain();
        if (terrain && !terrain->Load(file)) {
            Log::ErrorF(3, "Scene '%s': the terrain block is damaged; the scene has no terrain", m_name.GetBuffer());
            DestroyTerrain();
        }
    }
    file.EndReadChunk();
}

void Scene::SaveTerrainChunk(File& file) {
    file.BeginWriteChunk();
    if (m_terrain) m_terrain->Save(file);
    file.EndWriteChunk();
}

}  // namespace EngineCore
