#pragma once
// One channel of an animation clip: up to one key track per track ID (1 translation, 2 rotation,
// 3 scale as the animation controller reads them; other IDs are kept), with a mask of the IDs below 32
// that were read and the channel's name. The channel owns its tracks.

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class AnimTrack;
class File;

class AnimChannel {
public:
    enum TrackID : uint32_t { kTrackTranslation = 1, kTrackRotation = 2, kTrackScale = 3 };

    AnimChannel() = default;
    ~AnimChannel();
    AnimChannel(const AnimChannel&) = delete;
    AnimChannel& operator=(const AnimChannel&) = delete;

    const String& GetName() const { return m_name; }
    void SetName(const String& name) { m_name = name; }
    uint32_t GetTrackMask() const { return m_trackMask; }
    uint32_t GetTrackCount() const { return m_tracks.GetCount(); }
    uint32_t GetTrackIDAt(uint32_t index) const { return m_tracks.GetKeyAt(index); }
    AnimTrack* GetTrackAt(uint32_t index) const { return m_tracks.GetAt(index); }
    /// The track of that ID, or null.
    AnimTrack* GetTrack(uint32_t id) const;
    /// The track of that ID, made empty (and marked in the track mask) when missing; null when memory runs
    /// out.
    AnimTrack* AddTrack(uint32_t id);
    /// Sum of the tracks' key data sizes.
    uint32_t GetDataSize() const;

    [[nodiscard]] bool Save(File& file) const;
    /// Reads the channel chunk (a track count beyond the chunk's bytes is refused). True.
    bool Load(File& file, uint8_t clipVersion);

private:
    uint32_t m_trackMask = 0;
    IntegerHashTable<AnimTrack*, MemoryTag::Animations> m_tracks;
    String m_name;
};

}  // namespace EngineCore
