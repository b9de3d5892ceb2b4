#pragma once
// The client's side of the running game. The client engine creates one at start-up and hands it the
// network manager; once an application pack is loaded it binds the game with AttachGame, and runs Update
// once per client frame before the kernel's frame. While bound, the game manager owns the game's
// client-side state: the users of the session (one GameUser per user id, with a game player for each
// remote one), the pending document through which the start-up XML and the network configuration reach
// the game, the hooks that the game and its message manager call back into the client, the host's native
// AI handlers, the queued HUD and Lua calls, the saved player environments (".kvs" files or an environment
// server) and the voice chain.
//
// Threads: everything runs on the main thread, except that the binary-protocol worker reads the local user
// id and the application id while it writes its frames (atomics).

#include "ClientCore/Network/DropLog.h"
#include "ClientCore/Network/HTTP/HTTPResponseCallback.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FolderHandle.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {
class AIVariable;
class CommandBuffer;
class Game;
class GamePlayer;
}  // namespace EngineCore

namespace ClientCore {

class GameUser;
class NetworkManager;

class GameManager {
public:
    /// How environments travel to the environment server: 0 the document, 1 flat fields.
    using EnvironnementMethod = uint32_t;

    /// One argument of a native handler; a string points into the message and lives only during the call.
    struct ExternalAIVariable {
        enum Type : uint8_t { kNone = 0, kNumber = 1, kString = 2, kBoolean = 3 };
        ExternalAIVariable() { value.stringValue = nullptr; }
        void SetType(uint8_t t) { type = t; }
        void SetBooleanValue(bool b) { value.booleanValue = b ? 1 : 0; }
        void SetNumberValue(float f) { value.numberValue = f; }
        void SetStringValue(const char* s) { value.stringValue = s; }

        uint8_t type = kNone;
        union {
            uint8_t booleanValue;
            float numberValue;
            const char* stringValue;
        } value;
    };
    /// A host function called for a user message of its AI model and handler name.
    using NativeHandler = void (*)(uint8_t argumentCount, const ExternalAIVariable* arguments, void* userData);

    /// A queued start of a HUD action with up to four argument texts.
    struct HUDCall {
        EngineCore::String action;
        int32_t argumentCount = 0;
        EngineCore::String arguments[4];
    };
    /// A queued start of a HUD action with its arguments as one comma-separated text.
    struct LuaCommand {
        EngineCore::String action;
        int16_t argumentCount = 0;
        EngineCore::String arguments;
    };

    /// Most users a peer can make the client hold, known and pending (and most removals queued); a real
    /// session has far fewer. Announcements past it are dropped; the local user is always taken.
    static constexpr uint32_t kMaxUsers = 1024;
    /// Argument slots handed to native handlers; at most this many are filled for one call.
    static constexpr uint32_t kArgumentSlots = 255;
    static constexpr uint32_t kMaxNativeArguments = 64;

    GameManager();
    /// Clears the hooks installed on the bound game, frees every user and empties the queues.
    ~GameManager();
    GameManager(const GameManager&) = delete;
    GameManager& operator=(const GameManager&) = delete;

    void SetNetworkManager(NetworkManager* manager) { m_networkManager = manager; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }
    /// Binds the game (not owned) and derives the application id from it.
    void SetGame(EngineCore::Game* game);
    EngineCore::Game* GetGame() const { return m_game; }
    /// Binds a game loaded from the pack uri (empty for the start-up pack) whose pack's URI made canonical is
    /// key (installs hooks, save folder, players of remote users and restarts it); with null unbinds and
    /// empties the queues. Every game's save folder is its own: ".saves/<PackURI::FolderName of key>" in the data
    /// folder, key being the canonical URI of its pack.
    void AttachGame(EngineCore::Game* game, const EngineCore::String& uri, const EngineCore::String& key);
    /// AttachGame (game, uri, uri).
    void AttachGame(EngineCore::Game* game, const EngineCore::String& uri);

    uint32_t GetLocalUserID() const { return m_localUserId.load(std::memory_order_relaxed); }
    /// Also points the environment folder at the save folder again.
    void SetLocalUserID(uint32_t id);
    /// The local user takes the id a server names it by (a session list or the network configuration): the
    /// running game's local player moves to it and it becomes a pending user with scene 0. Refused (false,
    /// nothing changed) when a remote user's player has the id. The old id named the local user only: what
    /// is pending or recorded under it goes, so a rename never makes a new user.
    bool RenameLocalUser(uint32_t id);
    uint32_t GetApplicationID() const { return m_applicationId.load(std::memory_order_relaxed); }
    void SetApplicationID(uint32_t id) { m_applicationId.store(id, std::memory_order_relaxed); }
    void SetEnvironnementMethod(EnvironnementMethod method) { m_environmentMethod = method; }
    EnvironnementMethod GetEnvironnementMethod() const { return m_environmentMethod; }
    const EngineCore::String& GetSaveFolder() const { return m_saveFolder; }
    const EngineCore::String& GetEnvironmentFolder() const { return m_environmentFolder; }

