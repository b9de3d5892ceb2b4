/*
 * Maps integer indices to sounds, keeps a reference on each one, and saves and loads the mapping
 * by sound name. Entries change only through SetSound and RemoveAllSounds, which keep the
 * reference counts and the modified flag in step with the table. Load empties the bank and refills
 * it through SetSound, so loaded entries follow the same rules. The flag is cleared once a save or
 * load has completed.
 */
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
        // Released last, when the table no longer points to the old sound, since this may be its
        // final reference.
        if (stored) stored->Release();
    } else {
        // Removing an index that has no entry succeeds without marking the bank as modified.
        if (!sound) return true;
        if (!m_sounds.Add(index, sound)) return false;
        // The reference is taken only after the table accepted the entry, so a failed Add leaves
        // the count unchanged.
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
    // With indices 0, 1 and 5 the count is 3: index 5 is refused here, while index 2 passes and
    // then finds no entry.
    if (index >= m_sounds.GetCount()) return nullptr;
    const SNDSound* const* sound = m_sounds.Get(index);
    return sound ? *const_cast<SNDSound* const*>(sound) : nullptr;
}

bool SoundBank::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << m_sounds.GetCount();
    for (uint32_t i = 0; i < m_sounds.GetCount(); ++i) {
        // Here i is a position in the table, not a sound index; the key written is the index that
        // GetSound expects.
        file << m_sounds.GetKeyAt(i);
        // No null test is needed, because SetSound removes an entry rather than storing null.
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
    const bool loaded = LoadIndexedResources(file, version, kSound, "Sound bank '%s' : bad sound count (%u)",
                                             [](Resource* owner, uint32_t index, Resource* sound) {
                                                 // The callback captures nothing, so the bank reaches
                                                 // it as owner; SetSound then takes the bank's own
                                                 // reference.
                                                 static_cast<SoundBank*>(owner)->SetSound(index, static_cast<SNDSound*>(sound));
                                             });
    file.Close();
    if (!loaded) return false;
    // Emptying and refilling the bank set the modified flag, though its contents now come straight
    // from the file.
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
        // A reference already in the list is not added again, so the result can be false even when
        // the bank holds matching sounds.
        if (references.AddIfNotPresent(ResourceRef(kSound, sound->GetName()))) added = true;
    }
    return added;
}

}  // namespace EngineCore
