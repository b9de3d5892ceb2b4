#include "EngineCore/HighLevel/Sound/SoundBank.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include <new>

namespace EngineCore {

SoundBank::SoundBank() : Resource(kSoundBank) { SetFlags(kSavable); }

SoundBank::~SoundBank() { RemoveAllSounds(); }

bool SoundBank::Create(Resource*& out) {
    void* block = Memory::AllocBlock(sizeof(SoundBank), MemoryTag::None, __FILE__, __LINE__);
    out = block ? new (block) SoundBank() : nullptr;
    if (!out) Log::Warning(0, "Not enougth memory to allocate anim Bank");  // the text this creator has always logged
    return out != nullptr;
}

bool SoundBank::SetSound(uint32_t index, SNDSound* sound) {
    uint32_t position = 0;
    if (m_sounds.SearchIndex(index, position)) {
        SNDSound* stored = m_sounds.GetAt(position);
        if (stored == sound) return true;
        if (sound) {
            sound->AddRef();
            m_sounds.GetAt(position) = sound;
        } else {
            m_sounds.RemoveAt(position);
        }
        if (stored) stored->Release();
    } else {
        if (!sound) return true;
        if (!m_sounds.Add(index, sound)) return false;
        sound->AddRef();
    }
    SetFlags(kModified);
    return true;
}

void SoundBank::RemoveAllSounds() {
    for (uint32_t i = 0; i < m_sounds.GetCount(); ++i)
        if (SNDSound* sound = m_sounds.GetAt(i)) sound->Release();
    m_sounds.RemoveAll(true);
    SetFlags(kModified);
}

SNDSound* SoundBank::GetSound(uint32_t index) const {
    if (index >= m_sounds.GetCount()) return nullptr;
    const SNDSound* const* sound = m_sounds.Get(index);
    return sound ? *const_cast<SNDSound* const*>(sound) : nullptr;
}

bool SoundBank::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << m_sounds.GetCount();
    for (uint32_t i = 0; i < m_sounds.GetCount(); ++i) {
        file << m_sounds.GetKeyAt(i);
        file << m_sounds.GetAt(i)->GetName();
    }
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

bool SoundBank::Load() {
    RemoveAllSounds();
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint32_t count = 0;
    file >> count;
    // Every entry takes at least its name's length word (and its index from version 2 on).
    const uint32_t entrySize = version >= 2 ? 8 : 4;
    const uint32_t left = file.GetFileSize() > file.GetCursor() ? file.GetFileSize() - file.GetCursor() : 0;
    if (file.HasFailed() || count > left / entrySize) {
        Log::ErrorF(3, "Sound bank '%s' : bad sound count (%u)", GetName().GetBuffer(), count);
        file.Close();
        return false;
    }
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    const String& pack = Kernel::GetInstance()->GetCurrentPack();
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        uint32_t index = i;
        if (version >= 2) file >> index;
        String name;
        file >> name;
        if (file.HasFailed() || name.IsEmpty() || !factory) continue;
        Resource* sound = factory->GetResource(kSound, pack + name);
        if (!sound) continue;
        SetSound(index, static_cast<SNDSound*>(sound));
        sound->Release();
    }
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool SoundBank::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                          bool) const {
    if (filter != kAnyType && filter != kSound) return false;
    bool added = false;
    for (uint32_t i = 0; i < m_sounds.GetCount(); ++i) {
        const SNDSound* sound = m_sounds.GetAt(i);
        if (!sound || (onlyModified && !sound->IsModified())) continue;
        if (references.AddIfNotPresent(ResourceRef(kSound, sound->GetName()))) added = true;
    }
    return added;
}

}  // namespace EngineCore
