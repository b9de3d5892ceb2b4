// The game manager's voice and scene traffic: the local microphone's voice leaves as stream frames for the
// users of the current player's diffusion list, and the local player's scene changes go to the server.

#include "ClientCore/Game/GameManager.h"

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace ClientCore {

using namespace EngineCore;

namespace {

// Appends the microphone's encoded voice to out; answers the bytes appended, 0 when there were none.
uint32_t FetchMicrophoneData(Buffer& out, uint8_t& format, uint32_t& rate) {
    Kernel* kernel = Kernel::GetInstance();
    SNDDevice* device = kernel ? kernel->GetSoundDevice() : nullptr;
    if (!device || !device->HasDiffusionStream()) return 0;
    device->LockDiffusionOutput();
    Buffer& voice = device->GetDiffusionOutput();
    const uint32_t size = voice.GetDataSize();
    const bool added = size && out.AddData(size, voice.GetData());
    if (size) device->ConsumeDiffusionOutput();
    device->UnlockDiffusionOutput();
    format = device->GetDiffusionCodec();
    rate = device->GetCaptureRate();
    return added ? size : 0;
}

}  // namespace

void GameManager::UpdateSoundDiffusion() {
    GamePlayer* player = m_game ? m_game->GetCurrentPlayer() : nullptr;
    if (!player) return;
    uint8_t format = 0;
    uint32_t rate = 0;
    if (FetchMicrophoneData(m_voiceFrames, format, rate) == 0) return;
    KVBINConnectionManager* bin = m_networkManager ? m_networkManager->GetKVBINConnectionManager() : nullptr;
    if (player->GetSoundDiffusionListUserCount() > 0 && bin) {
        if (player->HasSoundDiffusionListBeenModified()) {
            player->SetSoundDiffusionListModified(false);
            bin->SendCommand(kSessionSoundDiffusionList);
        }
        const uint32_t formatWord = (static_cast<uint32_t>(format) << 16) | (rate & 0xFFFF);
        if (MessageBuilder::KVBIN_WriteStreamFrame(&m_voiceFrames, GetLocalUserID(), 0, formatWord, &m_voiceFrames))
            bin->SendStream(m_voiceFrames);
    }
    // With an empty diffusion list the fetched data is dropped.
    m_voiceFrames.Empty(false);
}

void GameManager::OnUserSceneChanged(GamePlayer*, void* userData) {
    GameManager* manager = static_cast<GameManager*>(userData);
    if (!manager || !IsSessionConnected()) return;
    Game* game = manager->m_game;
    manager->SendSessionCommand(game && game->GetCurrentPlayerScene() ? kSessionEnterScene : kSessionLeaveScene);
}

}  // namespace ClientCore
