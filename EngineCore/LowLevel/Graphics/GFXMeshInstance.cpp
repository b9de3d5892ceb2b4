/*
 * Gives a shared mesh what one placed copy of it needs: a material per subset, material overrides,
 * vertex colours, lightmap coordinates and a lightmap texture, all indexed by subset number.
 * Setters keep StateFlags and the shadow counters in step with these lists. GetSubsetVertexBuffer
 * hands out the mesh's own buffer where that is enough and otherwise builds, once, a combined
 * buffer that merges in the instance's data. PurgeUnusedVertexData removes what the materials do
 * not use; Save runs it before writing, so saving can change the instance. Load reads the same
 * sequence back and adapts older versions, with materials in place before the purge consults them.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;
constexpr uint8_t kLockRead = 1, kLockWrite = 2;
constexpr uint8_t kMarkerPresent = 0xFF, kMarkerAbsent = 0x00;
// The driver kind whose colours are stored blue first.
constexpr uint32_t kDriverSwappedColours = 4;

// Releases the slot's reference and leaves it null, so dropping a slot twice does no harm.
template <typename T> void Drop(T*& slot) { ReplaceReference(slot, nullptr); }

// A negative attribute offset means that the format lacks the attribute; CopyBytes relies on the
// same rule.
bool HasTwoUVSets(const GFXVertexBuffer* b) { return b->AttributeOffsets[GFXVertexBuffer::kTexCoord1] >= 0; }

// The choice depends on the source format alone, not on which instance data is present. A
// generated box, in format 1, takes the default 8. BuildSubsetVertexBuffer finds its attributes
// through their offsets, so a changed mapping needs no other change there as long as the first 24
// bytes agree.
uint8_t CombinedFormat(uint8_t source) {
    switch (source) {
    case 8: case 9: case 11: return 11;
    case 10: case 13: case 14: return 14;
    case 2: case 12: return 13;
    default: return 8;
    }
}

// Copies an attribute only if both formats have it, so callers can ask for any pair without
// testing first.
void CopyBytes(uint8_t* to, int8_t toOffset, const uint8_t* from, int8_t fromOffset, size_t n) {
    if (toOffset >= 0 && fromOffset >= 0) std::memcpy(to + toOffset, from + fromOffset, n);
}

// The resource of a stored name under the current pack, or null (the factory's reference is the caller's).
Resource* FindStored(uint32_t kind, const String& name) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    // Without a kernel or factory the name simply counts as not found, which Load reports like an
    // unknown name.
    if (!factory) return nullptr;
    String fullName = kernel->GetCurrentPack();
    fullName += name;
    return factory->GetResource(kind, fullName);
}

}  // namespace

GFXMeshInstance::~GFXMeshInstance() {
    // The combined list has no state bit of its own; passing 0 leaves StateFlags unchanged.
    ClearBuffers(CombinedBuffers, 0);
    ClearSubsetMaterialOverrides();
    ClearVertexColors();
    ClearSubsetMaterials();
    ClearLightMapUVs();
    Drop(Mesh);
    // Must follow the release of the mesh: with Mesh null, this call takes its other branch and
    // releases the skinning data.
    UpdateSkinningData();
    Drop(LightMapTexture);
    SubsetOverrides.RemoveAll(true);
    SubsetMaterials.RemoveAll(true);
    CombinedBuffers.RemoveAll(true);
}

// Mesh, lightmap and materials ----------------------------------------------------------------------------

void GFXMeshInstance::SetMesh(GFXMesh* mesh) {
    if (mesh == Mesh) return;
    // The mesh is replaced first because UpdateSkinningData looks at the new one.
    ReplaceReference(Mesh, mesh);
    UpdateSkinningData();
}

// Can be called again at any time. Existing skinning data is kept and pointed at the mesh's
// current skeleton, so going from one skinned mesh to another allocates nothing. When an
// allocation fails the pointer stays null and the state bit clear, yet the answer is still true.
bool GFXMeshInstance::UpdateSkinningData() {
    if (Mesh && (Mesh->Flags & GFXMesh::kFlagSkinned)) {
        if (!SkinningData) {
            GFXSkinningData* created = nullptr;
            if (Memory::Alloc(created, true, __FILE__, __LINE__, MemoryTag::Meshes)) SkinningData = created;
        }
        if (SkinningData) SkinningData->SetSkeleton(Mesh->GetSkeleton());
    } else {
        Drop(SkinningData);
    }
    // The bit mirrors the pointer after each path above, failed allocation included.
    if (SkinningData) StateFlags |= kStateSkinningData;
    else StateFlags &= ~kStateSkinningData;
    return true;
}

void GFXMeshInstance::SetLightMapTexture(GFXTexture* texture) {
    // Every assignment marks the lightmap as assigned, none and the current one included.
    StateFlags |= kStateLightMap;
    ReplaceReference(LightMapTexture, texture);
}

// Called with -1 for a material that leaves a slot and +1 for one that enters. Replacing a caster
// by a material that casts and receives leaves the first counter unchanged and raises the second
// by one. The flags are read at the time of the call, so the counts balance only if a material
// leaves with the shadow flags it came with.
void GFXMeshInstance::CountShadows(GFXMaterial* material, int delta) {
    if (!material) return;
    if (material->Flags & GFXMaterial::kFlagCastShadows) CastShadowsSubsetCount = static_cast<int16_t>(CastShadowsSubsetCount + delta);
    if (material->Flags & GFXMaterial::kFlagReceiveShadows)
        ReceiveShadowsSubsetCount = static_cast<int16_t>(ReceiveShadowsSubsetCount + delta);
}

void GFXMeshInstance::SetSubsetMaterial(uint32_t subset, GFXMaterial* material) {
    // Fills the gap with null slots: setting subset 3 in a list of one adds three entries. If
    // memory runs out, the material is not set.
    while (SubsetMaterials.GetCount() <= subset)
        if (SubsetMaterials.Add(nullptr) == Array<GFXMaterial*, 0>::kInvalidIndex) return;
    // The reference is taken after the growth, since adding entries may move the array's storage.
    GFXMaterial*& slot = SubsetMaterials[subset];
    if (slot == material) return;
    // The old material's flags must be read before its reference is given up, because that may be
    // the last one.
    CountShadows(slot, -1);
    CountShadows(material, +1);
    ReplaceReference(slot, material);
}

void GFXMeshInstance::ClearSubsetMaterials() {
    for (uint32_t i = 0; i < SubsetMaterials.GetCount(); ++i) Drop(SubsetMaterials[i]);
    SubsetMaterials.RemoveAll(true);
    // No materials are left to count, so the counters are reset directly.
    CastShadowsSubsetCount = ReceiveShadowsSubsetCount = 0;
}

// Overrides -----------------------------------------------------------------------------------------------

bool GFXMeshInstance::GetSubsetMaterialOverride(uint32_t subset) {
    // Missing entries are created with default values, up to and including the requested subset.
    while (SubsetOverrides.GetCount() <= subset)
        if (SubsetOverrides.Add(SubsetMaterialOverride()) == Array<SubsetMaterialOverride, 0>::kInvalidIndex)
            return false;
    // Asking for an entry is enough to set the bit, even if no value in it is changed afterwards.
    StateFlags |= kStateOverrides;
    return true;
}

// Leaves the calling method when no entry can be made, so it suits only methods that return void.
// It also declares o, a reference into the list, which must not be used after the list has grown
// again.
#define WITH_OVERRIDE(subset) \
    if (!GetSubsetMaterialOverride(subset)) return; \
    SubsetMaterialOverride& o = SubsetOverrides[subset]

void GFXMeshInstance::OverrideSubsetMaterialEmissive(uint32_t subset, GFXColor color) {
    WITH_OVERRIDE(subset);
    o.Emissive = color;
}
void GFXMeshInstance::OverrideSubsetMaterialAmbient(uint32_t subset, GFXColor color) {
    WITH_OVERRIDE(subset);
    o.Ambient = color;
}
void GFXMeshInstance::OverrideSubsetMaterialDiffuse(uint32_t subset, GFXColor color) {
    WITH_OVERRIDE(subset);
    o.Diffuse = color;
}
void GFXMeshInstance::OverrideSubsetMaterialSpecular(uint32_t subset, GFXColor color) {
    WITH_OVERRIDE(subset);
    o.Specular = color;
}
// The value and its factor are stored together; a caller that wants to change one must pass both.
// The threshold and intensity setters below work alike.
void GFXMeshInstance::OverrideSubsetMaterialOpacity(uint32_t subset, float value, float factor) {
    WITH_OVERRIDE(subset);
    o.Opacity = value;
    o.OpacityFactor = factor;
}
void GFXMeshInstance::OverrideSubsetMaterialOpacityThreshold(uint32_t subset, float value, float factor) {
    WITH_OVERRIDE(subset);
    o.OpacityThreshold = value;
    o.OpacityThresholdFactor = factor;
}
void GFXMeshInstance::OverrideSubsetMaterialEffectIntensity(uint32_t subset, float value, float factor) {
    WITH_OVERRIDE(subset);
    o.EffectIntensity = value;
    o.EffectIntensityFactor = factor;
}
void GFXMeshInstance::SetSubsetEffectMap0AdditionalUVOffset(uint32_t subset, float u, float v) {
    WITH_OVERRIDE(subset);
    o.EffectMap0UVOffset = Vector2(u, v);
}
void GFXMeshInstance::SetSubsetEffectMap0AdditionalUVScale(uint32_t subset, float u, float v) {
    WITH_OVERRIDE(subset);
    o.EffectMap0UVScale = Vector2(u, v);
}
// The pair u, v goes into the first two components and the angle into the third, with no
// conversion of units.
void GFXMeshInstance::SetSubsetEffectMap0AdditionalUVRotation(uint32_t subset, float u, float v, float angle) {
    WITH_OVERRIDE(subset);
    o.EffectMap0UVRotation = Vector3(u, v, angle);
}
void GFXMeshInstance::SetSubsetEffectMap1AdditionalUVOffset(uint32_t subset, float u, float v) {
    WITH_OVERRIDE(subset);
    o.EffectMap1UVOffset = Vector2(u, v);
}
void GFXMeshInstance::SetSubsetEffectMap1AdditionalUVScale(uint32_t subset, float u, float v) {
    WITH_OVERRIDE(subset);
    o.EffectMap1UVScale = Vector2(u, v);
}
void GFXMeshInstance::SetSubsetEffectMap1AdditionalUVRotation(uint32_t subset, float u, float v, float angle) {
    WITH_OVERRIDE(subset);
    o.EffectMap1UVRotation = Vector3(u, v, angle);
}
// The kind is stored beside the untyped pointer, and a null object forces kMapNone whatever kind
// was passed. The two therefore cannot disagree about whether a map is set.
void GFXMeshInstance::OverrideSubsetMaterialEffectMap0(uint32_t subset, Resource* object, uint8_t kind) {
    WITH_OVERRIDE(subset);
    ReplaceReference(o.EffectMap0, object);
    o.EffectMap0Kind = object ? kind : kMapNone;
}
void GFXMeshInstance::OverrideSubsetMaterialEffectMap1(uint32_t subset, Resource* object, uint8_t kind) {
    WITH_OVERRIDE(subset);
    ReplaceReference(o.EffectMap1, object);
    o.EffectMap1Kind = object ? kind : kMapNone;
}

#undef WITH_OVERRIDE

void GFXMeshInstance::ClearSubsetMaterialOverrides() {
    while (!SubsetOverrides.IsEmpty()) {
        SubsetMaterialOverride& o = SubsetOverrides.GetLast();
        // Both map references are given up before the entry that holds the pointers is removed;
        // afterwards nothing would remember them.
        Drop(o.EffectMap0);
        Drop(o.EffectMap1);
        SubsetOverrides.RemoveLast();
    }
}

// Vertex colours and lightmap UVs -------------------------------------------------------------------------

void GFXMeshInstance::SetSubsetBuffer(Array<GFXVertexBuffer*, 0>& list, uint8_t flag, uint32_t subset,
                                      GFXVertexBuffer* buffer) {
    // Grows the list even when the buffer is null, so that the slot below exists.
    while (list.GetCount() <= subset)
        if (list.Add(nullptr) == Array<GFXVertexBuffer*, 0>::kInvalidIndex) return;
    ReplaceReference(list[subset], buffer);
    if (buffer) {
        StateFlags |= flag;
        return;
    }
    // After a slot is emptied the bit is worked out afresh from the whole list. With buffers at 0
    // and 2, clearing 2 leaves the bit set because of 0; clearing 0 as well clears it and empties
    // the list.
    StateFlags &= ~flag;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        if (list[i]) StateFlags |= flag;
    if (!(StateFlags & flag)) list.RemoveAll(true);
}

void GFXMeshInstance::SetSubsetVertexColors(uint32_t subset, GFXVertexBuffer* buffer) {
    // Buffers of another format are ignored without a message. The merge and the colour edits take
    // the four colour bytes from the very start of each vertex, which depends on this layout.
    if (buffer && buffer->Format != 3) return;
    SetSubsetBuffer(SubsetVertexColors, kStateVertexColors, subset, buffer);
}

void GFXMeshInstance::SetSubsetLightMapUVs(uint32_t subset, GFXVertexBuffer* buffer) {
    // The merge copies eight bytes, one coordinate pair, from the start of each vertex, so only
    // this format may enter the list.
    if (buffer && buffer->Format != 7) return;
    SetSubsetBuffer(SubsetLightMapUVs, kStateLightMapUVs, subset, buffer);
}

// Unlike SetSubsetBuffer with null, this empties all slots at once and has no need to search for
// survivors.
void GFXMeshInstance::ClearBuffers(Array<GFXVertexBuffer*, 0>& list, uint8_t flag) {
    for (uint32_t i = 0; i < list.GetCount(); ++i) Drop(list[i]);
    list.RemoveAll(true);
    StateFlags &= ~flag;
}

void GFXMeshInstance::ClearVertexColors() { ClearBuffers(SubsetVertexColors, kStateVertexColors); }
void GFXMeshInstance::ClearLightMapUVs() { ClearBuffers(SubsetLightMapUVs, kStateLightMapUVs); }

// Calls edit once per vertex with a pointer to its four colour bytes, changing the buffer in
// place. A clear state bit, a subset beyond the list, an empty slot or a refused lock means that
// nothing happens. It takes a plain function pointer, so the lambdas passed in cannot capture
// anything.
void GFXMeshInstance::EditSubsetVertexColors(uint32_t subset, void (*edit)(uint8_t* rgba)) {
    if (!(StateFlags & kStateVertexColors) || subset >= SubsetVertexColors.GetCount()) return;
    GFXVertexBuffer* b = SubsetVertexColors[subset];
    if (!b || !b->Lock(kLockWrite, 0, 0, 0)) return;
    for (uint32_t v = 0; v < b->VertexCount; ++v) edit(b->LockedData + static_cast<size_t>(v) * b->Stride);
    b->Unlock();
}

void GFXMeshInstance::ClearSubsetVertexColorRGB(uint32_t subset) {
    // The alpha byte is left alone, for materials that blend by it.
    EditSubsetVertexColors(subset, [](uint8_t* rgba) { rgba[0] = rgba[1] = rgba[2] = 0; });
}

void GFXMeshInstance::SetSubsetVertexColorAlphaOpaque(uint32_t subset) {
    EditSubsetVertexColors(subset, [](uint8_t* rgba) { rgba[3] = 255; });
}

// Combined buffers ----------------------------------------------------------------------------------------

GFXVertexBuffer* GFXMeshInstance::GetSubsetVertexBuffer(uint32_t subset) {
    if (!Mesh || subset >= Mesh->GetSubsetCount()) return nullptr;
    GFXVertexBuffer* own = Mesh->GetSubset(subset)->VertexBuffer;
    if (!own) return nullptr;
    // A second UV set in the mesh or a colour buffer each force a combined buffer. Lightmap
    // coordinates do so only once a lightmap has been assigned, so an instance with coordinates
    // but no assignment keeps using the mesh's buffer.
    const bool combined =
        HasTwoUVSets(own) || ((StateFlags & kStateVertexColors) && GetSubsetVertexColors(subset)) ||
        ((StateFlags & kStateLightMap) && (StateFlags & kStateLightMapUVs) && GetSubsetLightMapUVs(subset));
    if (!combined) return own;
    // A buffer built earlier is returned as it is, without comparing it with the data it was made
    // from.
    if (subset < CombinedBuffers.GetCount() && CombinedBuffers[subset]) return CombinedBuffers[subset];
    // Any failure falls back to the mesh's own buffer: the subset can still be drawn, without the
    // instance's additions.
    if (!BuildSubsetVertexBuffer(subset)) return own;
    return CombinedBuffers[subset] ? CombinedBuffers[subset] : own;
}

bool GFXMeshInstance::BuildSubsetVertexBuffer(uint32_t subset) {
    if (!Mesh || subset >= Mesh->GetSubsetCount()) return false;
    GFXVertexBuffer* s = Mesh->GetSubset(subset)->VertexBuffer;
    if (!s) return false;
    while (CombinedBuffers.GetCount() <= subset)
        if (CombinedBuffers.Add(nullptr) == Array<GFXVertexBuffer*, 0>::kInvalidIndex) return false;
    // An existing buffer counts as success and is not refilled; its slot must be emptied before a
    // new one can be made.
    if (CombinedBuffers[subset]) return true;

    GFXVertexBuffer* c = nullptr;
    if (!GFXVertexBuffer::Create(CombinedFormat(s->Format), 0, s->VertexCount, c) || !c || !c->Data) {
        if (c) c->Release();
        return false;
    }
    // The list takes over the reference from the creation, so there is no AddRef here and no
    // Release below.
    CombinedBuffers[subset] = c;
    if (!c->Lock(kLockWrite, 0, 0, 0)) return true;
    const uint32_t n = c->VertexCount;
    const bool twoSets = HasTwoUVSets(s);
    if (s->Lock(kLockRead, 0, 0, 0)) {
        for (uint32_t v = 0; v < n; ++v) {
            uint8_t* to = c->LockedData + static_cast<size_t>(v) * c->Stride;
            const uint8_t* from = s->LockedData + static_cast<size_t>(v) * s->Stride;
            // The first 24 bytes are six floats, in format 1 the position and normal, and are
            // copied as one block. A source with a shorter vertex is skipped, as the copy would
            // read past its end.
            if (s->Stride >= 24) std::memcpy(to, from, 24);
            CopyBytes(to, c->AttributeOffsets[GFXVertexBuffer::kTexCoord0], from,
                      s->AttributeOffsets[GFXVertexBuffer::kTexCoord0], 8);
            // Eight bytes are the two floats of one coordinate pair. The second set is copied
            // before lightmap coordinates are placed, and they go behind it.
            if (twoSets)
                CopyBytes(to, c->AttributeOffsets[GFXVertexBuffer::kTexCoord1], from,
                          s->AttributeOffsets[GFXVertexBuffer::kTexCoord1], 8);
            // Weights and joint indices take four bytes each and are copied only from skinned
            // formats.
            if (GFXVertexBuffer::IsSkinnedFormat(s->Format)) {
                CopyBytes(to, c->AttributeOffsets[GFXVertexBuffer::kSkinWeights], from,
                          s->AttributeOffsets[GFXVertexBuffer::kSkinWeights], 4);
                CopyBytes(to, c->AttributeOffsets[GFXVertexBuffer::kSkinIndices], from,
                          s->AttributeOffsets[GFXVertexBuffer::kSkinIndices], 4);
            }
        }
        s->Unlock();
    }
    // Instance data may be shorter than the subset (a damaged or stale file): copy only what both hold.
    GFXVertexBuffer* colours = GetSubsetVertexColors(subset);
    if (colours && colours->Lock(kLockRead, 0, 0, 0)) {
        // Colours are held red first. For a driver that wants blue first, bytes 0 and 2 change
        // places: (10, 20, 30, 255) becomes (30, 20, 10, 255). Only the combined copy is swapped,
        // so the instance's own colours keep one order on all drivers.
        const bool swap = Kernel::GetInstance() && Kernel::GetInstance()->GetGraphicDevice() &&
                          Kernel::GetInstance()->GetGraphicDevice()->Kind == kDriverSwappedColours;
        const uint32_t m = colours->VertexCount < n ? colours->VertexCount : n;
        const int8_t at = c->AttributeOffsets[GFXVertexBuffer::kColor];
        // The offset test in the condition skips the loop when the target format has no colour.
        for (uint32_t v = 0; v < m && at >= 0; ++v) {
            uint8_t* to = c->LockedData + static_cast<size_t>(v) * c->Stride + at;
            std::memcpy(to, colours->LockedData + static_cast<size_t>(v) * colours->Stride, 4);
            if (swap) std::swap(to[0], to[2]);
        }
        colours->Unlock();
    }
    GFXVertexBuffer* uvs = GetSubsetLightMapUVs(subset);
    // Coordinates are merged whenever the subset has them. A build caused by colours alone
    // therefore includes them too, without asking whether a lightmap is assigned.
    if (uvs && uvs->Lock(kLockRead, 0, 0, 0)) {
        // The lightmap set comes right after the mesh's own: index 1 behind a single set, index 2
        // behind two. The number is noted on the buffer, because it differs from mesh to mesh.
        const uint8_t set = twoSets ? 2 : 1;
        c->LightMapUVSet = set;
        const int8_t at = c->AttributeOffsets[GFXVertexBuffer::kTexCoord0 + set];
        const uint32_t m = uvs->VertexCount < n ? uvs->VertexCount : n;
        for (uint32_t v = 0; v < m && at >= 0; ++v)
            std::memcpy(c->LockedData + static_cast<size_t>(v) * c->Stride + at,
                        uvs->LockedData + static_cast<size_t>(v) * uvs->Stride, 8);
        uvs->Unlock();
    }
    c->Unlock();
    return true;
}

// Needs the mesh and the materials in place: a subset without a material counts as having no flags
// and loses both its colours and its lightmap coordinates.
void GFXMeshInstance::PurgeUnusedVertexData() {
    if (!Mesh) return;
    for (uint32_t i = 0; i < Mesh->GetSubsetCount(); ++i) {
        GFXMaterial* m = GetSubsetMaterial(i);
        const uint32_t f = m ? m->Flags : 0;
        // The two modes exclude each other. Both need the vertex colour flag; the mode flag then
        // selects between colours and a lightmap.
        const bool colourMode = (f & GFXMaterial::kFlagVertexColors) && !(f & GFXMaterial::kFlagVertexColorMode);
        const bool lightMapMode = (f & GFXMaterial::kFlagVertexColors) && (f & GFXMaterial::kFlagVertexColorMode);
        const bool alphaBlend = m && m->EffectMapBlendMode == 3;
        GFXVertexBuffer* own = Mesh->GetSubset(i)->VertexBuffer;
        GFXVertexBuffer* colours = GetSubsetVertexColors(i);
        // Colours made for another vertex count cannot be matched to the vertices and go first,
        // whatever the material says.
        if (own && colours && own->VertexCount != colours->VertexCount) {
            if (i < SubsetVertexColors.GetCount()) Drop(SubsetVertexColors[i]);
        } else if (!colourMode) {
            if (!alphaBlend) {
                if (i < SubsetVertexColors.GetCount()) Drop(SubsetVertexColors[i]);
            } else {
                // The material blends by alpha but shows no vertex colour, so the alpha is kept
                // and only the red, green and blue are zeroed.
                ClearSubsetVertexColorRGB(i);
            }
        } else if (!alphaBlend) {
            // The material shows the colour but does not blend by alpha, so alpha is set to 255.
            // When it does both, the buffer is left untouched.
            SetSubsetVertexColorAlphaOpaque(i);
        }
        if (!lightMapMode && i < SubsetLightMapUVs.GetCount()) Drop(SubsetLightMapUVs[i]);
    }
    // The loop above empties slots directly and leaves the state bits alone. Only when a list has
    // no buffer left is it cleared here together with its bit.
    bool anyColours = false, anyUVs = false;
    for (uint32_t i = 0; i < SubsetVertexColors.GetCount(); ++i) anyColours |= SubsetVertexColors[i] != nullptr;
    for (uint32_t i = 0; i < SubsetLightMapUVs.GetCount(); ++i) anyUVs |= SubsetLightMapUVs[i] != nullptr;
    if (!anyColours) ClearVertexColors();
    if (!anyUVs) {
        ClearLightMapUVs();
        // A lightmap without coordinates is of no use and is released. Its bit is set all the
        // same, as it marks an assignment and having none is one too.
        if (LightMapTexture) {
            Drop(LightMapTexture);
            StateFlags |= kStateLightMap;
        }
    }
}

// Copy ----------------------------------------------------------------------------------------------------

bool GFXMeshInstance::Copy(const GFXMeshInstance* other) {
    if (!other) return false;
    InstanceFlags = other->InstanceFlags;
    Opacity = other->Opacity;
    SetMesh(other->Mesh);
    // Lists of different length are rebuilt and the counters taken over as they stand. With equal
    // lengths SetSubsetMaterial does both jobs, and slots that already match cost nothing.
    if (SubsetMaterials.GetCount() != other->SubsetMaterials.GetCount()) {
        ClearSubsetMaterials();
        for (uint32_t i = 0; i < other->SubsetMaterials.GetCount(); ++i) {
            GFXMaterial* m = other->SubsetMaterials[i];
            if (SubsetMaterials.Add(m) == Array<GFXMaterial*, 0>::kInvalidIndex) break;
            // The list entry needs a reference of its own, taken only once the entry has really
            // been added.
            if (m) m->AddRef();
        }
        CastShadowsSubsetCount = other->CastShadowsSubsetCount;
        ReceiveShadowsSubsetCount = other->ReceiveShadowsSubsetCount;
    } else {
        for (uint32_t i = 0; i < other->SubsetMaterials.GetCount(); ++i) SetSubsetMaterial(i, other->SubsetMaterials[i]);
    }
    // Materials and mesh are shared between the instances, but colour buffers are duplicated, so
    // editing the colours of one leaves the other as it was.
    ClearVertexColors();
    SubsetVertexColors.Reserve(other->SubsetVertexColors.GetCount());
    for (uint32_t i = 0; i < other->SubsetVertexColors.GetCount(); ++i) {
        GFXVertexBuffer* from = other->SubsetVertexColors[i];
        GFXVertexBuffer* to = nullptr;
        // A buffer that cannot be created becomes a null entry. The position in the list is the
        // subset number, so leaving the entry out would shift the colours of all later subsets.
        if (from && GFXVertexBuffer::Create(from->Format, from->Usage, from->VertexCount, to) && to) {
            const int8_t fromAt = from->AttributeOffsets[GFXVertexBuffer::kColor];
            const int8_t toAt = to->AttributeOffsets[GFXVertexBuffer::kColor];
            if (fromAt >= 0 && toAt >= 0 && from->Lock(kLockRead, 0, 0, 0)) {
                if (to->Lock(kLockWrite, 0, 0, 0)) {
                    for (uint32_t v = 0; v < to->VertexCount; ++v)
                        std::memcpy(to->LockedData + static_cast<size_t>(v) * to->Stride + toAt,
                                    from->LockedData + static_cast<size_t>(v) * from->Stride + fromAt, 4);
                    to->Unlock();
                }
                from->Unlock();
            }
        } else if (to) {
            to->Release();
            to = nullptr;
        }
        // A successful Add passes the new buffer's reference to the list; otherwise it is given up
        // here.
        if (SubsetVertexColors.Add(to) == Array<GFXVertexBuffer*, 0>::kInvalidIndex && to) to->Release();
        StateFlags |= kStateVertexColors;
    }
    return true;
}

// Files ---------------------------------------------------------------------------------------------------

void GFXMeshInstance::CutMaterialsToMesh() {
    // Without a mesh nothing is kept. With 3 subsets and 5 materials, entries 4 and 3 are removed,
    // in that order.
    const uint32_t keep = Mesh ? Mesh->GetSubsetCount() : 0;
    while (SubsetMaterials.GetCount() > keep) {
        GFXMaterial*& last = SubsetMaterials.GetLast();
        // Counted out before the release, while the material is sure to exist.
        CountShadows(last, -1);
        Drop(last);
        SubsetMaterials.RemoveLast();
    }
}

bool GFXMeshInstance::SaveBuffers(File& file, Array<GFXVertexBuffer*, 0>& list, const char* error) {
    // Buffers beyond the mesh's subsets are dropped for good, not just left out of the file.
    const uint32_t keep = Mesh ? Mesh->GetSubsetCount() : 0;
    while (list.GetCount() > keep) {
        Drop(list.GetLast());
        list.RemoveLast();
    }
    // The chunk holds the count and then one marker byte per entry, followed by the buffer's data
    // where the marker says present. Empty slots are written too, which keeps entry numbers equal
    // to subset numbers.
    bool ok = file.BeginWriteChunk();
    file << list.GetCount();
    for (uint32_t i = 0; i < list.GetCount() && ok; ++i) {
        if (!list[i]) {
            file << kMarkerAbsent;
            continue;
        }
        file << kMarkerPresent;
        if (!list[i]->Save(file)) {
            Log::Error(kCategoryLoadSave, error);
            ok = false;
        }
    }
    // The chunk is closed even after a failed buffer, so that each begin has its end.
    file.EndWriteChunk();
    return ok;
}

bool GFXMeshInstance::Save(File& file) {
    // Comes first, so that data the materials do not use never reaches the file.
    PurgeUnusedVertexData();
    file << InstanceFlags << Opacity;
    bool ok = file.BeginWriteChunk();
    file << (Mesh ? Mesh->GetName() : String(""));
    // Failures are gathered with &= and the writing goes on; the answer at the end covers all the
    // steps.
    ok &= file.EndWriteChunk();

    CutMaterialsToMesh();
    ok &= file.BeginWriteChunk();
    file << SubsetMaterials.GetCount();
    for (uint32_t i = 0; i < SubsetMaterials.GetCount(); ++i) {
        GFXMaterial* m = SubsetMaterials[i];
        // Load finds materials by name only, so one without a name is written as absent.
        if (m && !m->GetName().IsEmpty()) {
            file << kMarkerPresent << m->GetName();
        } else {
            file << kMarkerAbsent;
        }
    }
    ok &= file.EndWriteChunk();
    ok &= SaveBuffers(file, SubsetVertexColors, "Could not save mesh instance vertex colors.");
    ok &= SaveBuffers(file, SubsetLightMapUVs, "Could not save mesh instance lightmap UVs.");
    return ok && !file.HasFailed();
}

void GFXMeshInstance::LoadBuffers(File& file, Array<GFXVertexBuffer*, 0>& list, uint8_t flag, const char* error) {
    uint32_t count = 0;
    file >> count;
    // Stops at the first read failure, so a damaged count cannot keep the loop running past the
    // end of the data.
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        uint8_t marker = 0;
        file >> marker;
        GFXVertexBuffer* buffer = nullptr;
        if (marker == kMarkerPresent) {
            // The buffer starts with format 3 and no vertices, and its real contents come from
            // Load. If either step fails, the error is logged and the slot stays null to keep
            // later entries at their subset numbers.
            if ((!GFXVertexBuffer::Create(3, 0, 0, buffer) && !buffer) || !buffer || !buffer->Load(file)) {
                Log::Error(kCategoryLoadSave, error);
                if (buffer) buffer->Release();
                buffer = nullptr;
            }
        }
        if (list.Add(buffer) == Array<GFXVertexBuffer*, 0>::kInvalidIndex) {
            if (buffer) buffer->Release();
            break;
        }
        // Set for each entry, empty ones included. The bit alone does not promise a buffer, which
        // is why its readers also test the slot.
        StateFlags |= flag;
    }
}

// Each field is read only from the version that introduced it, in file order; a field missing from
// an old file leaves the current value. An unknown mesh or material is logged and loading
// continues, so the result reports only whether the data could be read.
bool GFXMeshInstance::Load(File& file, uint8_t version) {
    if (version >= 2) {
        file >> InstanceFlags;
        // Up to version 32 only the bits 0x10 and 0x02 are accepted: 0x13 becomes 0x12.
        if (version <= 32) InstanceFlags &= 0x12u;
    }
    if (version >= 11) {
        file >> Opacity;
        // Versions 11 to 13 have two more bytes here and version 14 has one. They are read and
        // thrown away to reach the next field at the right place.
        uint8_t ignored = 0;
        if (version <= 13) file >> ignored >> ignored;
        else if (version == 14) file >> ignored;
    } else if (version >= 9) {
        float value = 0.0f, ignored = 0.0f;
        file >> value >> ignored;
        // Versions 9 and 10 store opacity as a float, which is scaled and cut to a byte: 0.5 gives
        // 127. The negated comparison sends NaN to 0 along with zero and negative values, and
        // values from 1 up give 255.
        Opacity = !(value > 0.0f) ? 0 : value < 1.0f ? static_cast<uint8_t>(value * 255.0f) : 255;
    }
    if (version >= 5 && file.BeginReadChunk()) {
        String name;
        file >> name;
        if (name.IsEmpty()) {
            Log::Error(kCategoryLoadSave, "Trying to load a mesh instance with empty mesh name");
        } else if (Resource* mesh = FindStored(Resource::kMesh, name)) {
            SetMesh(static_cast<GFXMesh*>(mesh));
            // SetMesh holds its own reference, so the one received from FindStored is given back.
            mesh->Release();
        } else {
            Log::Error(kCategoryLoadSave, "Trying to load a mesh instance with unknown mesh name");
        }
        file.EndReadChunk();
    }
    ClearSubsetMaterials();
    if (version >= 4 && file.BeginReadChunk()) {
        uint32_t count = 0;
        file >> count;
        for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
            uint8_t marker = 0;
            file >> marker;
            // Stays null for an absent, unnamed or unknown material, and is still added so that
            // later materials keep their subset numbers.
            GFXMaterial* material = nullptr;
            if (marker == kMarkerPresent) {
                String name;
                file >> name;
                if (name.IsEmpty()) {
                    Log::Error(kCategoryLoadSave, "Null material name, discarding it.");
                } else if (Resource* found = FindStored(Resource::kMaterial, name)) {
                    material = static_cast<GFXMaterial*>(found);
                } else {
                    Log::ErrorF(kCategoryLoadSave, "Invalid material '%s', discarding it.", name.GetBuffer());
                }
            }
            // Here the list keeps the reference from FindStored, so there is no release on
            // success.
            if (SubsetMaterials.Add(material) == Array<GFXMaterial*, 0>::kInvalidIndex) {
                if (material) material->Release();
                break;
            }
            CountShadows(material, +1);
        }
        file.EndReadChunk();
    }
    ClearVertexColors();
    if (version >= 4) {
        if (file.BeginReadChunk()) {
            LoadBuffers(file, SubsetVertexColors, kStateVertexColors, "Could not load mesh instance vertex colors.");
            file.EndReadChunk();
        }
    } else {
        // Before version 4 the same data stands in the file without a chunk around it.
        LoadBuffers(file, SubsetVertexColors, kStateVertexColors, "Could not load mesh instance vertex colors.");
    }
    if (version >= 23) {
        ClearLightMapUVs();
        if (file.BeginReadChunk()) {
            LoadBuffers(file, SubsetLightMapUVs, kStateLightMapUVs, "Could not load mesh instance lightmap UVs.");
            file.EndReadChunk();
        }
    }
    // Files up to version 23 leave it to the colour data to show that vertex colours are in use. A
    // material without dynamic lighting whose subset has real colours is switched to them and
    // marked modified. This must precede the purge, which judges by the material's flags and could
    // otherwise throw those colours away.
    if (version <= 23) {
        for (uint32_t i = 0; i < SubsetVertexColors.GetCount() && i < SubsetMaterials.GetCount(); ++i) {
            GFXVertexBuffer* colours = SubsetVertexColors[i];
            GFXMaterial* m = SubsetMaterials[i];
            if (!colours || !m || (m->Flags & GFXMaterial::kFlagDynamicLighting)) continue;
            bool hasColour = false, translucent = false;
            colours->AnalyseVertexColors(hasColour, translucent);
            if (!hasColour) continue;
            m->SetVertexColors(true);
            m->SetVertexColorMode(1);
            m->SetFlags(Resource::kModified);
        }
        PurgeUnusedVertexData();
    }
    Kernel* kernel = Kernel::GetInstance();
    GFXDevice* device = kernel ? kernel->GetGraphicDevice() : nullptr;
    // Where the device supports instance buffers, the combined buffers are made now instead of at
    // first use. The results are ignored, since a subset that fails here falls back to the mesh's
    // buffer.
    if (Mesh && device && device->GetCaps().InstanceBufferSupport)
        for (uint32_t i = 0; i < Mesh->GetSubsetCount(); ++i) GetSubsetVertexBuffer(i);
    // What could be read is kept; an instance cut off by the end of the data still answers that it failed.
    return !file.HasFailed();
}

}  // namespace EngineCore
