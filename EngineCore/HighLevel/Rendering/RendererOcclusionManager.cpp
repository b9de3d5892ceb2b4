/*
 * Finds objects with no visible pixel by drawing their boxes inside hardware queries and counting
 * empty results in a row. IssueQueries turns the candidates into token and query pairs in
 * m_queries, ReadResults later turns those pairs into m_hiddenCounts, and IsHidden looks only at
 * these counts. In a frame ReadResults has to run before RequestQueries and AddCandidate, since it
 * clears the request, and IssueQueries runs after them. While a result is outstanding, m_waiting
 * holds the cycle still: requests, candidates and new queries are refused until ReadResults
 * reaches the end of the list.
 */
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>

namespace EngineCore {

namespace {

// Gives null when the kernel or its resource factory does not exist, so callers must test the
// result.
Resource* NewTemporary(uint32_t type) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    return factory ? factory->CreateTemporaryResource(type) : nullptr;
}

}  // namespace

RendererOcclusionManager::RendererOcclusionManager() {
    m_boxMesh = static_cast<GFXMesh*>(NewTemporary(Resource::kMesh));
    if (m_boxMesh) GFXMeshGenerator::GetInstance().CreateBox(m_boxMesh->CreateSubset(), Vector3(1, 1, 1), Vector3(0, 0, 0));
    m_boxMaterial = static_cast<GFXMaterial*>(NewTemporary(Resource::kMaterial));
    // Changes just these two flag bits and leaves the material's other flags as they were created.
    if (m_boxMaterial) m_boxMaterial->Flags = (m_boxMaterial->Flags & ~0x20u) | 0x80u;
}

RendererOcclusionManager::~RendererOcclusionManager() {
    if (m_boxMesh) m_boxMesh->Release();
    if (m_boxMaterial) m_boxMaterial->Release();
    // The queries belong to the device, so they can be destroyed only while the kernel still has
    // one.
    if (GFXDevice* device = Device())
        for (uint32_t i = 0; i < m_queryPool.GetCount(); ++i) device->DestroyOcclusionQuery(m_queryPool[i]);
    m_queryPool.RemoveAll(true);
    m_candidates.RemoveAll(true);
    m_hiddenCounts.RemoveAll(true);
    m_queries.RemoveAll(true);
}

GFXDevice* RendererOcclusionManager::Device() const {
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetGraphicDevice() : nullptr;
}

void RendererOcclusionManager::RequestQueries() {
    if (!m_waiting) m_requested = 1;
}

void RendererOcclusionManager::AddCandidate(Object* object) {
    if (!m_waiting && object) m_candidates.Add(object);
}

bool RendererOcclusionManager::IsHidden(Object* object) const {
    // Nothing counted yet (always so without queries): no object needs a token for the answer.
    if (!m_enabled || !object || m_hiddenCounts.IsEmpty()) return false;
    const uint32_t* count = m_hiddenCounts.Get(object->GetToken());
    // The fourth empty result in a row is the first that hides the object. A token without an
    // entry counts as visible.
    return count && *count > 3;
}

void RendererOcclusionManager::ReadResults() {
    GFXDevice* device = Device();
    if (device && device->GetCaps().OcclusionQuerySupport) {
        // Starts at m_readIndex, so results already counted before an interrupted read are not
        // counted a second time.
        for (uint32_t i = m_readIndex; i < m_queries.GetCount(); ++i) {
            uint32_t pixels = 0;
            if (!device->GetOcclusionQueryResult(m_queries.GetAt(i), pixels)) {
                m_readIndex = i;
                // The rest of the list is kept for the next call. With results 0 to 4 read and 5
                // not ready, m_readIndex becomes 5 and the next call resumes there.
                m_waiting = 1;
                return;
            }
            const uint32_t token = m_queries.GetKeyAt(i);
            if (token == 0) continue;
            if (pixels == 0) {
                if (uint32_t* count = m_hiddenCounts.Get(token)) ++*count;
                else m_hiddenCounts.Add(token, 1u);
            } else {
                // One visible pixel ends the streak: the entry goes, and counting starts again
                // from 1 at the next empty result.
                m_hiddenCounts.Remove(token);
            }
        }
    }
    // Reached only when every result was read or the device has no queries. Clearing the flags
    // lets the next round be requested.
    m_queries.RemoveAll(false);
    m_requested = m_waiting = 0;
    m_readIndex = 0;
}