    /// The document the next frame reads its environment element from.
    EngineCore::XMLDoc& GetPendingDocument() { return m_pendingDocument; }
    /// Reads (a local file) or fetches the network configuration into the pending document. True when the
    /// document was read or its request made; false when none will come (an empty URI, a request refused
    /// where it is made, a file that is missing or holds no document). A local file already open as file (the
    /// one its launch checked, which this call closes) is read from there, never by its name again.
    [[nodiscard]] bool LoadConfiguration(const EngineCore::String& uri, int file = -1);
    /// Whether the configuration that LoadConfiguration asked a server for is still on its way: false once its
    /// answer was read (into the pending document, or found empty or damaged) or its request failed.
    bool IsConfigurationAwaited() const { return m_configurationRequest != nullptr; }

    /// The per-frame step; nothing while unbound.
    void Update();
    /// Drops every user, resets the network manager and forgets the local user and environment method.
    void Reset(bool continueNetworking);

    // ---- Users ----
    /// Records a user to create with its scene; false (first scene kept) when it is already pending, and
    /// false (counted) for a new user past kMaxUsers.
    bool AddPendingUser(uint32_t userId, uint32_t sceneId);
    const EngineCore::IntegerHashTable<uint32_t, 0>& GetPendingUsers() const { return m_pendingUsers; }
    /// Users to remove at the next frame, in arrival order.
    EngineCore::Array<uint32_t, 0>& GetUsersToRemove() { return m_usersToRemove; }
    /// Counts users that a peer announced past kMaxUsers without their being read.
    void CountDroppedUsers(uint32_t count) { m_userDrops.Add(count); }
    /// Queues a user to remove at the next frame; false (counted) when kMaxUsers removals are queued.
    bool QueueUserRemoval(uint32_t userId);
    uint32_t GetGameUserCount() const { return m_users.GetCount(); }
    GameUser* GetGameUserAt(uint32_t index) const;
    GameUser* GetGameUser(uint32_t userId) const;
    /// The user of that id, created when missing; null when memory runs out.
    GameUser* AddGameUser(uint32_t userId);
    /// Destroys the user (sending Leave first for the local user's record).
    void RemoveGameUser(uint32_t userId);
    void RemoveGameUserAt(uint32_t index);

    // ---- Messages and native handlers ----
    /// Registers handler under model + handler name; false when that key is taken.
    bool RegisterNativeHandler(const char* model, const char* handler, NativeHandler function, void* userData);
    /// Sends a record for other users to the server, or calls the native handler of a user message.
    /// True when the record was consumed.
    bool HandleOutgoingMessage(EngineCore::CommandBuffer* messages);
    /// Raw AI message records waiting for the game's message manager (two buffers, alternating).
    EngineCore::CommandBuffer& GetIncomingMessages(uint32_t which) { return m_incoming[which & 1]; }
    bool FlushIncomingMessages();

    // ---- Queued HUD and Lua calls ----
    EngineCore::Array<HUDCall, 0>& GetHUDCalls() { return m_hudCalls; }
    EngineCore::Array<LuaCommand, 0>& GetLuaCommands() { return m_luaCommands; }
    bool RunLuaCommands();
    bool RunHUDCalls();
    /// The value an argument text of a queued call stands for: with quoted, a text opening with '"' is
    /// the string between its first and last characters; then "true" / "false", a number, else the text.
    static void ConvertCallArgument(const EngineCore::String& text, bool quoted, EngineCore::AIVariable& out);

