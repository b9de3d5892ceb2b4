/*
 * Keeps a clip's channels in a table keyed by ID and reads and writes them as a resource file.
 * Load empties the clip, reads each channel's header in the layout of the file's version, lets the
 * channel read its own body, and then derives the key frame range from the tracks, because the
 * file does not store it. Save writes the ID and name of each channel, followed by its body.
 * AddChannel raises the modified flag, and a load or save that gets through clears it.
 */
#include "EngineCore/HighLevel/Animation/AnimClip.h"

#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <new>

namespace EngineCore {

namespace {
// Smallest stored channel: a name length word and a chunk size.
constexpr uint32_t kMinimumChannelSize = 8;
}  // namespace

AnimClip::AnimClip() : Resource(kAnimClip) { SetFlags(kSavable); }

AnimClip::~AnimClip() { RemoveAllChannels(); }

bool AnimClip::Create(Resource*& out) {
    void* block = Memory::AllocBlock(sizeof(AnimClip), MemoryTag::Animations, __FILE__, __LINE__);
    out = block ? new (block) AnimClip() : nullptr;
    if (!out) Log::Warning(0, "Not enougth memory to allocate anim clip");
    return out != nullptr;
}

bool AnimClip::AddChannel(uint32_t id, const String& name) {
    // A taken ID is refused, not replaced, so Load fails on a file that holds the same channel ID
    // twice.
    if (GetChannel(id)) return false;
    AnimChannel* channel = nullptr;
    if (!Memory::Alloc(channel, true, __FILE__, __LINE__, MemoryTag::Animations)) return false;
    if (!m_channels.Add(id, channel)) {
        Memory::Free(channel, true);
        return false;
    }
    channel->SetName(name);
    SetFlags(kModified);
    return true;
}

void AnimClip::RemoveAllChannels() {
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        AnimChannel* channel = m_channels.GetAt(i);
        Memory::Free(channel, true);
    }
    m_channels.RemoveAll(true);
}

AnimChannel* AnimClip::GetChannel(uint32_t id) const {
    AnimChannel* const* channel = m_channels.Get(id);
    return channel ? *channel : nullptr;
}

void AnimClip::ComputeKeyFrameRange() {
    // Tells whether a track with keys was met yet. Without it the starting 0 would win every
    // minimum. Tracks spanning 10 to 40 and 5 to 30 give 5 and 40.
    bool any = false;
    m_firstKeyFrame = m_lastKeyFrame = 0;
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c) {
        const AnimChannel* channel = m_channels.GetAt(c);
        for (uint32_t t = 0; t < channel->GetTrackCount(); ++t) {
            const AnimTrack* track = channel->GetTrackAt(t);
            const uint32_t n = track->GetKeyCount();
            if (n == 0) continue;
            // Only the end keys are read, so this relies on the keys being in ascending time
            // order.
            const uint32_t first = track->GetKeyTime(0), last = track->GetKeyTime(n - 1);
            if (!any || first < m_firstKeyFrame) m_firstKeyFrame = first;
            if (!any || last > m_lastKeyFrame) m_lastKeyFrame = last;
            any = true;
        }
    }
}

uint32_t AnimClip::GetSystemMemorySize() const {
    uint32_t size = Resource::GetSystemMemorySize();
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) size += m_channels.GetAt(i)->GetDataSize();
    return size;
}

bool AnimClip::Load() {
    RemoveAllChannels();
    SetFlags(kModified);
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint32_t count = 0;
    file >> count;
    // Clamped to 0 so that the unsigned subtraction cannot wrap. With 80 bytes left, at most 10
    // channels are accepted.
    const uint32_t left = file.GetFileSize() > file.GetCursor() ? file.GetFileSize() - file.GetCursor() : 0;
    if (file.HasFailed() || count > left / kMinimumChannelSize) {
        Log::ErrorF(3, "Anim clip '%s' : bad channel count (%u)", GetName().GetBuffer(), count);
        file.Close();
        return false;
    }
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        uint32_t id = 0;
        String name;
        // Versions 0 and 1 store a name only, version 2 an ID only, and later ones the ID followed
        // by the name.
        if (version >= 3 || version == 2) file >> id;
        if (version != 2) file >> name;
        // The oldest clips name their channels only: the ID is the CRC-32 of the name's characters.
        if (version <= 1) id = name.IsEmpty() ? 0 : CRC32::Compute(name.GetLength(), name.GetBuffer());
        if (!AddChannel(id, name)) {
            file.Close();
            return false;
        }
        GetChannel(id)->Load(file, version);
    }
    // Must follow the loop, since AddChannel raises the flag again. The early returns leave the
    // clip marked modified.
    ClearFlags(kModified);
    file.Close();
    ComputeKeyFrameRange();
    LoadEditionData();
    return true;
}

bool AnimClip::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << m_channels.GetCount();
    bool saved = true;
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        file << m_channels.GetKeyAt(i) << m_channels.GetAt(i)->GetName();
        saved = m_channels.GetAt(i)->Save(file) && saved;
    }
    // Closing can fail too. Either failure keeps the modified flag, so the clip still counts as
    // unsaved.
    if (!file.Close() || !saved) return false;
    ClearFlags(kModified);
    // Its edition data, when it has some (the editor's), is part of the save.
    return !GetEditionData() || SaveEditionData();
}

}  // namespace EngineCore
