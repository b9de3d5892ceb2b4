#include "ClientCore/Game/GameUser.h"

namespace ClientCore {

bool GameUser::PushVoiceData(const uint8_t* data, uint32_t size, uint16_t rate, uint8_t format) {
    if (!data || size == 0 || size > kMaxVoiceBytes) return false;
    // Keep the newest second or so: a user that nobody plays must not grow without bound.
    if (m_voice.GetDataSize() > kMaxVoiceBytes - size) m_voice.RemoveLeft(m_voice.GetDataSize() - (kMaxVoiceBytes - size));
    if (!m_voice.AddData(size, data)) return false;
    m_voiceRate = rate;
    m_voiceFormat = format;
    return true;
}

}  // namespace ClientCore
