// The chunk tree's per-camera step: level-of-detail choice of the nodes to draw, lazy node meshes and the
// streaming of node textures (roots synchronously, other nodes through the file manager's preload or, with
// a streaming base, through the client's download cache).

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

constexpr uint32_t kOptionTerrainsQuality = 9;
// Bounds both the downward recursion of SelectNodes and the upward parent walk of
// ResolveNodeTextures, so that a damaged tree with looping links still ends.
constexpr uint32_t kMaxDepth = 64;
// Largest mesh resolution whose vertex count still fits 16-bit indices.
constexpr uint32_t kMaxMeshResolution = 253;
constexpr uint32_t kOccluder = 0x1;

Vector3 WorldPosition(const Object* object) { return TerrainChunk::WorldPositionOf(object); }

ObjectShapeAttributes* ShapeOf(Object* object) {
    return object ? static_cast<ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape)) : nullptr;
}

// Takes the pointer by reference and nulls it, so a slot never keeps a released texture and
// releasing an empty slot does nothing.
void ReleaseTexture(GFXTexture*& texture) {
    if (texture) texture->Release();
    texture = nullptr;
}

}  // namespace

// Level of detail ----------------------------------------------------------------------------------------

void TerrainChunkTree::Update(Object* camera) {
    if (!Terrain || !camera) return;
    CameraPosition = WorldPosition(camera);
    float sizeFactor = 0.0f;
    // Without camera attributes the size factor stays 0 and the frustum of the previous call is
    // kept.
    if (auto* lens = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera))) {
        CameraFrustum = lens->frustum;
        // The angle is in radians, as std::tan expects: pi/4 gives a tangent of 1 and so a size
        // factor of 0.5. A tangent near zero gives 0 instead of a division by zero.
        const float twoTan = 2.0f * std::tan(lens->fieldOfView);
        sizeFactor = std::fabs(twoTan) < 1e-6f ? 0.0f : 1.0f / twoTan;
    }
    BoundsMin = Terrain->BoundsMin;
    BoundsMax = Terrain->BoundsMax;
    const uint8_t quality = Kernel::GetInstance()->GetOption(kOptionTerrainsQuality);
    // The new quality must be stored before the release, because HoldsTextures reads it to decide
    // which nodes keep their textures. The release also has to come before the visible list is
    // rebuilt, since its entries copy raw texture pointers from the nodes.
    if (quality != TerrainsQuality) {
        TerrainsQuality = quality;
        ReleaseUnusedTextures();
    } else {
        TerrainsQuality = quality;
    }
    VisibleNodes.RemoveAll(false);
    VisibleNodes.Reserve(Terrain->Chunks.GetCount());
    // A root that reports itself too small has added nothing, so it is added here; every root is
    // therefore covered by at least one entry.
    for (uint32_t r = 0; r < Roots.GetCount(); ++r)
        if (!SelectNodes(Roots[r], sizeFactor, 0)) AddVisibleNode(Roots[r]);
    // Nodes in the frustum come first, then the nearest ones. The loop below walks in this order,
    // so the limited texture loads go first to what the camera sees close by.
    std::sort(VisibleNodes.GetData(), VisibleNodes.GetData() + VisibleNodes.GetCount(),
              [](const VisibleNode& a, const VisibleNode& b) {
                  if (a.InFrustum != b.InFrustum) return a.InFrustum > b.InFrustum;
                  return a.DistanceSquared < b.DistanceSquared;
              });
    // A finished download gives up the single pending slot even if its node is no longer visible;
    // otherwise it would block all later downloads. A node that still wants the file finds it in
    // the cache on its next request.
    if (!PendingDownload.IsEmpty() && Kernel::GetInstance()->GetCacheFileStatus(PendingDownload) >= 1.0f)
        PendingDownload = String();
    ++FramesSinceTextureLoad;
    // Nothing to draw counts as fully textured, and leaving here keeps the division at the end
    // away from a zero count.
    if (VisibleNodes.IsEmpty()) {
        TextureStatus = 1.0f;
        return;
    }
    uint32_t missing = 0;
    for (uint32_t e = 0; e < VisibleNodes.GetCount(); ++e) {
        const uint32_t index = VisibleNodes[e].Node;
        if (Nodes[index]->Flags & kFlagGeometryDirty) BuildNodeGeometry(index);
        if (IsNodeComplete(index)) continue;
        // Takes the position in the visible list, not the node index, because it writes borrowed
        // textures into the entry. A result other than kNone is an ancestor that must load before
        // this node, so detail arrives from coarse to fine.
        const uint32_t next = ResolveNodeTextures(e);
        if (next != kNone) {
            // At least TextureLoadInterval steps must pass between successful loads. The test
            // comes first, so LoadNodeTextures is not even called, and queues nothing, while the
            // interval is running.
            if (TextureLoadInterval <= FramesSinceTextureLoad && LoadNodeTextures(next)) {
                FramesSinceTextureLoad = 0;
                continue;
            }
            ++missing;
            continue;
        }
        // A node that holds no textures at this quality, or that had a failed load, goes on
        // drawing with its ancestor's textures and is not counted as missing.
        if (!HoldsTextures(index) || (Nodes[index]->Flags & kFailureFlags)) continue;
        if (TextureLoadInterval <= FramesSinceTextureLoad && LoadNodeTextures(index)) {
            FramesSinceTextureLoad = 0;
            continue;
        }
        ++missing;
    }
    // With 8 visible nodes of which 2 still wait for textures, the status is 1 - 2/8 = 0.75.
    TextureStatus = 1.0f - float(missing) / float(VisibleNodes.GetCount());
}

