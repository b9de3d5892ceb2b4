#include "ClientCore/Game/GameManager.h"

#include "ClientCore/Game/GameUser.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <new>

namespace ClientCore {

using namespace EngineCore;

GameManager::GameManager() = default;

GameManager::~GameManager() {
    for (uint32_t i = 0; i < m_users.GetCount(); ++i) {
        GameUser* user = m_users.GetAt(i);
        Memory::Free(user, true);
    }
    m_users.RemoveAll(true);
}

void GameManager::AddPendingUser(uint32_t userId, uint32_t sceneId) {
    if (!m_pendingUsers.Contains(userId)) m_pendingUsers.Add(userId, sceneId);
}

GameUser* GameManager::GetGameUser(uint32_t userId) const {
    GameUser* const* user = m_users.Get(userId);
    return user ? *user : nullptr;
}

GameUser* GameManager::AddGameUser(uint32_t userId) {
    if (GameUser* existing = GetGameUser(userId)) return existing;
    void* block = Memory::AllocBlock(sizeof(GameUser), 0, __FILE__, __LINE__);
    if (!block) return nullptr;
    GameUser* user = new (block) GameUser(userId);
    if (!m_users.Add(userId, user)) {
        Memory::Free(user, true);
        return nullptr;
    }
    return user;
}

}  // namespace ClientCore
