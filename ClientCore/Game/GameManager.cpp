#include "ClientCore/Game/GameManager.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "ClientCore/Game/GameUser.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <unistd.h>

#include <cerrno>

namespace ClientCore {

using namespace EngineCore;

namespace {

// The id both engine objects of a remote player get: the runtime flag alone.
constexpr uint32_t kRuntimeObjectID = 0x80000000u;

}  // namespace

GameManager::GameManager() { m_usersToRemove.Reserve(16); }

GameManager::~GameManager() {
    if (m_game) SetGameHooks(m_game, nullptr);
    // From the last: removing the first would shift all the others each time.
    while (m_users.GetCount() > 0) RemoveGameUserAt(m_users.GetCount() - 1);
    m_users.RemoveAll(true);
    m_luaCommands.RemoveAll(true);
    m_hudCalls.RemoveAll(true);
}

void GameManager::SetGame(Game* game) {
    m_game = game;
    uint32_t id = 0;
    if (game) {
        id = game->GetNetworkID();
        if (id == 0) {
            const String& name = game->GetName();
            id = CRC32::Compute(name.GetLength(), name.GetBuffer()) ^ 0x203Cu;
        }
    }
    SetApplicationID(id);
}

void GameManager::SetLocalUserID(uint32_t id) {
    m_localUserId.store(id, std::memory_order_relaxed);
    m_environmentFolder = m_saveFolder;
    m_environmentFolderReady = 0;
    m_environmentHandle.Close();
}

bool GameManager::RenameLocalUser(uint32_t id) {
    // An id that a remote user of the running game has is refused there: the local user keeps its own.
    if (m_game && !m_game->SetDefaultUserID(id) && m_game->GetDefaultUserID() != id) return false;
    const uint32_t previous = GetLocalUserID();
    SetLocalUserID(id);
    if (previous != id) {
        // Left pending, the old id would become a remote user with a player at the next frame, and its record
        // would stay for the rest of the run: a server renaming the local user without end would grow both.
        // The record goes without a Leave, since the local user stays in the session.
        m_pendingUsers.Remove(previous);
        RemoveGameUser(previous);
    }
    AddPendingUser(id, 0);
    return true;
}

void GameManager::SetGameHooks(Game* game, GameManager* manager) {
    const bool on = manager != nullptr;
    game->SetSaveEnvironmentCallback(on ? &OnSaveEnvironment : nullptr, manager);
    game->SetLoadEnvironmentCallback(on ? &OnLoadEnvironment : nullptr, manager);
    game->SetSaveEnvironmentVariableCallback(on ? &OnSaveEnvironmentVariable : nullptr, manager);
    game->SetLoadEnvironmentVariableCallback(on ? &OnLoadEnvironmentVariable : nullptr, manager);
    game->SetWritePlayerFileCallback(on ? &OnWritePlayerFile : nullptr, manager);
    game->SetUserSceneChangedCallback(on ? &OnUserSceneChanged : nullptr, manager);
    if (MessageManager* messages = game->GetMessageManager()) messages->SetMessageHook(on ? &OnMessage : nullptr, manager);
}

void GameManager::CreateRemotePlayer(GameUser* user) {
    GamePlayer* player = m_game ? m_game->CreatePlayer(user->GetId(), kRuntimeObjectID, kRuntimeObjectID) : nullptr;
    user->SetPlayer(player);
    // Inactive players are skipped when cameras are applied before drawing.
    if (player) player->SetActive(false);
}

void GameManager::AttachGame(Game* game, const String& uri) { AttachGame(game, uri, uri); }

void GameManager::AttachGame(Game* game, const String& uri, const String& key) {
    if (!game) {
        SetGame(nullptr);
        m_luaCommands.RemoveAll(true);
        m_hudCalls.RemoveAll(true);
        return;
    }
    SetGame(game);
    // Each game keeps its saved data in a folder of its own, named after its pack (the same whether it runs
    // as the start-up pack or is launched): the handset had one game to a data folder, and a folder named by
    // the application id (a network id, or the game's name) alone was shared by every game of that name.
    m_saveFolder = SystemInfo::GetCacheDirectory() + ".saves/" + PackURI::FolderName(key);
    // The older layout named a game's folder by the short CRC name of its URI.
    m_applicationName = StringToCRCName(key);
    // An earlier version kept a launched game's saved data by its application id: it is read where the
    // game's own folder holds none (what it kept for start-up games in ".saves" itself was every such game's,
    // and is read by none).
    m_earlierSaveFolder.Empty();
    if (!uri.IsEmpty()) {
        String id;
        id.Format("%.8x", GetApplicationID());
        m_earlierSaveFolder = SystemInfo::GetCacheDirectory() + ".saves/" + id;
    }
    SetLocalUserID(GetLocalUserID());
    SetGameHooks(game, this);
    game->SetDefaultUserID(GetLocalUserID());
    game->Stop();
    game->Restart();
    for (uint32_t i = 0; i < m_users.GetCount(); ++i) {
        GameUser* user = m_users.GetAt(i);
        user->SetGame(game);
        if (user->GetId() != GetLocalUserID()) CreateRemotePlayer(user);
    }
}

GameUser* GameManager::GetGameUserAt(uint32_t index) const {
    return index < m_users.GetCount() ? m_users.GetAt(index) : nullptr;
}

GameUser* GameManager::GetGameUser(uint32_t userId) const {
    GameUser* const* user = m_users.Get(userId);
    return user ? *user : nullptr;
}

GameUser* GameManager::AddGameUser(uint32_t userId) {
    if (GameUser* existing = GetGameUser(userId)) return existing;
    void* block = Memory::AllocBlock(sizeof(GameUser), MemoryTag::None, __FILE__, __LINE__);
    if (!block) return nullptr;
    GameUser* user = new (block) GameUser(userId);
    user->SetGame(m_game);
    if (!m_users.Add(userId, user)) {
        Memory::Free(user, true);
        return nullptr;
    }
    return user;
}

void GameManager::RemoveGameUserAt(uint32_t index) {
    GameUser* user = GetGameUserAt(index);
    if (!user) return;
    if (user->GetId() == GetLocalUserID()) SendSessionCommand(kSessionLeave);
    Memory::Free(user, true);
    m_users.RemoveAt(index);
}

void GameManager::RemoveGameUser(uint32_t userId) {
    uint32_t index = 0;
    if (m_users.SearchIndex(userId, index)) RemoveGameUserAt(index);
}

bool GameManager::AddPendingUser(uint32_t userId, uint32_t sceneId) {
    if (userId != GetLocalUserID() && m_pendingUsers.GetCount() + m_users.GetCount() >= kMaxUsers &&
        !m_pendingUsers.Contains(userId) && !GetGameUser(userId)) {
        m_userDrops.Add(1);
        return false;
    }
    return m_pendingUsers.Add(userId, sceneId);
}

bool GameManager::QueueUserRemoval(uint32_t userId) {
    if (m_usersToRemove.GetCount() >= kMaxUsers) {
        m_userDrops.Add(1);
        return false;
    }
    return m_usersToRemove.Add(userId) != Array<uint32_t, 0>::kInvalidIndex;
}

void GameManager::SendSessionCommand(uint32_t code) {
    KVBINConnectionManager* bin = m_networkManager ? m_networkManager->GetKVBINConnectionManager() : nullptr;
    if (bin) bin->SendCommand(code);
}

bool GameManager::IsSessionConnected() {
    Kernel* kernel = Kernel::GetInstance();
    const Kernel::NetworkInfos* infos = kernel ? kernel->GetNetworkInfos() : nullptr;
    return infos && infos->currentSessionStatus == 2;
}

bool GameManager::LoadConfiguration(const String& uri, int file) {
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;
    // The configuration of an earlier launch still on its way is no one's now.
    if (http && m_configurationRequest) http->DropRequest(m_configurationRequest, m_networkManager);
    m_configurationRequest = nullptr;
    // A file the launch opened is read, or let go.
    std::FILE* opened = file >= 0 ? fdopen(file, "rb") : nullptr;
    if (file >= 0 && !opened) close(file);
    struct Closer {
        std::FILE*& stream;
        ~Closer() {
            if (stream) std::fclose(stream);
        }
    } closer{opened};
    if (uri.IsEmpty()) return false;
    if (uri.Find("file:/") == String::kNotFound) {
        void* token = m_networkManager ? m_networkManager->NewAnswerToken() : nullptr;
        const bool requested = http && http->CreateGetRequest(m_networkManager->MakeAbsoluteURL(uri, String("")),
                                                              String(""), &OnConfigurationAnswer, token,
                                                              m_networkManager);
        if (requested) m_configurationRequest = token;
        return requested;
    }
    String path = uri;
    FileUtils::NormalizeFolderPath(path);
    // No larger than an answer over HTTP may be: a larger file is not read at all.
    Buffer bytes;
    const bool loaded = opened ? bytes.LoadWholeFile(opened, 0, HTTPRequest::kMaxDocumentBytes)
                               : bytes.LoadWholeFile(path.GetBuffer(), 0, HTTPRequest::kMaxDocumentBytes);
    if (!loaded) {
        // A missing file is no configuration; one that is there and cannot be read whole is said.
        const int error = errno;
        if (error == EFBIG)
            Log::ErrorF(102, "%s: the network configuration is larger than %u MiB", path.GetBuffer(),
                        HTTPRequest::kMaxDocumentBytes >> 20);
        else if (!FileUtils::IsMissing(error))
            Log::ErrorF(102, "%s: the network configuration cannot be read: %s", path.GetBuffer(),
                        FileUtils::Reason(error));
        return false;
    }
    const int32_t size = static_cast<int32_t>(bytes.GetDataSize() & 0x7FFFFFFF);
    // Read when it waits in the pending document (an empty or damaged one leaves it empty).
    MessageParser::GetNetworkConfigurationCallback()(bytes.GetData(), size, static_cast<uint32_t>(size), true, "",
                                                     nullptr, m_networkManager);
    return !m_pendingDocument.IsEmpty();
}

int32_t GameManager::OnConfigurationAnswer(const uint8_t* data, int32_t size, uint32_t contentLength, bool complete,
                                           const char* headerText, void* user1, void* user2) {
    const int32_t result =
        MessageParser::HTTP_Read_NetworkConfiguration(data, size, contentLength, complete, headerText, user1, user2);
    // -16 and -1 wait for more of the answer; any other result ends the request.
    if (result == -16 || result == -1) return result;
    auto* network = static_cast<NetworkManager*>(user2);
    GameManager* game = network ? network->GetGameManager() : nullptr;
    if (game && game->m_configurationRequest == user1) game->m_configurationRequest = nullptr;
    return result;
}

void GameManager::Update() {
    m_userDrops.Flush();
    if (!m_game) return;
    if (!m_pendingDocument.IsEmpty()) {
        XMLNode* root = m_pendingDocument.GetRootElement();
        if (XMLNode* environment = root ? root->GetFirstChild("VE") : nullptr)
            MessageParser::XMLNode_Read_Environment(environment, m_game);
        m_pendingDocument.Empty();
    }
    // Loads of variables that the answers just applied did not bring end now.
    for (uint32_t i = 0; i < m_environmentLoads.GetCount();) {
        if (m_environmentLoads[i].answered) FinishEnvironmentLoad(i);
        else ++i;
    }

    for (uint32_t i = 0; i < m_pendingUsers.GetCount(); ++i) {
        const uint32_t id = m_pendingUsers.GetKeyAt(i);
        const uint32_t scene = m_pendingUsers.GetAt(i);
        if (GameUser* known = GetGameUser(id)) {
            known->SetSceneId(scene);
            continue;
        }
        GameUser* user = AddGameUser(id);
        if (!user || id == GetLocalUserID()) continue;
        CreateRemotePlayer(user);
        user->SetSceneId(scene);
    }
    m_pendingUsers.RemoveAll(false);

    for (uint32_t i = 0; i < m_usersToRemove.GetCount(); ++i) {
        RemoveGameUser(m_usersToRemove[i]);
        // The local player is never destroyed as a departing user, whatever id a server names.
        if (m_usersToRemove[i] != m_game->GetDefaultUserID()) m_game->DestroyPlayer(m_usersToRemove[i]);
    }
    m_usersToRemove.RemoveAll(false);

    for (uint32_t i = 0; i < m_users.GetCount();) {
        if (m_users.GetAt(i)->IsToDelete()) RemoveGameUserAt(i);
        else ++i;
    }

    FlushIncomingMessages();
    RunLuaCommands();
    RunHUDCalls();
    UpdateSoundDiffusion();
}

bool GameManager::FlushIncomingMessages() {
    if (!m_game) return false;
    MessageManager* messages = m_game->GetMessageManager();
    CommandBuffer& first = m_incoming[0];
    CommandBuffer& second = m_incoming[1];
    if (m_incomingSelector == 1 && !first.IsEmpty()) {
        if (messages) messages->AppendRawMessages(first);
        first.Empty(false);
    } else if (!second.IsEmpty()) {
        if (messages) messages->AppendRawMessages(second);
        second.Empty(false);
    }
    m_incomingSelector ^= 1;
    return true;
}

void GameManager::Reset(bool continueNetworking) {
    while (m_users.GetCount() > 0) RemoveGameUserAt(m_users.GetCount() - 1);
    if (m_networkManager) m_networkManager->Reset(continueNetworking);
    m_localUserId.store(0, std::memory_order_relaxed);
    m_environmentMethod = 0;
    m_configurationRequest = nullptr;
    // The network reset dropped their requests unanswered. The packs are closed by those who opened them
    // (the client engine, the cache), once the game that reads them is gone.
    m_environmentLoads.RemoveAll(false);
}

}  // namespace ClientCore
