#pragma once
// An animation bank resource (type 10, "AnimBanks/" + name + ".anb"): the clips an object can play, by
// clip index. The bank holds one reference on each clip; the file stores the indices and the clip names.

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class AnimClip;

class AnimBank : public Resource {
public:
    static constexpr uint8_t kVersion = 2;

    AnimBank();
    /// Releases every clip.
    ~AnimBank() override;
    /// The resource factory's create operation of type 10.
    static bool Create(Resource*& out);

    /// Stores clip at index (null removes the entry), reference counted; marks the bank modified.
    void SetClip(uint32_t index, AnimClip* clip);
    /// Releases every clip and frees the table's blocks; marks the bank modified (the loader runs it first).
    void RemoveAllClips();
    uint32_t GetClipCount() const { return m_clips.GetCount(); }
    uint32_t GetClipIndexAt(uint32_t position) const { return m_clips.GetKeyAt(position); }
    /// The clip of that index, or null.
    AnimClip* GetClip(uint32_t index) const;

    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;
    bool Load() override;
    [[nodiscard]] bool Save() override;

private:
    IntegerHashTable<AnimClip*, MemoryTag::Animations> m_clips;
};

}  // namespace EngineCore