    // ---- Player environments and files ----
    [[nodiscard]] bool SaveEnvironment(EngineCore::GamePlayer* player, const EngineCore::String& name);
    [[nodiscard]] bool LoadEnvironment(EngineCore::GamePlayer* player, const EngineCore::String& name);
    [[nodiscard]]
    bool SaveEnvironmentVariable(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                 const EngineCore::String& variable);
    [[nodiscard]]
    bool LoadEnvironmentVariable(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                 const EngineCore::String& variable);
    [[nodiscard]]
    bool WritePlayerFile(EngineCore::GamePlayer* player, const EngineCore::String& fileName,
                         const EngineCore::Buffer& bytes);
    /// Writes the environment text as a ".kvs" file, replacing the older one whole; true when written.
    [[nodiscard]] bool WriteEnvironmentFile(const EngineCore::String& name);
    /// Reads a ".kvs" file into the environment document; true when one was read, inflated and parsed. The
    /// game's own file is read through its save folder held, the one its saves write to. A missing file is
    /// logged only with reportMissing. A file that is there but cannot be read is told to the host; with
    /// unreadable given (a save that reads the file first), a regular file (or one that cannot be examined)
    /// is told as a save not done, and *unreadable says whether there was one.
    [[nodiscard]] bool ReadEnvironmentFile(const EngineCore::String& name, bool reportMissing = true,
                                           bool* unreadable = nullptr);
    EngineCore::Buffer& GetEnvironmentText() { return m_environmentText; }
    EngineCore::XMLDoc& GetEnvironmentDocument() { return m_environmentDocument; }

    /// Longest environment text a ".kvs" file may announce, and a save may write or send: a longer one is
    /// refused as it is written, before it grows past this.
    static constexpr uint32_t kMaxEnvironmentSize = 16u << 20;

    // ---- Voice ----
    /// Sends the local microphone's voice to the users of the current player's diffusion list.
    void UpdateSoundDiffusion();

    // ---- Hooks of the game and its message manager ----
    static bool OnSaveEnvironment(EngineCore::GamePlayer* player, const EngineCore::String& name, void* userData);
    static bool OnLoadEnvironment(EngineCore::GamePlayer* player, const EngineCore::String& name, void* userData);
    static bool OnSaveEnvironmentVariable(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                          const EngineCore::String& variable, void* userData);
    static bool OnLoadEnvironmentVariable(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                          const EngineCore::String& variable, void* userData);
    static bool OnWritePlayerFile(EngineCore::GamePlayer* player, const EngineCore::String& fileName,
                                  const EngineCore::Buffer& bytes, void* userData);
    static void OnUserSceneChanged(EngineCore::GamePlayer* player, void* userData);
    static int OnMessage(EngineCore::CommandBuffer& messages, void* userData);

private:
    // Installs (or clears, with null user data) the hooks on game.
    static void SetGameHooks(EngineCore::Game* game, GameManager* manager);
    // Creates the inactive player of a remote user.
    void CreateRemotePlayer(GameUser* user);
    // Sends a session command on the binary connection.
    void SendSessionCommand(uint32_t code);
    // Whether the kernel's record says the session is connected.
    static bool IsSessionConnected();
    // The environment server with a URL (when travel goes over HTTP), whether there is one without a URL.
    bool GetEnvironmentServer(EngineCore::String& url, EngineCore::String& cookie, bool& serverWithoutURL);
    // Creates the environment folder once since the local user id was set, and holds it (FolderHandle):
    // resolved once, so that every file written there later goes to that folder, whatever is put in place of
    // it meanwhile; answers the folder's path.
    const EngineCore::String& PrepareEnvironmentFolder();
    // What the file of an environment is placed for: a load, a save, or the read of the file a save of
    // variables keeps the others of.
    enum class EnvironmentUse { kLoad, kSave, kReadForSave };
    // The file of the environment name in folder (FileUtils::PlaceInFolder; the file itself may be the user's
    // link). False, told as a load or a save not done, when the heap cut its path, the name leaves the folder,
    // a folder of its name is a symbolic link or a part of the way cannot be examined.
    bool PlaceEnvironment(const EngineCore::String& folder, const EngineCore::String& name, EnvironmentUse use,
                          EngineCore::String& path);
    // Sets the status of the selected variables of the current player.
    void SetSelectedStatus(const EngineCore::String& variable, uint16_t status);
    // Adds the method-1 fields of the (selected) variables to the pending form body; false, told, adding
    // none, when their text would pass kMaxEnvironmentSize.
    bool AddEnvironmentFields(EngineCore::GamePlayer* player, const EngineCore::String& name,
                              const EngineCore::String* variable);
    // Reads the file of the environment name in the save folder held (PrepareEnvironmentFolder), where its
    // saves write it, whatever its path leads to now: whole, at most as large as a saved environment may be
    // (Buffer::LoadWholeFile's rule). False with errno set.
    bool ReadHeldEnvironment(const EngineCore::String& name, EngineCore::Buffer& bytes);
    // The environment text of the file after a save of the selected variables: the file's variables with
    // the selected ones replaced or added. False, told, when the file is there but cannot be read.
    bool BuildMergedEnvironment(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                const EngineCore::String& variable);
    // Saves the (selected) variables to the device or the environment server; false when nothing was saved.
    [[nodiscard]]
    bool SaveVariables(EngineCore::GamePlayer* player, const EngineCore::String& name, const EngineCore::String* variable);
    // Asks the environment server for the (selected) variables, its answer going to callback with user1;
    // false when there is no server with a URL or the request could not be made.
    [[nodiscard]]
    bool RequestEnvironment(EngineCore::GamePlayer* player, const EngineCore::String& name,
                            const EngineCore::String* variable, HTTPResponseCallback callback, void* user1);
    // Records a load of the variable (name or pattern) from the environment server; the token naming its
    // answer (null when it could not be recorded).
    void* BeginEnvironmentLoad(const EngineCore::String& variable);
    // Ends the load of that answer: at once when it got none, else after the frame that applies the answer.
    void EndEnvironmentLoad(void* answer, bool answered);
    // Removes load index: the variables it set to loading that are still loading (the answer did not bring
    // them, or there was none), and that no other load in flight asks for, get the status none.
    void FinishEnvironmentLoad(uint32_t index);
    // The environment server's answer to a load of single variables, read as a network configuration
    // (user2 the network manager, user1 the load's token); the load ends with the answer or its failure.
    static int32_t OnEnvironmentAnswer(const uint8_t* data, int32_t size, uint32_t contentLength, bool complete,
                                       const char* headerText, void* user1, void* user2);
    // The answer to the configuration request of a launch (user1 its token, user2 the network manager), read as
    // any network configuration: the configuration is no longer awaited once the request ends, whatever came.
    static int32_t OnConfigurationAnswer(const uint8_t* data, int32_t size, uint32_t contentLength, bool complete,
                                         const char* headerText, void* user1, void* user2);
    // Stores the variables of the environment element of the environment document in player (the whole
    // environment replaced when no variable is named; nothing without an element); false, told, the
    // player unchanged, when the heap refused a block of it.
    bool ApplyEnvironmentDocument(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                  const EngineCore::String* variable);

