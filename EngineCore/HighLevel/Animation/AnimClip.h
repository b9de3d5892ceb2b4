#pragma once
// An animation clip resource (type 9, "AnimClips/" + name + ".ani"): channels by 32-bit channel ID (the
// CRC-32 of a joint's or the object's channel name), kept sorted, with the clip's first and last key
// frames. Made by the resource factory; owns its channels.

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class AnimChannel;

class AnimClip : public Resource {
public:
    static constexpr uint8_t kVersion = 4;

    AnimClip();
    ~AnimClip() override;
    /// The resource factory's create operation of type 9.
    static bool Create(Resource*& out);

    /// Adds an empty channel (false when the ID is taken or memory runs out); marks the clip modified.
    bool AddChannel(uint32_t id, const String& name);
    /// Destroys every channel and frees the table's blocks (the loader runs it first).
    void RemoveAllChannels();
    uint32_t GetChannelCount() const { return m_channels.GetCount(); }
    uint32_t GetChannelIDAt(uint32_t index) const { return m_channels.GetKeyAt(index); }
    AnimChannel* GetChannelAt(uint32_t index) const { return m_channels.GetAt(index); }
    /// The channel of that ID, or null.
    AnimChannel* GetChannel(uint32_t id) const;
    /// The smallest first-key and largest last-key time over every track with keys (0, 0 without).
    void ComputeKeyFrameRange();
    uint32_t GetFirstKeyFrame() const { return m_firstKeyFrame; }
    uint32_t GetLastKeyFrame() const { return m_lastKeyFrame; }

    uint32_t GetSystemMemorySize() const override;
    bool Load() override;
    [[nodiscard]] bool Save() override;

private:
    IntegerHashTable<AnimChannel*, MemoryTag::Animations> m_channels;
    uint32_t m_firstKeyFrame = 0;
    uint32_t m_lastKeyFrame = 0;
};

}  // namespace EngineCore
