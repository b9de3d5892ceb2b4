#pragma once
// The sound controller of an object that emits sounds (object flag 0x400): links the object to a sound
// bank, remembers which device channel plays each sound index of the bank, and starts, pauses, resumes
// and stops those sounds through the kernel's sound device. With spatialisation on, sounds play at the
// object's position and follow it. The object creates and destroys it; the destructor does not stop
// sounds (the object stops them first with StopAllSounds).
//
// Index operations share one rule: without a bank, or with an index not below the bank's number of
// sounds, they do nothing; otherwise the channel list first grows to index + 1 entries (new ones -1).
//
// Block in the object chunk: a size-prefixed chunk holding the bank's name (an empty string without one).
// Spatialisation and the two distances are not stored.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;
class SoundBank;

class SoundController {
public:
    /// Flags.
    static constexpr uint32_t kFlagSpatial = 0x2;

    /// No bank, no channels, not spatial, distances 1.0.
    SoundController() = default;
    /// Releases the bank and frees the channels.
    virtual ~SoundController();
    SoundController(const SoundController&) = delete;
    SoundController& operator=(const SoundController&) = delete;

    void SetObject(Object* object) { m_object = object; }
    Object* GetObject() const { return m_object; }

    /// Replaces the bank, reference counted.
    void SetSoundBank(SoundBank* bank);
    SoundBank* GetSoundBank() const { return m_bank; }
    void EnableSpatialization(bool enable);
    bool IsSpatializationEnabled() const { return (m_flags & kFlagSpatial) != 0; }
    /// Used by sounds started afterwards.
    void SetRolloffFactor(float factor) { m_rolloffFactor = factor; }
    void SetReferenceDistance(float distance) { m_referenceDistance = distance; }
    float GetRolloffFactor() const { return m_rolloffFactor; }
    float GetReferenceDistance() const { return m_referenceDistance; }

    /// Starts the sound of index, or resumes it when paused (with the new volume and loop flag); a sound
    /// that plays is not restarted.
    void PlaySound(uint32_t index, float volume, bool loop, float priority);
    void PauseSound(uint32_t index);
    void ResumeSound(uint32_t index);
    void StopSound(uint32_t index);
    void SetVolume(uint32_t index, float volume);
    void SetPitch(uint32_t index, float pitch);
    void SetPlaybackProgress(uint32_t index, float fraction);
    bool IsPlaying(uint32_t index) const;
    bool IsPaused(uint32_t index) const;
    float GetPlaybackProgress(uint32_t index) const;
    /// Stops every sound that has a channel.
    void StopAllSounds();
    /// Every frame: channels that neither play nor pause any more are forgotten.
    void RefreshChannels();
    /// The object moved: playing sounds follow it when spatial.
    virtual void OnObjectMoved();

    /// The device channel of index, -1 when none.
    int32_t GetChannel(uint32_t index) const { return index < m_channels.GetCount() ? m_channels[index] : -1; }
    uint32_t GetChannelCount() const { return m_channels.GetCount(); }

    [[nodiscard]] bool Save(File& file) const;
    bool Load(File& file);
    /// For kAnyType or kSoundBank: the bank (when not onlyModified or modified); then the bank's sounds.
    bool SearchReferencedResources(Resource::Type filter, Array<ResourceRef, 0>& references, bool onlyModified) const;

private:
    // The channel slot of an index under the index rule (grown as needed), or null.
    int32_t* ChannelSlot(uint32_t index);
    // The channel of an index for the queries, or -1.
    int32_t QueryChannel(uint32_t index) const;
    Vector3 GetObjectTranslation() const;

    Object* m_object = nullptr;
    SoundBank* m_bank = nullptr;
    uint32_t m_flags = 0;
    Array<int32_t> m_channels;
    float m_referenceDistance = 1.0f;
    float m_rolloffFactor = 1.0f;
};

}  // namespace EngineCore
