/*
 * Owns the key tracks of one channel, keyed by track ID, and moves them to and from a chunk of the
 * clip file. Save and Load mirror each other: a track count, then for each track its ID and
 * whatever the track stores for itself. Load makes its tracks through AddTrack, so an ID that is
 * already present is read into the existing track.
 */
#include "EngineCore/HighLevel/Animation/AnimChannel.h"

#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {
// Smallest stored track: its ID and its chunk size.
constexpr uint32_t kMinimumTrackSize = 8;
}  // namespace

AnimChannel::~AnimChannel() {
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i) {
        AnimTrack* track = m_tracks.GetAt(i);
        Memory::Free(track, true);
    }
    m_tracks.RemoveAll(true);
}

AnimTrack* AnimChannel::GetTrack(uint32_t id) const {
    AnimTrack* const* track = m_tracks.Get(id);
    return track ? *track : nullptr;
}

AnimTrack* AnimChannel::AddTrack(uint32_t id) {
    if (AnimTrack* track = GetTrack(id)) return track;
    AnimTrack* track = nullptr;
    if (!Memory::Alloc(track, true, __FILE__, __LINE__, MemoryTag::Animations)) return nullptr;
    // Until the table has accepted the pointer nothing else owns the track, so a refused entry is
    // freed here.
    if (!m_tracks.Add(id, track)) {
        Memory::Free(track, true);
        return nullptr;
    }
    // Shifting by 32 or more is undefined, so higher IDs are stored without a mask bit. ID 2 sets
    // 0x4.
    if (id < 32) m_trackMask |= 1u << id;
    return track;
}

uint32_t AnimChannel::GetDataSize() const {
    uint32_t size = 0;
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i) size += m_tracks.GetAt(i)->GetDataSize();
    return size;
}

bool AnimChannel::Save(File& file) const {
    if (!file.BeginWriteChunk()) return true;
    file << m_tracks.GetCount();
    bool saved = true;
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i) {
        file << m_tracks.GetKeyAt(i);
        // Save stands before "&& saved", so one failing track does not stop the later ones from
        // being written.
        saved = m_tracks.GetAt(i)->Save(file) && saved;
    }
    file.EndWriteChunk();
    return saved;
}

bool AnimChannel::Load(File& file, uint8_t clipVersion) {
    if (!file.BeginReadChunk()) return true;
    const uint32_t size = file.GetCurrentChunkSize();
    uint32_t count = 0;
    file >> count;
    // The size test comes first so that size - 4 cannot wrap. A 28-byte chunk leaves 24 bytes,
    // room for at most 3 tracks.
    if (size < 4 || count > (size - 4) / kMinimumTrackSize) {
        Log::ErrorF(3, "Animation channel track count %u exceeds its chunk", count);
        count = 0;
    }
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        uint32_t id = 0;
        file >> id;
        AnimTrack* track = AddTrack(id);
        if (!track) break;
        if (id < 32) m_trackMask |= 1u << id;
        track->Load(file, clipVersion);
    }
    // Also reached after a refused count or a failed AddTrack, which keeps the chunk calls paired.
    file.EndReadChunk();
    return true;
}

}  // namespace EngineCore