// Returns false when the node is too small on screen, having added nothing, so the caller must add
// it or cover its area. Returns true when the node or its descendants are already in the visible
// list.
bool TerrainChunkTree::SelectNodes(uint32_t index, float sizeFactor, uint32_t depth) {
    const Node* node = Nodes[index];
    const Vector3 centre = (node->BoundsMin + node->BoundsMax) * 0.5f;
    const float d = (centre - CameraPosition).Length();
    const float g = (node->BoundsMax - node->BoundsMin).Length();
    // The apparent size is the box diagonal over the distance, times the size factor: a diagonal
    // of 100 at distance 200 with factor 0.5 gives 0.25. It is then clamped to 0..1 before the
    // comparison with the threshold.
    float s = (std::fabs(d) < 1e-6f ? 0.0f : g / d) * sizeFactor;
    if (s <= 0.0f) s = 0.0f;
    if (s >= 1.0f) s = 1.0f;
    if (s < LODSwitchThreshold) return false;
    bool chosen[4] = {false, false, false, false};
    bool any = false;
    if (depth < kMaxDepth) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t child = Nodes[index]->Children[c];
            if (child == kNone) continue;
            chosen[c] = SelectNodes(child, sizeFactor, depth + 1);
            any = any || chosen[c];
        }
    }
    // Once one child is drawn, this node must not be, or the two would overlap. The children that
    // were too small are then added as they are, so that no quarter of the area is left as a hole.
    if (any) {
        for (uint32_t c = 0; c < 4; ++c)
            if (!chosen[c] && Nodes[index]->Children[c] != kNone) AddVisibleNode(Nodes[index]->Children[c]);
        return true;
    }
    // No child was large enough, so this node stands for its whole area. The meshes and textures
    // below it are given up and come back through the dirty flag and the streaming when the camera
    // gets closer.
    AddVisibleNode(index);
    if (!Nodes[index]->IsLeaf())
        for (uint32_t c = 0; c < 4; ++c) ReleaseSubtree(Nodes[index]->Children[c]);
    return true;
}

