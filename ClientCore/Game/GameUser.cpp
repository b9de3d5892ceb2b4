/*
 * Plays the received voice of one session user as a sound placed around the current player. The
 * first data creates the stream, configures it and hands it to the sound device; later data is
 * appended under the stream's input lock, after the left and right gains are worked out again from
 * where the two players stand. The user's player is kept as a token and looked up at each use, so
 * a player that is gone is skipped. The scene id stays in the record, whether a player is there or
 * not.
 */
#include "ClientCore/Game/GameUser.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include <cmath>

using EngineCore::SNDDevice;
using EngineCore::SNDStream;

namespace ClientCore {

namespace {

SNDDevice* GetSoundDevice() {
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    return kernel ? kernel->GetSoundDevice() : nullptr;
}

float Clamp(float value, float low, float high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

GameUser::~GameUser() {
    if (!m_voiceStream) return;
    // The device lets go of the stream first; freed earlier, the stream would leave the converter
    // a dangling pointer.
    if (SNDDevice* device = GetSoundDevice()) device->RemoveStream(m_voiceStream);
    EngineCore::Memory::Free(m_voiceStream, true);
    m_voiceStream = nullptr;
}

EngineCore::GamePlayer* GameUser::GetPlayer() const { return EngineCore::GamePlayer::FromToken(m_playerToken); }

void GameUser::SetPlayer(EngineCore::GamePlayer* player) {
    // Token 0 stands for no player. A scene id set before the player came is handed over on the
    // next line.
    m_playerToken = player ? player->GetToken() : 0;
    if (player) player->SetScene(m_sceneId);
}

void GameUser::SetSceneId(uint32_t sceneId) {
    m_sceneId = sceneId;
    if (EngineCore::GamePlayer* player = GetPlayer()) player->SetScene(sceneId);
}

EngineCore::Buffer& GameUser::GetVoiceData() { return m_voiceStream ? m_voiceStream->GetInputAudioBuffer() : m_noVoice; }

void GameUser::ComputePanning(const float offset[3], const float axis[3], float reference, float rolloff, float& left,
                              float& right) {
    const float length = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    const float distance = Clamp(length, reference, kMaxVoiceDistance);
    // Example: reference 10, rolloff 1 and a source 30 away give 20 * 1 + 10 = 30, a gain of 10 /
    // 30. Within the reference distance the gain is 1, and a denominator of 0 counts as 1 too.
    const float denominator = (distance - reference) * rolloff + reference;
    const float gain = denominator > 0.0f ? reference / denominator : 1.0f;
    float p = 0.0f;
    if (length > 0.0f) p = (axis[0] * offset[0] + axis[1] * offset[1] + axis[2] * offset[2]) / length;
    // Squared with its sign kept, which softens small angles: 0.5 becomes 0.25, so at gain 1 left
    // is 0.75 and right is 1.25, cut to 1.
    p = p * std::fabs(p);
    left = Clamp((1.0f - p) * gain, 0.2f, 1.0f);
    right = Clamp((1.0f + p) * gain, 0.2f, 1.0f);
}

void GameUser::ComputeGains(float& left, float& right) const {
    // Full volume on both sides stands whenever a link below is absent: game, player, source
    // object, current player or listener.
    left = 1.0f;
    right = 1.0f;
    const EngineCore::GamePlayer* player = m_game ? GetPlayer() : nullptr;
    const EngineCore::Object* source = player ? player->GetSoundSourceObject() : nullptr;
    EngineCore::GamePlayer* current = source ? m_game->GetCurrentPlayer() : nullptr;
    if (!current) return;
    // The current player hears through its own sound source object, else through its camera.
    const EngineCore::Object* listener = current->GetSoundSourceObject();
    if (!listener) listener = current->GetActiveCamera();
    if (!listener) return;
    const EngineCore::Vector3 from = source->GetTransform().GetTranslation(EngineCore::kGlobalSpace);
    const EngineCore::Vector3 at = listener->GetTransform().GetTranslation(EngineCore::kGlobalSpace);
    const EngineCore::Vector3 x = listener->GetTransform().GetXAxis(EngineCore::kGlobalSpace);
    const float offset[3] = {from.x - at.x, from.y - at.y, from.z - at.z};
    const float axis[3] = {x.x, x.y, x.z};
    ComputePanning(offset, axis, current->GetSoundSourceReferenceDistance(), current->GetSoundSourceRolloffFactor(),
                   left, right);
}

bool GameUser::PushVoiceData(const uint8_t* data, uint32_t size, uint16_t rate, uint8_t format) {
    // The upper bound also keeps kMaxVoiceBytes - size below from wrapping.
    if (!data || size == 0 || size > kMaxVoiceBytes) return false;
    if (!m_voiceStream) {
        if (!EngineCore::Memory::Alloc(m_voiceStream, true, __FILE__, __LINE__, EngineCore::MemoryTag::Sounds)) {
            m_voiceStream = nullptr;
            return false;
        }
    }
    SNDDevice* device = GetSoundDevice();
    if (rate != m_voiceRate && format != m_voiceFormat) {
        // Both differ (a new stream reports 0 for both): configure the stream while it is outside the
        // converter.
        if (m_voiceRate != 0 && device) device->RemoveStream(m_voiceStream);
        m_voiceStream->SetTask(SNDStream::kTaskDecode | SNDStream::kTaskMix);
        m_voiceStream->SetChannels(1);
        m_voiceStream->SetRate(rate);
        m_voiceRate = rate;
        m_voiceFormat = format;
        EngineCore::Buffer& input = m_voiceStream->GetInputAudioBuffer();
        input.Empty(false);
        const bool added = input.AddData(size, data);
        // The stream joins the device last, with its settings and first data in place; this path
        // fills the input without the lock.
        if (device) device->AddStream(m_voiceStream);
        return added;
    }
    m_voiceStream->LockInput();
    m_voiceStream->CompactInput();
    float left = 1.0f;
    float right = 1.0f;
    ComputeGains(left, right);
    m_voiceStream->SetAudioPanning(left, right);
    EngineCore::Buffer& input = m_voiceStream->GetInputAudioBuffer();
    // Keep the newest data: a user that nobody plays must not grow without bound. Half the room goes at
    // once, so that a stream of small frames moves the waiting bytes once per half buffer, not per frame.
    if (input.GetDataSize() > kMaxVoiceBytes - size)
        input.RemoveLeft(input.GetDataSize() - (kMaxVoiceBytes - size) / 2);
    // Example: with 261500 bytes waiting and 1000 arriving, the room is 261144, so the trim leaves
    // 130572 and this makes 131572.
    const bool added = input.AddData(size, data);
    m_voiceStream->UnlockInput();
    return added;
}

}  // namespace ClientCore
