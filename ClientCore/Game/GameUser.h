#pragma once
// One remote user that the game manager knows: its id, the scene it stands in, and the voice data that
// arrived for it and waits for the sound stream that plays it. The game manager creates and frees users.

#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdint>

namespace ClientCore {

class GameUser {
public:
    explicit GameUser(uint32_t id) : m_id(id) {}

    uint32_t GetId() const { return m_id; }
    uint32_t GetSceneId() const { return m_sceneId; }
    void SetSceneId(uint32_t sceneId) { m_sceneId = sceneId; }

    /// Appends size bytes of received voice data recorded at rate in format; false when they could not
    /// be stored (the data is dropped).
    bool PushVoiceData(const uint8_t* data, uint32_t size, uint16_t rate, uint8_t format);
    /// The voice bytes received and not yet taken, their rate and format (0 until data arrived).
    EngineCore::Buffer& GetVoiceData() { return m_voice; }
    uint16_t GetVoiceRate() const { return m_voiceRate; }
    uint8_t GetVoiceFormat() const { return m_voiceFormat; }

    /// Most voice bytes held for one user; older data is dropped to make room.
    static constexpr uint32_t kMaxVoiceBytes = 1u << 20;

private:
    uint32_t m_id;
    uint32_t m_sceneId = 0;
    EngineCore::Buffer m_voice;
    uint16_t m_voiceRate = 0;
    uint8_t m_voiceFormat = 0;
};

}  // namespace ClientCore
