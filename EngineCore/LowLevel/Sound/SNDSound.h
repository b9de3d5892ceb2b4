#pragma once
// A short sound resource (type 12, "Sounds/" + name + ".snd"): the whole file is either an Ogg Vorbis stream,
// decoded to 16-bit PCM at load time, or a WAV / AU image that ALUT reads. The PCM lives only in the
// device's sample (one AL buffer); playing costs nothing but a source. Loading needs an initialised
// sound device. Made by the resource factory through Create; released by reference.

#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class SNDSound : public Resource {
public:
    /// Files above this size load, with an error line.
    static constexpr uint32_t kBigSoundSize = 102400;
    /// Largest decoded Ogg sound accepted (bytes of PCM).
    static constexpr uint32_t kMaxDecodedSize = 0x4000000;

    SNDSound();
    /// Frees the sample through the sound device.
    ~SNDSound() override;

    /// The resource factory's create operation of type 12.
    static bool Create(Resource*& out);

    bool Load() override;
    /// Writes nothing; clears the modified flag.
    [[nodiscard]] bool Save() override;

    /// The device sample handle (0 = none) and the length in seconds.
    uint32_t GetSample() const { return m_sample; }
    float GetLength() const { return m_length; }

private:
    bool LoadOgg(const uint8_t* data, uint32_t size, uint32_t pcmSize, uint32_t channels, uint32_t rate);

    uint32_t m_sample = 0;
    float m_length = 0.0f;
};

}  // namespace EngineCore
