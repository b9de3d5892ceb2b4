/*
 * Keeps a table from clip index to animation clip and holds one reference on each stored clip.
 * Load and Save move only indices and clip names through the bank's file, not the clips' own data.
 * Entries go in through SetClip, which Load also uses for each record, so reference counting stays
 * in one place.
 */
#include "EngineCore/HighLevel/Animation/AnimBank.h"

#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <new>

namespace EngineCore {

AnimBank::AnimBank() : Resource(kAnimBank) { SetFlags(kSavable); }

AnimBank::~AnimBank() { RemoveAllClips(); }

bool AnimBank::Create(Resource*& out) {
    void* block = Memory::AllocBlock(sizeof(AnimBank), MemoryTag::Animations, __FILE__, __LINE__);
    out = block ? new (block) AnimBank() : nullptr;
    if (!out) Log::Warning(0, "Not enougth memory to allocate anim Bank");
    return out != nullptr;
}

// A null clip removes the entry, so null is never stored and the other methods can use entries
// directly. Setting the clip already there changes nothing, not even the modified flag.
void AnimBank::SetClip(uint32_t index, AnimClip* clip) {
    uint32_t position = 0;
    if (m_clips.SearchIndex(index, position)) {
        AnimClip* stored = m_clips.GetAt(position);
        if (stored == clip) return;
        if (clip) {
            // The new reference is taken before the old one is dropped, and the old clip is
            // released only once the table no longer names it.
            clip->AddRef();
            m_clips.GetAt(position) = clip;
        } else {
            m_clips.RemoveAt(position);
        }
        if (stored) stored->Release();
    } else {
        // The reference is taken only after Add succeeds, so a failed insertion leaves the clip's
        // count untouched.
        if (!clip || !m_clips.Add(index, clip)) return;
        clip->AddRef();
    }
    SetFlags(kModified);
}

void AnimBank::RemoveAllClips() {
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i)
        if (AnimClip* clip = m_clips.GetAt(i)) clip->Release();
    m_clips.RemoveAll(true);
    SetFlags(kModified);
}

AnimClip* AnimBank::GetClip(uint32_t index) const {
    AnimClip* const* clip = m_clips.Get(index);
    return clip ? *clip : nullptr;
}

bool AnimBank::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                         bool) const {
    if (filter != kAnyType && filter != kAnimClip) return false;
    bool added = false;
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i) {
        const AnimClip* clip = m_clips.GetAt(i);
        if (onlyModified && !clip->IsModified()) continue;
        // A clip already in the list does not count as added, so the result can be false although
        // the bank has clips.
        if (references.AddIfNotPresent(ResourceRef(kAnimClip, clip->GetName()))) added = true;
    }
    return added;
}

bool AnimBank::Load() {
    RemoveAllClips();
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    const bool loaded = LoadIndexedResources(file, version, kAnimClip, "Anim bank '%s' : bad clip count (%u)",
                                             [](Resource* owner, uint32_t index, Resource* clip) {
                                                 static_cast<AnimBank*>(owner)->SetClip(index, static_cast<AnimClip*>(clip));
                                             });
    file.Close();
    if (!loaded) return false;
    // Emptying and refilling the bank set the modified flag, so it is cleared last.
    ClearFlags(kModified);
    return true;
}

bool AnimBank::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    // Clips at indices 3 and 7 give the count 2, then two index and name pairs.
    file << m_clips.GetCount();
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i) file << m_clips.GetKeyAt(i) << m_clips.GetAt(i)->GetName();
    // A failed close keeps the modified flag, so the bank still counts as unsaved.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

}  // namespace EngineCore