// The entry takes a copy of the texture pointers as they are now. A texture loaded later in the
// same Update reaches the list only when the next Update rebuilds it.
void TerrainChunkTree::AddVisibleNode(uint32_t index) {
    const Node* node = Nodes[index];
    VisibleNode entry;
    entry.Node = index;
    entry.DistanceSquared = (WorldPosition(node->Object) - CameraPosition).SquaredLength();
    // Nodes outside the frustum stay in the list and are only marked, so they still get meshes and
    // textures, after the visible ones.
    entry.InFrustum = CameraFrustum.ClassifyBox(BoundingBox(node->BoundsMin, node->BoundsMax)) != Frustum::kOutside;
    for (uint32_t t = 0; t < 3; ++t) entry.Textures[t] = node->Textures[t];
    VisibleNodes.Add(entry);
}

void TerrainChunkTree::ReleaseSubtree(uint32_t index) {
    // An explicit stack: the depth of a loaded tree is not trusted.
    Array<uint32_t, 0> stack;
    stack.Add(index);
    while (!stack.IsEmpty()) {
        const uint32_t i = stack.GetLast();
        stack.RemoveLast();
        // Skips the marker of an absent child as well as a damaged index, which is why callers can
        // pass child links unchecked.
        if (i >= Nodes.GetCount()) continue;
        InvalidateNodeGeometry(i);
        Node* node = Nodes[i];
        for (GFXTexture*& texture : node->Textures) ReleaseTexture(texture);
        if (!node->IsLeaf())
            for (uint32_t child : node->Children) stack.Add(child);
    }
}

void TerrainChunkTree::InvalidateNodeGeometry(uint32_t index) {
    Node* node = Nodes[index];
    ObjectShapeAttributes* shape = ShapeOf(node->Object);
    // Only the mesh is dropped; the mesh instance stays on the shape and BuildNodeGeometry puts
    // the next mesh into it.
    if (shape && shape->GetMeshInstance()) shape->GetMeshInstance()->SetMesh(nullptr);
    node->Flags |= kFlagGeometryDirty;
}

// Geometry -----------------------------------------------------------------------------------------------

