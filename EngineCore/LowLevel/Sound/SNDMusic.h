#pragma once
// A music resource (type 13, "Musics/" + name + ".mus"): an Ogg Vorbis file kept whole in memory and
// streamed by the sound device while it plays (the scene music manager starts it). The data stays alive
// as long as the stream is open. Loading needs an initialised sound device. Made by the resource factory
// through Create; released by reference.

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class SNDMusic : public Resource {
public:
    SNDMusic();
    /// Closes the stream through the sound device, then frees the data.
    ~SNDMusic() override;

    /// The resource factory's create operation of type 13.
    static bool Create(Resource*& out);

    bool Load() override;
    /// Writes nothing; clears the modified flag.
    [[nodiscard]] bool Save() override;
    /// The base size plus the bytes of the file kept in memory.
    uint32_t GetSystemMemorySize() const override;

    /// The device stream handle (0 = none), the length in seconds and the decoding position in seconds.
    uint32_t GetStream() const { return m_stream; }
    float GetLength() const { return m_length; }
    float GetPlaybackCursor() const;

private:
    Buffer m_data;
    uint32_t m_stream = 0;
    float m_length = 0.0f;
};

}  // namespace EngineCore
