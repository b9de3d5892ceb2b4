#pragma once
// One user of a running game: the local user of this device or a remote user of a networked game. A
// player carries what belongs to a user rather than to a scene: its id and the id of the scene it is in,
// its user AI (the AI model instances that receive user events and messages addressed to the user), its
// main object, main camera and active camera, its HUD, its environment (named variables that the client
// saves and loads), its local sound source settings and the users who receive its microphone.
//
// The game creates its players and holds one reference on each; the last release destroys the player.
// The player owns its user AI controller and holds one reference on its HUD tree and on each object it
// keeps. Main thread only.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BitField.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>

namespace EngineCore {

class AIController;
class Buffer;
class Game;
class HUDTree;
class Object;

class GamePlayer : public RefCounter {
public:
    /// Save status of an environment variable, kept in its custom flags (the client uses 0 to 3).
    using VariableStatus = uint16_t;

    /// Id all bits set, no scene, no game, environment "Default", sound source distances 1.0; creates
    /// the user AI controller (linked to this player) and the HUD tree.
    GamePlayer();
    /// Releases the HUD tree and every object kept, empties the diffusion list, destroys the user AI.
    ~GamePlayer() override;

    uint32_t GetID() const { return m_id; }
    /// Token standing for this player in HUD command lists (0 when none could be had).
    uint32_t GetToken();
    /// The player whose token this is, or null.
    static GamePlayer* FromToken(uint32_t token);
    void SetID(uint32_t id) { m_id = id; }
    Game* GetGame() const { return m_game; }
    void SetGame(Game* game) { m_game = game; }
    /// Id of the scene the player is in, 0 for none.
    uint32_t GetSceneID() const { return m_sceneID; }
    void SetScene(uint32_t sceneID) { m_sceneID = sceneID; }
    /// True clears the inactive flag, false sets it (an inactive player's cameras are not applied).
    void SetActive(bool active) { m_flags.Set(kBitInactive, !active); }
    bool IsActive() const { return !m_flags.Get(kBitInactive); }

    /// The user AI (owned), or null when it could not be made.
    AIController* GetUserAI() const { return m_userAI; }
    /// The HUD tree (one reference held), or null when it could not be made.
    HUDTree* GetHUDTree() const { return m_hudTree; }

    /// Each setter keeps one reference on the stored object and drops the one on the object it replaces.
    /// Any object; it is marked so that its scene does not save it.
    void SetMainObject(Object* object);
    Object* GetMainObject() const { return m_mainObject; }
    /// Camera objects only (anything else stores none); a stored camera is marked as for SetMainObject.
    void SetMainCamera(Object* object);
    Object* GetMainCamera() const { return m_mainCamera; }
    /// Camera objects only (anything else, null included, stores none); a stored camera is made active.
    void SetActiveCamera(Object* object);
    /// The active camera, else the main camera (possibly null).
    Object* GetActiveCamera() const { return m_activeCamera ? m_activeCamera : m_mainCamera; }
    /// Makes the active (else main) camera the active camera of the game's current scene, when the
    /// player is active and in that scene.
    void ApplyActiveCamera();

    void SetSoundSourceObject(Object* object);
    Object* GetSoundSourceObject() const { return m_soundSourceObject; }
    /// Store the value when it is 0 or more, else 0 (NaN gives 0).
    void SetSoundSourceRolloffFactor(float factor);
    void SetSoundSourceReferenceDistance(float distance);
    float GetSoundSourceRolloffFactor() const { return m_soundSourceRolloffFactor; }
    float GetSoundSourceReferenceDistance() const { return m_soundSourceReferenceDistance; }

