/*
 * Keeps what one player of a game owns or points to: its AI and HUD, its cameras and objects, its
 * environment variables and the user ids its sound goes to. The object setters swap held
 * references, and the destructor drops them by the same route. Choosing an active camera only
 * stores it; ApplyActiveCamera hands it to the scene. Real changes to the id list set a modified
 * flag, while microphone data is copied out of the sound device under its lock.
 */
#include "EngineCore/HighLevel/Game/GamePlayer.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cmath>

namespace EngineCore {

namespace {
float NotNegative(float value) { return value >= 0.0f ? value : 0.0f; }  // NaN compares false: 0
}  // namespace

GamePlayer::GamePlayer() : m_environmentName("Default") {
    // The AI is linked only if its allocation succeeded, so a player can exist without one and
    // users of it test for null.
    if (Memory::Alloc(m_userAI, true, __FILE__, __LINE__, MemoryTag::AI)) m_userAI->SetLinkedUser(this);
    m_hudTree = new HUDTree;
}

GamePlayer::~GamePlayer() {
    ObjectWatch::Gone(this);
    if (m_hudTree) m_hudTree->Release();
    m_hudTree = nullptr;
    m_id = 0xFFFFFFFFu;
    m_game = nullptr;
    ReplaceReference(m_activeCamera, nullptr);
    ReplaceReference(m_mainCamera, nullptr);
    ReplaceReference(m_mainObject, nullptr);
    ReplaceReference(m_soundSourceObject, nullptr);
    EmptySoundDiffusionList();
    if (m_userAI) Memory::Free(m_userAI, true);
    m_soundDiffusionList.RemoveAll(true);
    m_environment.RemoveAll(true);
    ObjectToken::Release(m_token);
}

uint32_t GamePlayer::GetToken() { return ObjectToken::Acquire(m_token, ObjectToken::kKindGamePlayer, this); }

GamePlayer* GamePlayer::FromToken(uint32_t token) {
    // The cast relies on the kind: GetToken registers a GamePlayer under the same kind that is
    // asked for here.
    return static_cast<GamePlayer*>(ObjectToken::Resolve(token, ObjectToken::kKindGamePlayer));
}

void GamePlayer::SetMainObject(Object* object) {
    if (object) object->SetFlags(Object::kFlagNotSavedWithScene, true);
    ReplaceReference(m_mainObject, object);
}

void GamePlayer::SetMainCamera(Object* object) {
    // An object that is not a camera counts as null: it clears the main camera instead of leaving
    // the old one in place.
    if (object && !object->IsKindOf(Object::kTypeCamera)) object = nullptr;
    if (object) object->SetFlags(Object::kFlagNotSavedWithScene, true);
    ReplaceReference(m_mainCamera, object);
}

void GamePlayer::SetActiveCamera(Object* object) {
    if (object && !object->IsKindOf(Object::kTypeCamera)) object = nullptr;
    // Only the new camera's state is touched; the one it replaces is not deactivated here.
    if (object) object->SetState(Object::kStateActive, true);
    ReplaceReference(m_activeCamera, object);
}

void GamePlayer::ApplyActiveCamera() {
    if (!IsActive() || !m_game) return;
    Scene* scene = m_game->GetCurrentPlayerScene();
    // A player whose scene is not the current one must not change the view: with m_sceneID 5 and
    // current scene 7, nothing happens.
    if (!scene || scene->GetID() != m_sceneID) return;
    if (Object* camera = GetActiveCamera()) scene->SetActiveCamera(camera);
}

void GamePlayer::SetSoundSourceObject(Object* object) { ReplaceReference(m_soundSourceObject, object); }

void GamePlayer::SetSoundSourceRolloffFactor(float factor) { m_soundSourceRolloffFactor = NotNegative(factor); }

void GamePlayer::SetSoundSourceReferenceDistance(float distance) {
    m_soundSourceReferenceDistance = NotNegative(distance);
}

AIVariable* GamePlayer::GetEnvironmentVariable(const String& name) { return m_environment.Get(name); }

AIVariable* GamePlayer::FindOrAddEnvironmentVariable(const String& name) {
    if (AIVariable* slot = m_environment.Get(name)) return slot;
    // Adding reports only success or failure, so the new slot is looked up again by name.
    if (!m_environment.AddEmpty(name)) return nullptr;
    return m_environment.Get(name);
}

AIVariable* GamePlayer::SetEnvironmentVariableValue(const String& name, const AIVariable& value) {
    if (AIVariable* slot = m_environment.Get(name)) {
        *slot = value;
        return slot;
    }
    if (!m_environment.Add(name, value)) return nullptr;
    return m_environment.Get(name);
}

void GamePlayer::SetEnvironmentVariableStatus(const String& name, VariableStatus status) {
    if (AIVariable* slot = m_environment.Get(name)) slot->SetCustomFlags(BitField16(status));
}

bool GamePlayer::AddUserToSoundDiffusionList(uint32_t userID) {
    uint32_t at;
    // An id already listed counts as success but leaves the modified flag alone, as the list did
    // not change.
    if (m_soundDiffusionList.Search(userID, at)) return true;
    m_soundDiffusionList.Add(userID);
    SetSoundDiffusionListModified(true);
    return true;
}

void GamePlayer::RemoveUserFromSoundDiffusionList(uint32_t userID) {
    uint32_t at;
    if (!m_soundDiffusionList.Search(userID, at)) return;
    m_soundDiffusionList.RemoveAt(at, 1);
    SetSoundDiffusionListModified(true);
}

void GamePlayer::EmptySoundDiffusionList() {
    // Returning here keeps the flag unset when there was nothing to remove.
    if (m_soundDiffusionList.IsEmpty()) return;
    m_soundDiffusionList.RemoveAll(true);
    SetSoundDiffusionListModified(true);
}

// Returns false without a device or stream, when nothing is waiting, or when out cannot take the
// data. The format and rate are written only if data was waiting.
bool GamePlayer::FetchMicrophoneData(Buffer& out, uint8_t& format, uint16_t& rate) {
    SNDDevice* sound = Kernel::GetInstance()->GetSoundDevice();
    if (!sound || !sound->HasDiffusionStream()) return false;
    // The converter thread fills the output: it stays locked for the whole copy.
    sound->LockDiffusionOutput();
    Buffer& waiting = sound->GetDiffusionOutput();
    // No early return may come between here and the unlock, or the output would stay locked.
    bool result = false;
    if (!waiting.IsEmpty()) {
        result = out.AddData(waiting.GetDataSize(), waiting.GetData());
        format = sound->GetDiffusionCodec();
        rate = static_cast<uint16_t>(sound->GetCaptureRate());
    }
    // Consumed before the unlock, so data the converter adds later is not discarded uncopied. This
    // also runs when the copy failed.
    sound->ConsumeDiffusionOutput();
    sound->UnlockDiffusionOutput();
    return result;
}

}  // namespace EngineCore
