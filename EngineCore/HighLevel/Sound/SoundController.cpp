/*
 * Plays the sounds of a bank on the sound device for one object, at most one channel per sound
 * index. The channel list is indexed by sound index and holds the device's channel number, or -1
 * when the sound has none. PlaySound fills a slot, the stop calls and RefreshChannels set it back
 * to -1, and the other controls act only on a filled slot. RefreshChannels has to run between
 * plays, because PlaySound ignores a slot whose channel has ended but was not cleared. When the
 * object moves, OnObjectMoved passes its position to the playing channels. Only the bank's name is
 * saved.
 */
#include "EngineCore/HighLevel/Sound/SoundController.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace EngineCore {

namespace {

SNDDevice* Device() { return Kernel::GetInstance()->GetSoundDevice(); }

}  // namespace

SoundController::~SoundController() {
    SetSoundBank(nullptr);
    m_channels.RemoveAll(true);
}

void SoundController::SetSoundBank(SoundBank* bank) { ReplaceReference(m_bank, bank); }

void SoundController::EnableSpatialization(bool enable) {
    m_flags = enable ? (m_flags | kFlagSpatial) : (m_flags & ~kFlagSpatial);
}

// Finds the slot of a sound index, growing the list on demand; null without a bank, for an index
// at or above the bank's sound count, or when the list cannot grow. The pointer leads into the
// list, so use it before another call can grow the list and move its storage.
int32_t* SoundController::ChannelSlot(uint32_t index) {
    if (!m_bank || index >= m_bank->GetSoundCount()) return nullptr;
    // New slots start at -1, meaning no channel. With two slots and index 4, three are added.
    while (m_channels.GetCount() <= index)
        if (m_channels.Add(-1) == Array<int32_t>::kInvalidIndex) return nullptr;
    return &m_channels[index];
}

int32_t SoundController::QueryChannel(uint32_t index) const {
    // A const query cannot grow the list, so an index with no slot yet reads as having no channel.
    if (!m_bank || index >= m_bank->GetSoundCount() || index >= m_channels.GetCount()) return -1;
    return m_channels[index];
}

Vector3 SoundController::GetObjectTranslation() const {
    // Without an object, sounds are placed at the global origin.
    return m_object ? m_object->GetTransform().GetTranslation(kGlobalSpace) : Vector3(0.0f, 0.0f, 0.0f);
}

void SoundController::PlaySound(uint32_t index, float volume, bool loop, float priority) {
    if (!m_bank || index >= m_bank->GetSoundCount()) return;
    SNDSound* sound = m_bank->GetSound(index);
    SNDDevice* device = Device();
    // The slot is requested only when both sound and device exist, so a call that cannot play does
    // not grow the list.
    int32_t* channel = sound && device ? ChannelSlot(index) : nullptr;
    if (!channel) return;
    const bool spatial = IsSpatializationEnabled();
    const Vector3 position = GetObjectTranslation();
    // An empty slot starts a new channel, a paused one resumes, and one that is neither is left
    // alone, so repeated calls do not restart a playing sound. Without spatialization the device
    // gets a null position and fixed distance values in place of the controller's own.
    if (*channel == -1) {
        *channel = spatial ? device->PlaySound(sound, volume, loop, priority, &position, m_rolloffFactor,
                                               m_referenceDistance, 0.0f)
                           : device->PlaySound(sound, volume, loop, priority, nullptr, 0.0f, 1.0f, 0.0f);
    } else if (device->IsChannelPaused(*channel)) {
        // Resuming reuses the channel and applies this call's volume and looping; the priority
        // counts only when a channel is started.
        device->PauseChannel(*channel, false);
        device->SetSoundChannelVolume(*channel, volume);
        device->SetChannelLooping(*channel, loop);
        // The object may have moved during the pause, when OnObjectMoved skips the channel.
        if (spatial) device->SetChannelPosition(*channel, &position);
    }
}

void SoundController::PauseSound(uint32_t index) {
    int32_t* channel = ChannelSlot(index);
    // A slot other than -1 was filled by the device in PlaySound, so the device is used without a
    // null test here and in the similar controls. It must therefore still exist while any slot is
    // filled.
    if (channel && *channel != -1) Device()->PauseChannel(*channel, true);
}

void SoundController::ResumeSound(uint32_t index) {
    int32_t* channel = ChannelSlot(index);
    if (channel && *channel != -1) Device()->PauseChannel(*channel, false);
}

void SoundController::StopSound(uint32_t index) {
    int32_t* channel = ChannelSlot(index);
    if (!channel || *channel == -1) return;
    // Unlike a pause, a stop gives up the channel: the slot returns to -1 and the next PlaySound
    // starts a new one.
    Device()->StopChannel(*channel);
    *channel = -1;
}