bool TerrainChunkTree::BuildNodeGeometry(uint32_t index) {
    Node* node = Nodes[index];
    // Cleared before anything can fail, so a failed build is not repeated on each step but waits
    // until InvalidateNodeGeometry marks the node again.
    node->Flags &= ~kFlagGeometryDirty;
    const uint32_t r = Terrain ? Terrain->MeshResolution : 0;
    // At 0 the cell size is undefined; above 253 the vertices no longer fit 16-bit indices.
    if (r < 1 || r > kMaxMeshResolution) return true;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXMesh* mesh = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kMesh)) : nullptr;
    if (!mesh) return true;
    GFXMeshSubset* subset = mesh->CreateSubset();
    const uint32_t n = r + 1;
    // A grid of n * n vertices plus four skirt strips of n each. For r = 4 that is 25 + 20 = 45
    // vertices and 96 + 96 = 192 indices; for r = 253 it is 65532 vertices, while 254 would need
    // 66045, too many for 16 bits.
    const uint32_t vertexCount = n * n + 4 * n, indexCount = 6 * r * r + 24 * r;
    GFXVertexBuffer* vb = nullptr;
    GFXIndexBuffer* ib = nullptr;
    if (!subset || !GFXVertexBuffer::Create(1, 0, vertexCount, vb) || !vb ||
        !GFXIndexBuffer::Create(2, 0, indexCount, ib) || !ib || !vb->Lock(2, 0, 0, 0)) {
        if (vb) vb->Release();
        if (ib) ib->Release();
        mesh->Release();
        return true;
    }
    // The vertex buffer is already locked at this point, so it has to be unlocked before it is
    // released.
    if (!ib->Lock(2, 0, 0, 0)) {
        vb->Unlock();
        vb->Release();
        ib->Release();
        mesh->Release();
        return true;
    }
    const Vector3 o = WorldPosition(node->Object);
    // The cell size is rounded down to a whole unit. A box 128 wide with r = 4 gives cells of 32,
    // a start at -64 and a far edge at 64, relative to the node object's position.
    const float s = std::floor(std::fabs(node->BoundsMax.x - node->BoundsMin.x) / float(r));
    const float a = -(s * float(r / 2));
    const float floorY = BoundsMin.y;
    const float fr = float(r);
    // Each vertex is eight packed floats, 32 bytes, placed by the buffer's own stride, which must
    // not be smaller than that.
    auto vertex = [&](uint32_t i, float x, float y, float z, const Vector3& normal, float u, float v) {
        const float f[8] = {x, y, z, normal.x, normal.y, normal.z, u, v};
        std::memcpy(vb->LockedData + size_t(i) * vb->Stride, f, sizeof(f));
    };
    for (uint32_t i = 0; i <= r; ++i) {
        for (uint32_t j = 0; j <= r; ++j) {
            const float x = a + s * float(j), z = a + s * float(i);
            // The index runs along z first: j steps x by n vertices and i steps z by one. The u
            // coordinate follows z and v follows x, and ResolveNodeTextures relies on the same
            // swap.
            vertex(n * j + i, x, GetHeight(o.x + x, o.z + z, false), z, GetNormal(o.x + x, o.z + z, false),
                   float(i) / fr, float(j) / fr);
        }
    }
    const float edge = a + s * fr;
    // The skirt repeats the border vertices lower down, which hides the cracks between neighbours
    // of different detail. The strips are, in order, the low z, high z, low x and high x edges,
    // each with the texture coordinates of the border it hangs from.
    for (uint32_t e = 0; e < 4; ++e) {
        for (uint32_t k = 0; k <= r; ++k) {
            const float along = a + s * float(k), t = float(k) / fr;
            float x = 0, z = 0, u = 0, v = 0;
            switch (e) {
            case 0: x = along; z = a; u = 0; v = t; break;
            case 1: x = along; z = edge; u = 1; v = t; break;
            case 2: x = a; z = along; u = t; v = 0; break;
            default: x = edge; z = along; u = t; v = 1; break;
            }
            // The skirt hangs 10 units below the surface but not below the terrain's lowest point:
            // a height of 25 gives 15, or 20 if the floor is at 20.
            float y = GetHeight(o.x + x, o.z + z, false) - 10.0f;
            if (y < floorY) y = floorY;
            vertex(n * n + e * n + k, x, y, z, GetNormal(o.x + x, o.z + z, false), u, v);
        }
    }
    uint8_t* out = ib->LockedData;
    uint32_t w = 0;
    auto tri = [&](uint32_t p, uint32_t q, uint32_t t) {
        const uint16_t values[3] = {uint16_t(p), uint16_t(q), uint16_t(t)};
        std::memcpy(out + size_t(w) * 2, values, sizeof(values));
        w += 3;
    };
    for (uint32_t i = 0; i < r; ++i) {
        for (uint32_t j = 0; j < r; ++j) {
            // Two triangles for each cell, both facing up. With n = 5 the first cell gives 0, 1, 6
            // and 6, 5, 0.
            const uint32_t v = n * j + i;
            tri(v, v + 1, v + n + 1);
            tri(v + n + 1, v + n, v);
        }
    }
    // The low z border has i = 0, so its grid vertices lie n apart while the skirt vertices are
    // consecutive. Opposite strips use mirrored winding so that each one faces outwards.
    for (uint32_t k = 0; k < r; ++k) {
        const uint32_t g = n * k, t = n * n + k;
        tri(g, t + 1, t);
        tri(t + 1, g, g + n);
    }
    for (uint32_t k = 0; k < r; ++k) {
        const uint32_t g = n * k + r, t = n * n + n + k;
        tri(g, t, t + 1);
        tri(t + 1, g + n, g);
    }
    // Along the low x border the grid vertices are consecutive, so the step is 1 here and in the
    // next strip, not n.
    for (uint32_t k = 0; k < r; ++k) {
        const uint32_t g = k, t = n * n + 2 * n + k;
        tri(g, t, t + 1);
        tri(t + 1, g + 1, g);
    }
    for (uint32_t k = 0; k < r; ++k) {
        const uint32_t g = n * r + k, t = n * n + 3 * n + k;
        tri(g, t + 1, t);
        tri(g + 1, t + 1, g);
    }
    vb->Unlock();
    ib->Unlock();
    subset->SetVertexBuffer(vb);
    subset->SetIndexBuffer(ib);
    subset->SetPrimitiveType(0);
    subset->ComputeBoundingBox();
    mesh->ComputeBoundingVolumes();
    if (ObjectShapeAttributes* shape = ShapeOf(node->Object)) {
        GFXMeshInstance* instance = shape->GetMeshInstance();
        if (instance) instance->SetMesh(mesh);
        else if (shape->CreateMeshInstance(mesh)) instance = shape->GetMeshInstance();
        if (instance) {
            instance->SetSubsetMaterial(0, NodeMaterial);
            instance->InstanceFlags |= kOccluder;
        }
        node->Object->Update(true);
    }
    // Drops the references this method got from creating the buffers and the mesh, as the failure
    // paths above do.
    ib->Release();
    vb->Release();
    mesh->Release();
    return true;
}