void RendererOcclusionManager::IssueQueries() {
    GFXDevice* device = Device();
    if (!device || !device->GetCaps().OcclusionQuerySupport) {
        m_candidates.RemoveAll(false);
        return;
    }
    if (m_waiting) return;
    if (!m_enabled || !m_requested) {
        // Without a request no fresh results will come, so the old counts are dropped and nothing
        // stays hidden on outdated evidence.
        m_hiddenCounts.RemoveAll(false);
        m_candidates.RemoveAll(false);
        return;
    }
    const uint32_t count = m_candidates.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        // Picks a random swap partner: with 5 candidates and a random value of 0.5, j is 2. For
        // large counts the small subtraction is lost in float rounding, so the j < count test
        // below guards the array.
        const uint32_t j = static_cast<uint32_t>((static_cast<float>(count) - 1e-6f) * Math::Random());
        if (j != i && j < count) {
            Object* t = m_candidates[i];
            m_candidates[i] = m_candidates[j];
            m_candidates[j] = t;
        }
    }
    // Clears the state that earlier object drawing may have left on the device, so that the boxes
    // are drawn without bones, lights, light maps or overrides.
    device->FogInput = 0;
    device->BoneMatrices.RemoveAll(false);
    device->ClearLights();
    device->SetVertexColorBuffer(nullptr);
    device->SetTangentBuffer(nullptr);
    device->SetLightMapUVBuffer(nullptr);
    device->SetLightMapTexture(nullptr);
    device->SetMaterial(m_boxMaterial);
    device->OverrideEmissive = device->OverrideAmbient = device->OverrideDiffuse = 0x000000FFu;
    device->SetEffectMap0Override(nullptr, GFXDevice::kOverrideNone);
    device->SetEffectMap1Override(nullptr, GFXDevice::kOverrideNone);
    for (GFXDevice::OverridePair& o : device->Overrides) o = GFXDevice::OverridePair();
    // Both switches are saved because the boxes are drawn without programs. They are put back
    // after the loop, and only where the device supports them.
    const uint8_t vertexPrograms = device->UseVertexPrograms, fragmentPrograms = device->UseFragmentPrograms;
    device->UseVertexPrograms = device->UseFragmentPrograms = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Object* candidate = m_candidates[i];
        const uint32_t token = candidate->GetToken();
        // An object offered twice gets one query, because m_queries holds one entry per token.
        if (m_queries.Contains(token)) continue;
        // The number of queries issued so far is also the next free pool slot. With a pool of 2,
        // the third query finds slot 2 missing and creates it; later rounds reuse it.
        const uint32_t slot = m_queries.GetCount();
        uint32_t query = 0;
        if (slot < m_queryPool.GetCount()) {
            query = m_queryPool[slot];
        } else {
            query = device->CreateOcclusionQuery();
            if (!query) break;
            m_queryPool.Add(query);
        }
        // If the query cannot begin, nothing is added, so the next candidate tries the same slot.
        if (device->BeginOcclusionQuery(query)) {
            DrawBox(candidate);
            m_queries.Add(token, query);
            device->EndOcclusionQuery(query);
        }
    }
    device->UseVertexPrograms = vertexPrograms && device->GetCaps().VertexProgramSupport ? 1 : 0;
    device->UseFragmentPrograms = fragmentPrograms && device->GetCaps().FragmentProgramSupport ? 1 : 0;
    // Drops the count of each object that got no query this round, so a streak never spans a gap.
    // Going backwards keeps the remaining indices valid while entries are removed.
    for (uint32_t i = m_hiddenCounts.GetCount(); i-- > 0;)
        if (!m_queries.Contains(m_hiddenCounts.GetKeyAt(i))) m_hiddenCounts.RemoveAt(i);
    m_candidates.RemoveAll(false);
}

void RendererOcclusionManager::DrawBox(Object* object) {
    GFXDevice* device = Device();
    GFXMeshSubset* subset = m_boxMesh ? m_boxMesh->GetSubset(0) : nullptr;
    if (!device || !subset) return;
    const BoundingBox& box = object->GetBoundingBox();
    const Vector3 centre((box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f);
    // The unit box is scaled to the size and moved to the centre without rotation. A box from x 2
    // to x 6 gives centre 4 and size 4.
    const Vector3 size(std::fabs(box.max.x - box.min.x), std::fabs(box.max.y - box.min.y), std::fabs(box.max.z - box.min.z));
    Matrix44 world;
    world.Set(centre, Quaternion(0.0f, 0.0f, 0.0f, 1.0f), size);
    device->SetWorldMatrix(world);
    device->SetVertexBuffer(subset->VertexBuffer);
    device->SetIndexBuffer(subset->IndexBuffer);
    device->SetPrimitiveType(subset->PrimitiveType);
    device->DrawPrimitives(false, false, 15, 1.0f, 0.0f, 1.0f);
}

}  // namespace EngineCore