void SoundController::SetVolume(uint32_t index, float volume) {
    int32_t* channel = ChannelSlot(index);
    // The volume goes straight to the channel and is not remembered; with no channel the call has
    // no effect.
    if (channel && *channel != -1) Device()->SetSoundChannelVolume(*channel, volume);
}

void SoundController::SetPitch(uint32_t index, float pitch) {
    int32_t* channel = ChannelSlot(index);
    if (channel && *channel != -1) Device()->SetChannelPitch(*channel, pitch);
}

void SoundController::SetPlaybackProgress(uint32_t index, float fraction) {
    int32_t* channel = ChannelSlot(index);
    if (channel && *channel != -1) Device()->SetChannelPlaybackProgress(*channel, fraction);
}

bool SoundController::IsPlaying(uint32_t index) const {
    const int32_t channel = QueryChannel(index);
    return channel != -1 && Device()->IsChannelPlaying(channel);
}

bool SoundController::IsPaused(uint32_t index) const {
    const int32_t channel = QueryChannel(index);
    return channel != -1 && Device()->IsChannelPaused(channel);
}

float SoundController::GetPlaybackProgress(uint32_t index) const {
    const int32_t channel = QueryChannel(index);
    // A sound without a channel reports 0, the same as one at its very start.
    return channel != -1 ? Device()->GetChannelPlaybackProgress(channel) : 0.0f;
}

void SoundController::StopAllSounds() {
    // Walks the channel list rather than the bank, so it also works when no bank is set.
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        if (m_channels[i] == -1) continue;
        Device()->StopChannel(m_channels[i]);
        m_channels[i] = -1;
    }
}

// Frees the slots of channels that have ended. Until this or a stop call resets a slot, PlaySound
// does nothing for a sound that has finished.
void SoundController::RefreshChannels() {
    SNDDevice* device = Device();
    if (!m_bank || !m_object || !device) return;
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        const int32_t channel = m_channels[i];
        // A paused channel may not count as playing, so it is tested separately and keeps its slot
        // for a later resume.
        if (channel >= 0 && !device->IsChannelPlaying(channel) && !device->IsChannelPaused(channel)) m_channels[i] = -1;
    }
}

void SoundController::OnObjectMoved() {
    SNDDevice* device = Device();
    if (!IsSpatializationEnabled() || !device) return;
    const Vector3 position = GetObjectTranslation();
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) {
        const int32_t channel = m_channels[i];
        // Paused channels are passed over; PlaySound gives them the current position when it
        // resumes them.
        if (channel != -1 && device->IsChannelPlaying(channel)) device->SetChannelPosition(channel, &position);
    }
}

bool SoundController::Save(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    // Without a bank an empty name is written, which Load takes as having no bank.
    file << (m_bank ? m_bank->GetName() : String());
    file.EndWriteChunk();
    return true;
}

bool SoundController::Load(File& file) {
    // The old bank goes first, so any failure below leaves the controller without a bank rather
    // than with the previous one.
    SetSoundBank(nullptr);
    if (!file.BeginReadChunk()) return false;
    String name;
    file >> name;
    if (!file.HasFailed() && !name.IsEmpty()) {
        Kernel* kernel = Kernel::GetInstance();
        if (ResourceFactory* factory = kernel->GetResourceFactory()) {
            // The stored name is looked up with the current pack in front of it.
            if (Resource* bank = factory->GetResource(Resource::kSoundBank, kernel->GetCurrentPack() + name)) {
                SetSoundBank(static_cast<SoundBank*>(bank));
                // The controller now holds its own reference, so the one obtained from the factory
                // is given back.
                bank->Release();
            }
        }
    }
    // The chunk is closed even when the name is unreadable or the bank is not found. Both cases
    // still return true; only a chunk that cannot be opened gives false.
    file.EndReadChunk();
    return true;
}

bool SoundController::SearchReferencedResources(Resource::Type filter, Array<ResourceRef, 0>& references,
                                                bool onlyModified) const {
    if (!m_bank) return false;
    bool added = false;
    if ((filter == Resource::kAnyType || filter == Resource::kSoundBank) && (!onlyModified || m_bank->IsModified()))
        added = references.AddIfNotPresent(ResourceRef(Resource::kSoundBank, m_bank->GetName()));
    // Kept as a separate step, because placing the call after || would skip the bank's sounds
    // whenever the bank itself was added. It also runs for an unmodified bank, whose sounds may
    // have been modified.
    const bool fromBank = m_bank->SearchReferencedResources(filter, references, onlyModified, false);
    return added || fromBank;
}

}  // namespace EngineCore
