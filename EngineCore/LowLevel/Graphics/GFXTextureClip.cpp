#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;

}  // namespace

GFXTextureClip::GFXTextureClip() : Resource(kTextureClip) { SetFlags(kSavable); }

GFXTextureClip::~GFXTextureClip() {
    while (!m_textures.IsEmpty()) {
        GFXTexture* texture = m_textures[0];
        m_textures.RemoveAt(0);
        texture->Release();
    }
    m_textures.RemoveAll(true);
}

bool GFXTextureClip::Create(Resource*& out) {
    GFXTextureClip* clip = nullptr;
    if (!Memory::Alloc(clip, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate texture clip.");
        out = nullptr;
        return false;
    }
    out = clip;
    return true;
}

bool GFXTextureClip::AddTexture(GFXTexture* texture) {
    if (!texture) return false;
    if (m_textures.Add(texture) == Array<GFXTexture*, 0>::kInvalidIndex) return false;
    texture->AddRef();
    return true;
}

bool GFXTextureClip::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint32_t count = 0;
    file >> count;
    // Every name takes at least its 4-byte length.
    const uint32_t left = file.GetBuffer().GetDataSize() - file.GetCursor();
    if (file.HasFailed() || count > left / 4) {
        Log::ErrorF(kCategoryLoadSave, "Bad texture clip file '%s'", GetName().GetBuffer());
        file.Close();
        return false;
    }
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        String name;
        file >> name;
        if (file.HasFailed()) break;
        Resource* found = factory ? factory->GetResource(kTexture, kernel->GetCurrentPack() + name) : nullptr;
        if (!found) {
            Log::Error(kCategoryLoadSave, "Could not load texture");
            continue;
        }
        AddTexture(static_cast<GFXTexture*>(found));
        found->Release();
    }
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool GFXTextureClip::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << m_textures.GetCount();
    for (uint32_t i = 0; i < m_textures.GetCount(); ++i) file << m_textures[i]->GetName();
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

bool GFXTextureClip::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                               bool) const {
    if (filter != kTexture && filter != kAnyType) return false;
    bool added = false;
    for (uint32_t i = 0; i < m_textures.GetCount(); ++i) {
        const GFXTexture* texture = m_textures[i];
        if (onlyModified && !texture->IsModified()) continue;
        const ResourceRef reference(kTexture, texture->GetName());
        bool present = false;
        for (uint32_t k = 0; k < references.GetCount() && !present; ++k) present = references[k] == reference;
        if (present) continue;
        if (references.Add(reference) != Array<ResourceRef, 0>::kInvalidIndex) added = true;
    }
    return added;
}

}  // namespace EngineCore
