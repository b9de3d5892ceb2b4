#pragma once
// A sound bank resource (type 18, "SoundBanks/" + name + ".snb"): small sound indices mapped to sound
// resources. Objects play sounds by index through their SoundController and the HUD through its tree's
// bank. The file stores only the indices and the sound names; the bank holds one reference on each sound.
//
// File (after the common header, version 2 when written): u32 count, then count entries in ascending index
// order: u32 index, then the sound's name (u32 character count, the characters). Version 1 stores the
// names only, each at its position. An empty name stands for no sound at that index.
//
// Users look a sound up in two steps: the index must be below the number of sounds in the bank, and the
// table must hold it (a bank with indices 0 and 5 answers only index 0), which GetSound does.

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class SNDSound;

class SoundBank : public Resource {
public:
    static constexpr uint8_t kVersion = 2;

    /// An empty, savable bank.
    SoundBank();
    /// Releases every sound.
    ~SoundBank() override;

    /// The resource factory's create operation of type 18.
    static bool Create(Resource*& out);

    /// Stores sound at index (null removes the entry), reference counted; true. The same sound again
    /// changes nothing, not even the modified flag.
    bool SetSound(uint32_t index, SNDSound* sound);
    /// Releases every sound and empties the table.
    void RemoveAllSounds();
    /// Number of entries.
    uint32_t GetSoundCount() const { return m_sounds.GetCount(); }
    /// The sound of index under the users' two-step rule, or null.
    SNDSound* GetSound(uint32_t index) const;
    /// The table, in ascending index order.
    const IntegerHashTable<SNDSound*, MemoryTag::Sounds>& GetSounds() const { return m_sounds; }

    bool Load() override;
    [[nodiscard]] bool Save() override;
    /// For kAnyType or kSound: a reference of each sound (only modified ones when onlyModified).
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

private:
    IntegerHashTable<SNDSound*, MemoryTag::Sounds> m_sounds;
};

}  // namespace EngineCore
