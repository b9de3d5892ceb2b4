#pragma once
// One user of the game session: its id, the scene it stands in as the server reported it, the game player
// that stands for it (none for the local user's record) and the voice stream on which its voice is played.
// The game manager creates and frees users; a user owns its voice stream and takes it out of the sound
// device's converter when it is destroyed.

#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdint>

namespace EngineCore {
class Game;
class GamePlayer;
class SNDStream;
}  // namespace EngineCore

namespace ClientCore {

class GameUser {
public:
    explicit GameUser(uint32_t id) : m_id(id) {}
    /// Takes the voice stream out of the converter and frees it.
    ~GameUser();
    GameUser(const GameUser&) = delete;
    GameUser& operator=(const GameUser&) = delete;

    uint32_t GetId() const { return m_id; }
    void SetId(uint32_t id) { m_id = id; }
    EngineCore::Game* GetGame() const { return m_game; }
    void SetGame(EngineCore::Game* game) { m_game = game; }
    /// The player that stands for the user, or null: none was given, or the game has destroyed it since
    /// (a restart destroys every player).
    EngineCore::GamePlayer* GetPlayer() const;
    /// Stores the player and hands it the user's scene id.
    void SetPlayer(EngineCore::GamePlayer* player);
    uint32_t GetSceneId() const { return m_sceneId; }
    /// Stores the scene id and hands it to the player, when there is one.
    void SetSceneId(uint32_t sceneId);
    bool IsToDelete() const { return m_toDelete != 0; }
    void SetToDelete(bool toDelete) { m_toDelete = toDelete ? 1 : 0; }

    /// Plays size bytes of received voice recorded at rate in format: the first data configures the
    /// user's stream, later data is placed around the listener and appended. False when it is dropped.
    bool PushVoiceData(const uint8_t* data, uint32_t size, uint16_t rate, uint8_t format);
    /// The voice bytes waiting in the stream's input (empty without a stream).
    EngineCore::Buffer& GetVoiceData();
    /// The rate and format the stream was configured with (0 before the first data).
    uint16_t GetVoiceRate() const { return m_voiceRate; }
    uint8_t GetVoiceFormat() const { return m_voiceFormat; }
    EngineCore::SNDStream* GetVoiceStream() const { return m_voiceStream; }

    /// Most voice bytes waiting for one user (16 s of 8 kHz PCM); older data is dropped to make room. With
    /// at most GameManager::kMaxUsers users, a peer makes the client hold at most 256 MiB of voice.
    static constexpr uint32_t kMaxVoiceBytes = 256u << 10;
    /// Farthest distance at which a voice is attenuated further.
    static constexpr float kMaxVoiceDistance = 1000.0f;

    /// The left and right gains of a voice whose source stands at offset from the listener, whose X axis
    /// is axis (inverse distance law between reference and 1000, both gains within 0.2 and 1).
    static void ComputePanning(const float offset[3], const float axis[3], float reference, float rolloff,
                               float& left, float& right);

private:
    // Left and right gains from where the user's sound source stands for the current player.
    void ComputeGains(float& left, float& right) const;

    EngineCore::Game* m_game = nullptr;
    // The player's object token: the game destroys players on its own.
    uint32_t m_playerToken = 0;
    uint32_t m_id;
    uint32_t m_sceneId = 0;
    uint8_t m_toDelete = 0;
    EngineCore::SNDStream* m_voiceStream = nullptr;
    uint16_t m_voiceRate = 0;
    uint8_t m_voiceFormat = 0;
    EngineCore::Buffer m_noVoice;
};

}  // namespace ClientCore