// Texture streaming --------------------------------------------------------------------------------------

bool TerrainChunkTree::HoldsTextures(uint32_t index) const {
    const Node* node = Nodes[index];
    const uint32_t q = TerrainsQuality;
    // Roots and leaves hold textures at any quality. The others do so at every (5 - q)th level: q
    // = 2 keeps levels divisible by 3, q = 3 the even ones. Since q is below 4 from here on, the
    // divisor is at least 2.
    if (q >= 4 || node->Parent == kNone || node->IsLeaf()) return true;
    return node->Level % (5 - q) == 0;
}

bool TerrainChunkTree::IsNodeComplete(uint32_t index) const {
    const Node* node = Nodes[index];
    // A slot without a name needs no texture and does not count. A slot whose load failed keeps
    // the node incomplete for good, so callers test the failure flags as well.
    for (uint32_t t = 0; t < 3; ++t)
        if (!node->TextureNames[t].IsEmpty() && !node->Textures[t]) return false;
    return true;
}

// A true result makes Update restart the load interval. A root goes through all its slots in one
// call; other nodes return after the first texture, which spreads the cost over several steps.
bool TerrainChunkTree::LoadNodeTextures(uint32_t index) {
    Node* node = Nodes[index];
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    if (!factory) return false;
    static const uint32_t kFailure[3] = {kFlagColorMapFailed, kFlagNormalMapFailed, kFlagLightMapFailed};
    bool loaded = false;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        const String& name = node->TextureNames[slot];
        // A slot that failed once is not tried again while its flag is set.
        if (name.IsEmpty() || node->Textures[slot] || (node->Flags & kFailure[slot])) continue;
        if (node->Parent == kNone) {
            Resource* texture = factory->GetResource(Resource::kTexture, kernel->GetCurrentPack() + name);
            if (texture) {
                node->Textures[slot] = static_cast<GFXTexture*>(texture);
                loaded = true;
            } else {
                node->Flags |= kFailure[slot];
            }
            continue;
        }
        if (Terrain->StreamingURL.IsEmpty()) {
            FileManager* files = kernel->GetFileManager();
            if (!files) continue;
            const String path = kernel->GetBasePath() + kernel->GetCurrentPack() + factory->GetRootFolder() +
                                factory->GetTypeFolder(Resource::kTexture) + name + ".dds";
            // Still waiting in the preload queue: leave the slot for a later step instead of
            // reading the file here and stalling.
            if (files->IsFileQueuedForPreload(path)) continue;
            FileManager::FileEntry* cached = files->FindCachedFile(path);
            if (!cached || cached->done.load(std::memory_order_acquire)) {
                files->QueueFileForPreload(path);
                continue;
            }
            Resource* texture = factory->GetResource(Resource::kTexture, kernel->GetCurrentPack() + name);
            if (!texture) {
                node->Flags |= kFailure[slot];
                continue;
            }
            node->Textures[slot] = static_cast<GFXTexture*>(texture);
            return true;
        }
        const String file = name + ".dds";
        // There is one pending download for the whole tree. A negative status means the file is
        // not in the cache and has to be requested, 1 or more means it is ready, and anything
        // between means it is still under way.
        if (PendingDownload.IsEmpty()) {
            PendingDownload = file;
            const float status = kernel->GetCacheFileStatus(PendingDownload);
            if (status < 0.0f) {
                kernel->AddCacheFile(PendingDownload, Terrain->StreamingURL + "Resources/Textures/" + PendingDownload,
                                     String(), false);
                continue;
            }
            if (status >= 1.0f) {
                node->Textures[slot] = static_cast<GFXTexture*>(factory->GetResource(Resource::kTexture, name));
                PendingDownload = String();
                return true;
            }
            continue;
        }
        if (PendingDownload.GetLength() >= name.GetLength() &&
            std::memcmp(PendingDownload.GetBuffer(), name.GetBuffer(), name.GetLength()) == 0) {
            const float status = kernel->GetCacheFileStatus(PendingDownload);
            // The file was already requested, so a negative status now means that the download
            // failed. The slot is flagged and the pending name cleared, which lets other textures
            // have their turn.
            if (status < 0.0f) {
                PendingDownload = String();
                node->Flags |= kFailure[slot];
                continue;
            }
            if (status >= 1.0f) {
                node->Textures[slot] = static_cast<GFXTexture*>(factory->GetResource(Resource::kTexture, name));
                PendingDownload = String();
                return true;
            }
        }
    }
    return loaded;
}