    /// Environment name under which the client saves and loads the variables.
    void SetEnvironmentName(const String& name) { m_environmentName = name; }
    const String& GetEnvironmentName() const { return m_environmentName; }
    /// The variable's value slot, or null. Slots stay valid until the next change of the environment.
    AIVariable* GetEnvironmentVariable(const String& name);
    /// The variable's value slot, adding a nil variable first when it is missing; null when memory runs out.
    AIVariable* FindOrAddEnvironmentVariable(const String& name);
    /// Sets or adds the variable: kind, flags, custom flags and a deep copy of the value (an object
    /// reference is re-resolved). The value slot, or null when the addition fails.
    AIVariable* SetEnvironmentVariableValue(const String& name, const AIVariable& value);
    /// Stores status in the variable's custom flags; nothing for a missing name.
    void SetEnvironmentVariableStatus(const String& name, VariableStatus status);
    uint32_t GetEnvironmentVariableCount() const { return m_environment.GetCount(); }
    const String& GetEnvironmentVariableNameAt(uint32_t index) const { return m_environment.GetKeyAt(index); }
    const AIVariable& GetEnvironmentVariableAt(uint32_t index) const { return m_environment.GetAt(index); }
    AIVariable& GetEnvironmentVariableAt(uint32_t index) { return m_environment.GetAt(index); }
    void RemoveEnvironmentVariable(const String& name) { m_environment.Remove(name); }
    void RemoveEnvironmentVariableAt(uint32_t index) { m_environment.RemoveAt(index); }
    /// Frees every name and value; the storage stays.
    void ClearEnvironment() { m_environment.RemoveAll(false); }
    /// Replaces the environment by deep copies of source's names and values, in source's order.
    bool CopyEnvironment(const StringHashTable<AIVariable, 0>& source) { return m_environment.Copy(source); }
    /// The environment's variables.
    const StringHashTable<AIVariable, 0>& GetEnvironment() const { return m_environment; }
    /// Takes name and variables as the environment's name and variables, leaving the ones it held in their
    /// place: nothing is copied, so an environment built whole aside is taken whole.
    void TakeEnvironment(String& name, StringHashTable<AIVariable, 0>& variables) {
        m_environmentName.Swap(name);
        m_environment.Swap(variables);
    }

    /// Users who receive this player's microphone, each once, in insertion order. Returns true.
    bool AddUserToSoundDiffusionList(uint32_t userID);
    void RemoveUserFromSoundDiffusionList(uint32_t userID);
    void EmptySoundDiffusionList();
    uint32_t GetSoundDiffusionListUserCount() const { return m_soundDiffusionList.GetCount(); }
    uint32_t GetSoundDiffusionListUserIDAt(uint32_t index) const { return m_soundDiffusionList[index]; }
    bool HasSoundDiffusionListBeenModified() const { return m_flags.Get(kBitDiffusionModified); }
    void SetSoundDiffusionListModified(bool modified) { m_flags.Set(kBitDiffusionModified, modified); }
    /// Once per frame, for the client to send: appends the microphone's encoded bytes waiting for diffusion
    /// to out with their codec and capture rate, and empties them. False (out, format and rate untouched)
    /// when none wait.
    bool FetchMicrophoneData(Buffer& out, uint8_t& format, uint16_t& rate);

private:
    static constexpr uint32_t kBitInactive = 1;
    static constexpr uint32_t kBitDiffusionModified = 2;

    BitField32 m_flags;
    uint32_t m_id = 0xFFFFFFFFu;
    uint32_t m_sceneID = 0;
    Game* m_game = nullptr;
    AIController* m_userAI = nullptr;
    Object* m_mainObject = nullptr;
    Object* m_mainCamera = nullptr;
    Object* m_activeCamera = nullptr;
    HUDTree* m_hudTree = nullptr;
    String m_environmentName;
    StringHashTable<AIVariable, 0> m_environment;
    Object* m_soundSourceObject = nullptr;
    float m_soundSourceReferenceDistance = 1.0f;
    float m_soundSourceRolloffFactor = 1.0f;
    Array<uint32_t> m_soundDiffusionList;
    uint32_t m_token = 0;
};

}  // namespace EngineCore