    EngineCore::XMLDoc m_pendingDocument;
    EngineCore::Buffer m_outgoingFrames;
    EngineCore::Buffer m_voiceFrames;
    NetworkManager* m_networkManager = nullptr;
    EngineCore::Game* m_game = nullptr;
    EngineCore::IntegerHashTable<GameUser*, 0> m_users;
    std::atomic<uint32_t> m_localUserId{0};
    std::atomic<uint32_t> m_applicationId{0};
    EnvironnementMethod m_environmentMethod = 0;
    EngineCore::Buffer m_environmentText;
    EngineCore::XMLDoc m_environmentDocument;
    // Loads of single variables waiting for the environment server: their answer's token and the variable
    // name or pattern they ask for.
    struct EnvironmentLoad {
        void* answer = nullptr;
        EngineCore::String variable;
        bool answered = false;  // the answer waits in the pending document
    };
    EngineCore::Array<EnvironmentLoad, 0> m_environmentLoads;
    EngineCore::String m_saveFolder;
    // Where an earlier version kept the saved data of a launched game (".saves/<application id>"), read when
    // the game's own folder holds none of a name; empty for a start-up game.
    EngineCore::String m_earlierSaveFolder;
    EngineCore::String m_environmentFolder;
    // The environment folder as resolved once (PrepareEnvironmentFolder): its saves and player files are
    // written there.
    EngineCore::FolderHandle m_environmentHandle;
    EngineCore::String m_applicationName;
    // The token of the configuration request on its way (LoadConfiguration), null when none is.
    void* m_configurationRequest = nullptr;
    uint8_t m_environmentFolderReady = 0;
    EngineCore::IntegerHashTable<uint32_t, 0> m_pendingUsers;  // user id -> scene id
    EngineCore::Array<uint32_t, 0> m_usersToRemove;
    DropLog m_userDrops{"Too many users in the session: %u dropped"};
    EngineCore::Array<LuaCommand, 0> m_luaCommands;
    EngineCore::Array<HUDCall, 0> m_hudCalls;
    EngineCore::StringHashTable<NativeHandler, 0> m_nativeHandlers;
    EngineCore::StringHashTable<void*, 0> m_nativeHandlerData;
    ExternalAIVariable m_nativeArguments[kArgumentSlots];
    EngineCore::CommandBuffer m_incoming[2];
    uint8_t m_incomingSelector = 0;
};

}  // namespace ClientCore