// Walks up from the parent to the nearest ancestor with complete textures and lends them to the
// entry. Returns the highest incomplete ancestor passed on the way, or kNone if there was none.
uint32_t TerrainChunkTree::ResolveNodeTextures(uint32_t entry) {
    VisibleNode& e = VisibleNodes[entry];
    const Node* n = Nodes[e.Node];
    uint32_t result = kNone;
    uint32_t p = n->Parent;
    for (uint32_t depth = 0; p != kNone && p < Nodes.GetCount() && depth < kMaxDepth; ++depth) {
        const Node* a = Nodes[p];
        if (HoldsTextures(p) && !(a->Flags & kFailureFlags)) {
            if (IsNodeComplete(p)) {
                // All three textures are replaced together, even where the node has some of its
                // own, because the entry has a single offset and scale for them.
                for (uint32_t t = 0; t < 3; ++t) e.Textures[t] = a->Textures[t];
                const float az = std::fabs(a->BoundsMax.z - a->BoundsMin.z), ax = std::fabs(a->BoundsMax.x - a->BoundsMin.x);
                // Maps the node into the ancestor's texture, with z in the first component to
                // match the mesh's u. A node from z 100 to 200 in an ancestor from 0 to 400 gets
                // offset 0.25 and scale 0.25.
                e.TextureOffset = Vector2(az > 0 ? (n->BoundsMin.z - a->BoundsMin.z) / az : 0.0f,
                                          ax > 0 ? (n->BoundsMin.x - a->BoundsMin.x) / ax : 0.0f);
                e.TextureScale = Vector2(az > 0 ? std::fabs(n->BoundsMax.z - n->BoundsMin.z) / az : 1.0f,
                                         ax > 0 ? std::fabs(n->BoundsMax.x - n->BoundsMin.x) / ax : 1.0f);
                return result;
            }
            // Overwritten at each step up, so the coarsest missing ancestor wins and is loaded
            // first.
            result = p;
        }
        p = a->Parent;
    }
    return result;
}

void TerrainChunkTree::ReleaseUnusedTextures() {
    for (uint32_t i = 0; i < Nodes.GetCount(); ++i) {
        // A node with a failed load loses its other textures too, since its descendants pass over
        // it when they look for textures to borrow.
        if (HoldsTextures(i) && !(Nodes[i]->Flags & kFailureFlags)) continue;
        for (GFXTexture*& texture : Nodes[i]->Textures) ReleaseTexture(texture);
    }
}

}  // namespace EngineCore
