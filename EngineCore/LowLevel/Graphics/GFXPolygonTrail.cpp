/*
 * Creates, reads and writes polygon trail resources and keeps the counted reference on their
 * texture. Load and Save walk the same fields in the same order, so a change to one has to be made
 * in the other. Inside these methods m_texture changes only through SetTexture, which the
 * destructor uses too, so each reference taken is given back.
 */
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

GFXPolygonTrail::GFXPolygonTrail() : Resource(kPolygonTrail) { SetFlags(kSavable); }

GFXPolygonTrail::~GFXPolygonTrail() { SetTexture(nullptr); }

bool GFXPolygonTrail::Create(Resource*& out) {
    GFXPolygonTrail* trail = nullptr;
    if (!Memory::Alloc(trail, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate polygon trail");
        out = nullptr;
        return false;
    }
    out = trail;
    return true;
}

void GFXPolygonTrail::SetTexture(GFXTexture* texture) {
    ReplaceReference(m_texture, texture);
}

bool GFXPolygonTrail::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    String name;
    file >> Flags >> MaxPoints >> Lifetime >> MiddlePosition >> Interval;
    file.ReadColorRGBA(StartColor);
    file.ReadColorRGBA(MiddleColor);
    file.ReadColorRGBA(EndColor);
    file >> EndWidth >> name;
    // A failed read is only logged: the function goes on and still returns true. MaxPoints is
    // judged only after a good read, since otherwise its value may not come from the file.
    if (file.HasFailed()) Log::ErrorF(3, "Bad polygon trail file '%s'", GetName().GetBuffer());
    else if (MaxPoints == 0) Log::WarningF(3, "Polygon trail '%s' holds no points: it draws nothing", GetName().GetBuffer());
    if (!name.IsEmpty()) {
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* factory = kernel->GetResourceFactory();
        // The stored name is looked up with the current pack in front. Without a factory the
        // result is null and is handled like a texture that was not found: SetTexture(nullptr)
        // then drops a texture held from before.
        auto* texture = static_cast<GFXTexture*>(factory ? factory->GetResource(kTexture, kernel->GetCurrentPack() + name)
                                                         : nullptr);
        if (!texture) Log::Error(3, "Could not load texture");
        SetTexture(texture);
        if (texture) texture->Release();  // the factory's reference: the trail keeps its own
    }
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool GFXPolygonTrail::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << Flags << MaxPoints << Lifetime << MiddlePosition << Interval;
    file.WriteColorRGBA(StartColor);
    file.WriteColorRGBA(MiddleColor);
    file.WriteColorRGBA(EndColor);
    file << EndWidth << (m_texture ? m_texture->GetName() : String());
    // Close is checked before kModified is cleared, so a save that fails here does not mark the
    // trail as unmodified.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

bool GFXPolygonTrail::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                                bool) const {
    if (!m_texture || (filter != kTexture && filter != kAnyType)) return false;
    if (onlyModified && !m_texture->IsModified()) return false;
    return references.AddIfNotPresent(ResourceRef(kTexture, m_texture->GetName()));
}

}  // namespace EngineCore
