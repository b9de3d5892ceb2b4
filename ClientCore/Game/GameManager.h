#pragma once
// The client's game manager, as far as networking needs it: the local user and application ids, the
// game it is attached to, the remote users it knows, the users waiting to be created or removed, the
// environment method and the pending document that a network configuration or the host's start-up XML
// leaves for its next frame. The client engine creates one and hands it to the network manager.
//
// The local user id and the application id are read by the binary-protocol worker while it writes its
// Ping and Application frames, so they are atomics; everything else belongs to the main thread.

#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {
class Game;
}

namespace ClientCore {

class GameUser;
class NetworkManager;

class GameManager {
public:
    GameManager();
    /// Frees every game user.
    ~GameManager();
    GameManager(const GameManager&) = delete;
    GameManager& operator=(const GameManager&) = delete;

    void SetNetworkManager(NetworkManager* manager) { m_networkManager = manager; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }
    /// The game the manager works on (not owned), or null.
    void SetGame(EngineCore::Game* game) { m_game = game; }
    EngineCore::Game* GetGame() const { return m_game; }

    uint32_t GetLocalUserID() const { return m_localUserId.load(std::memory_order_relaxed); }
    void SetLocalUserID(uint32_t id) { m_localUserId.store(id, std::memory_order_relaxed); }
    uint32_t GetApplicationID() const { return m_applicationId.load(std::memory_order_relaxed); }
    void SetApplicationID(uint32_t id) { m_applicationId.store(id, std::memory_order_relaxed); }

    /// 0 environments go by GET (or stay local), 1 by POST.
    void SetEnvironnementMethod(uint32_t method) { m_environmentMethod = method; }
    uint32_t GetEnvironnementMethod() const { return m_environmentMethod; }

    /// The document the next frame reads its environment element from.
    EngineCore::XMLDoc& GetPendingDocument() { return m_pendingDocument; }

    /// Records a user to create with its scene; a user already pending keeps its entry.
    void AddPendingUser(uint32_t userId, uint32_t sceneId);
    const EngineCore::IntegerHashTable<uint32_t, 0>& GetPendingUsers() const { return m_pendingUsers; }
    /// Users to remove at the next frame, in arrival order.
    EngineCore::Array<uint32_t, 0>& GetUsersToRemove() { return m_usersToRemove; }

    /// The known remote user of that id, or null.
    GameUser* GetGameUser(uint32_t userId) const;
    /// Creates the user of that id (or answers the existing one); null when memory runs out.
    GameUser* AddGameUser(uint32_t userId);

private:
    NetworkManager* m_networkManager = nullptr;
    EngineCore::Game* m_game = nullptr;
    std::atomic<uint32_t> m_localUserId{0};
    std::atomic<uint32_t> m_applicationId{0};
    uint32_t m_environmentMethod = 0;
    EngineCore::XMLDoc m_pendingDocument;
    EngineCore::IntegerHashTable<uint32_t, 0> m_pendingUsers;  // user id -> scene id
    EngineCore::Array<uint32_t, 0> m_usersToRemove;
    EngineCore::IntegerHashTable<GameUser*, 0> m_users;
};

}  // namespace ClientCore
