// Player environments: saved on the device as one zlib-compressed ".kvs" file per environment name in the
// application's save folder, or sent to an environment server over HTTP; and player files (screenshots).
//
// ".kvs" file: a version byte (1; any is read), the u32 length of the environment XML text, then the text
// as one zlib stream. Files come from disk and are hostile: the announced length is capped and the
// stream must inflate within it. Environment and player-file names stay inside the save folder. A file
// that cannot be written is told to the host (FileReport) with the system's reason: the game's data is
// not saved. One that is no regular file (a FIFO, a device) is never read, and told so. One that is there
// but cannot be read is told too, and a save of single variables, which keeps the file's others, does not
// save over it. An environment's text is at most kMaxEnvironmentSize bytes, checked as it is written: a save
// of a larger one is refused before its text grows past that. Its writing, compression and the read of the
// file it merges with count among the steps of the work they run in (LongWork: a script's call), which a
// stop ends: nothing is then saved.

#include "ClientCore/Game/GameManager.h"

#include "ClientCore/Engine/SystemInfo.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace ClientCore {

using namespace EngineCore;

namespace {

constexpr uint16_t kStatusReady = 0;
constexpr uint16_t kStatusNone = 1;
constexpr uint16_t kStatusLoading = 2;
constexpr uint16_t kStatusSaving = 3;
constexpr uint32_t kFileHeaderSize = 5;
// The largest file WriteEnvironmentFile writes: the header and room for the largest environment compressed.
constexpr uint32_t kMaxEnvironmentFileSize =
    kFileHeaderSize + GameManager::kMaxEnvironmentSize + GameManager::kMaxEnvironmentSize / 1000 + 32;

bool IsSelected(const String& name, const String& variable) { return MessageParser::IsSelectedVariable(name, variable); }

String PlayerIdText(const GamePlayer* player) {
    String text;
    text.Format("%u", player ? player->GetID() : 0u);
    return text;
}

String ValueText(const AIVariable& value) {
    switch (value.GetType()) {
    case AIVariable::kTypeString: return value.GetStringValue();
    case AIVariable::kTypeBoolean: return String(value.GetBooleanValue() ? "true" : "false");
    case AIVariable::kTypeNumber: return String(value.GetNumberValue());
    default: return String("");
    }
}

const char kCannotBeWritten[] = "the game's saved data cannot be written";
const char kNotSavedOver[] = "the game's saved data cannot be read, so it is not saved over";

// A save of the game's data in its save folder that is not made is told on the standard error (FileReport),
// and the run ends with status 1, whatever kept it (the heap, the disk, the file whose other variables it
// keeps, its name, its size), but for a stop, which ends the save with the run. The file's path, folder +
// "/" + name + extension, is made here of nothing that asks the heap: it may be the very block it refused.
// why is an errno value or one of FileUtils' own; text, when given, says the reason instead.
void TellNotSaved(const String& folder, const String& name, const char* extension, const char* problem, int why,
                  const char* text = nullptr) {
    if (LongWork::Ended()) return;
    // Room for the longest path the system takes (a deep data folder's), and for a reason of its callers' 1 KiB
    // after the problem: a report is never cut short.
    char path[PATH_MAX + 256];
    std::snprintf(path, sizeof path, "%s/%s%s", folder.GetBuffer(), name.GetBuffer(), extension);
    if (!text) return FileReport::Failure(path, problem, why, true);
    char line[2048];
    std::snprintf(line, sizeof line, "%s: %s", problem, text);
    FileReport::Unsaved(path, line);
}

// Why the text of the environment name was not written: the heap refused a block of it (refused), a stop,
// or larger than an environment holds. A save to the device (folder given) is told as not made.
void TellUnwrittenEnvironment(const String& name, bool refused = false, const String* folder = nullptr) {
    if (folder) {
        char text[64];
        std::snprintf(text, sizeof text, "its text passes the %u MiB an environment holds",
                      GameManager::kMaxEnvironmentSize >> 20);
        TellNotSaved(*folder, name, ".kvs", kCannotBeWritten, ENOMEM, refused ? nullptr : text);
    }
    if (refused)
        Log::ErrorF(102, "The environment %s is not saved: not enough memory to write its text", name.GetBuffer());
    else if (LongWork::Ended())
        Log::ErrorF(102, "The environment %s is not saved: the player stopped while it was written", name.GetBuffer());
    else
        Log::ErrorF(102, "The environment %s is not saved: its text passes the %u MiB an environment holds",
                    name.GetBuffer(), GameManager::kMaxEnvironmentSize >> 20);
    Log::Error(102, "fail to build XML Player Environment");
}

// path = folder + "/" + name + extension, a file of the save folder; false when the heap left it short (a
// path cut short names another file: the folder's parent, the working folder, the root).
bool SavePath(const String& folder, const String& name, const char* extension, String& path) {
    const Memory::RefusalWatch watch;
    path = folder + "/" + name + extension;
    return !watch.Refused();
}

// The environment element of a loaded document.
const XMLNode* FindEnvironmentElement(const XMLDoc& document) {
    const XMLNode* root = document.GetRootElement();
    if (!root) return nullptr;
    if (const XMLNode* node = root->GetFirstChild("VE")) return node;
    if (const XMLNode* node = root->GetFirstChild("Environnement")) return node;
    if (root->GetName() == "VE" || root->GetName() == "Environnement") return root;
    return nullptr;
}

}  // namespace

bool GameManager::GetEnvironmentServer(String& url, String& cookie, bool& serverWithoutURL) {
    serverWithoutURL = false;
    NetworkManager::NetworkInfos* infos = m_networkManager ? m_networkManager->GetNetworkInfo() : nullptr;
    NetworkManager::ServerInfos* server = infos ? infos->GetEnvironnmentServer() : nullptr;
    if (!server) return false;
    if (server->address.IsEmpty()) {
        serverWithoutURL = true;
        return false;
    }
    url = server->address;
    cookie = server->session;
    return m_networkManager->GetHTTPNetworkManager() != nullptr;
}

const String& GameManager::PrepareEnvironmentFolder() {
    if (!m_environmentFolderReady) {
        // A folder that cannot be made is logged here; the saves that then fail say so themselves, with the
        // reason the folder could not be had.
        (void)m_environmentHandle.Open(m_environmentFolder, true);
        m_environmentFolderReady = 1;
    } else if (!m_environmentHandle.IsOpen()) {
        // Made since by someone else (the user): held from now on.
        (void)m_environmentHandle.Open(m_environmentFolder, false);
    }
    return m_environmentFolder;
}

bool GameManager::PlaceEnvironment(const String& folder, const String& name, EnvironmentUse use, String& path) {
    const bool saving = use != EnvironmentUse::kLoad;
    const char* notSaved = use == EnvironmentUse::kSave ? kCannotBeWritten : kNotSavedOver;
    // A path that the heap cut short would not be the file's: the file is named from its folder and name.
    const Memory::RefusalWatch watch;
    String at;
    const int refused = FileUtils::PlaceInFolder(folder, name + ".kvs", false, nullptr, path, at);
    if (watch.Refused()) {
        Log::ErrorF(102, "The environment %s is not %s: not enough memory for its path", name.GetBuffer(),
                    saving ? "saved" : "loaded");
        if (saving) TellNotSaved(folder, name, ".kvs", notSaved, ENOMEM);
        return false;
    }
    if (refused == 0) return true;
    // A part of the way that cannot be examined may be a link: the save or the load fails with the reason.
    if (refused != FileUtils::kOutsideFolder && refused != FileUtils::kSymbolicLink) {
        FileReport::Failure(path.GetBuffer(), saving ? notSaved : "the game's saved data cannot be read", refused,
                            saving);
        return false;
    }
    char why[1024];
    if (refused == FileUtils::kOutsideFolder) std::snprintf(why, sizeof why, "its name leaves the game's save folder");
    else std::snprintf(why, sizeof why, "'%s' is a symbolic link", at.GetBuffer());
    Log::ErrorF(102, "The environment %s is not %s: %s", name.GetBuffer(), saving ? "saved" : "loaded", why);
    if (saving) TellNotSaved(folder, name, ".kvs", notSaved, 0, why);
    return false;
}

void GameManager::SetSelectedStatus(const String& variable, uint16_t status) {
    GamePlayer* player = m_game ? m_game->GetCurrentPlayer() : nullptr;
    if (!player) return;
    for (uint32_t i = 0; i < player->GetEnvironmentVariableCount(); ++i) {
        const String& name = player->GetEnvironmentVariableNameAt(i);
        if (IsSelected(name, variable)) player->SetEnvironmentVariableStatus(name, status);
    }
}

bool GameManager::WriteEnvironmentFile(const String& name) {
    String path;
    if (!SavePath(PrepareEnvironmentFolder(), name, ".kvs", path)) {
        Log::ErrorF(102, "failed Writing local GamePlayerEnvironment %s: not enough memory.", name.GetBuffer());
        TellNotSaved(PrepareEnvironmentFolder(), name, ".kvs", kCannotBeWritten, ENOMEM);
        return false;
    }
    const uint32_t n = m_environmentText.GetDataSize();
    Buffer file;
    uint32_t packed = n + n / 1000 + 32;
    bool compressed = n <= kMaxEnvironmentSize && file.Reserve(kFileHeaderSize + packed);
    if (compressed) {
        file.SetDataSize(kFileHeaderSize + packed);
        compressed = Compression::CompressZLib(m_environmentText.GetData(), n, file.GetData() + kFileHeaderSize, &packed);
    }
    if (!compressed) {
        // No room for the compressed text (the heap refused it, or zlib its own), or a stop.
        Log::ErrorF(102, "failed Writing local GamePlayerEnvironment %s.", path.GetBuffer());
        TellNotSaved(PrepareEnvironmentFolder(), name, ".kvs", kCannotBeWritten, n <= kMaxEnvironmentSize ? ENOMEM : EFBIG);
        return false;
    }
    uint8_t* bytes = file.GetData();
    bytes[0] = 1;
    WriteLittle32(bytes + 1, n);
    file.SetDataSize(kFileHeaderSize + packed);
    // Replaced whole or not at all: a failed write keeps the file saved before. Through the folder held, none
    // of the folders of the name followed; the file itself may be the user's link.
    const Memory::RefusalWatch naming;
    const String fileName = name + ".kvs";
    if (!naming.Refused() &&
        m_environmentHandle.WriteFileReplacing(fileName.GetBuffer(), file, FolderHandle::kSavedFile))
        return true;
    if (naming.Refused()) errno = ENOMEM;
    FileReport::Failure(path.GetBuffer(), "the game's saved data cannot be written", errno, true);
    Log::ErrorF(102, "failed Writing local GamePlayerEnvironment %s.", path.GetBuffer());
    return false;
}

bool GameManager::ReadHeldEnvironment(const String& name, Buffer& bytes) {
    // A folder that could not be had (made or opened) is read by its path: nothing is written there, and the
    // path's answer says whether a file is.
    if (!m_environmentHandle.IsOpen()) {
        String path;
        if (!SavePath(m_environmentFolder, name, ".kvs", path)) {
            errno = ENOMEM;
            return false;
        }
        return bytes.LoadWholeFile(path.GetBuffer(), 0, kMaxEnvironmentFileSize);
    }
    const Memory::RefusalWatch naming;
    const String fileName = name + ".kvs";
    if (naming.Refused()) {
        errno = ENOMEM;
        return false;
    }
    std::FILE* file = m_environmentHandle.OpenFile(fileName.GetBuffer(), FolderHandle::kSavedFile);
    if (!file) return false;
    const bool loaded = bytes.LoadWholeFile(file, 0, kMaxEnvironmentFileSize);
    // The reason of a failure outlives the close.
    const int error = errno;
    std::fclose(file);
    errno = error;
    return loaded;
}

bool GameManager::ReadEnvironmentFile(const String& name, bool reportMissing, bool* unreadable) {
    // A file the heap could not take whole, or whose path it left short, is not read, nor saved over: it may
    // hold everything.
    auto outOfMemory = [&]() {
        Log::ErrorF(102, "not enough memory to read local GamePlayerEnvironment %s.", name.GetBuffer());
        if (unreadable) {
            *unreadable = true;
            TellNotSaved(PrepareEnvironmentFolder(), name, ".kvs", kNotSavedOver, ENOMEM);
        }
        return false;
    };
    if (unreadable) *unreadable = false;
    const Memory::RefusalWatch pathWatch;
    // The game's own folder, then where an earlier version kept a launched game's data, then the folders of
    // an older layout that are this game's (never another game's).
    const String oldFolder = SystemInfo::GetCacheDirectory() + ".save/" + m_applicationName + "0";
    String userFolder;
    userFolder.Format("/%x", GetLocalUserID());
    const String folders[4] = {PrepareEnvironmentFolder(), m_earlierSaveFolder, oldFolder, oldFolder + userFolder};
    if (pathWatch.Refused()) return outOfMemory();
    Buffer bytes;
    String path;
    bool loaded = false;
    // The first file that is there is the one: one there that cannot be read (a read error, a mode that
    // keeps the user out, a FIFO or a device, a file larger than any environment compresses to) ends the
    // search, said, rather than an older copy standing in for it. So does a name that has no place in a
    // folder (it leaves it, or a folder of it is a link): told, it is read nowhere.
    int error = 0;
    for (uint32_t i = 0; i < 4 && !loaded && !error; ++i) {
        if (folders[i].IsEmpty()) continue;
        if (!PlaceEnvironment(folders[i], name, unreadable ? EnvironmentUse::kReadForSave : EnvironmentUse::kLoad, path)) {
            if (unreadable) *unreadable = true;
            return false;
        }
        // The game's own file is read where its saves write it; the older folders, which no save writes, by
        // their paths.
        loaded = i == 0 ? ReadHeldEnvironment(name, bytes)
                        : bytes.LoadWholeFile(path.GetBuffer(), 0, kMaxEnvironmentFileSize);
        error = loaded || errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    }
    // For a save that reads the file first, a file it could not read is what it does not save over. A
    // folder, a FIFO or a device there loses nothing to the save, which fails or writes into it as ever.
    const bool keep = unreadable && error && error != FileUtils::kNotRegularFile && error != EISDIR;
    if (unreadable) *unreadable = keep;
    if (keep) FileReport::Failure(path.GetBuffer(), kNotSavedOver, error, true);
    else if (error)
        FileReport::Failure(path.GetBuffer(), "the game's saved data cannot be read", error, false);
    if (!loaded) {
        if (reportMissing) Log::ErrorF(102, "failed loading local GamePlayerEnvironment %s.", path.GetBuffer());
        return false;
    }

    uint32_t length = bytes.GetDataSize() >= kFileHeaderSize ? ReadLittle32(bytes.GetData() + 1) : 0;
    Buffer text;
    const Memory::RefusalWatch watch;
    bool inflated = bytes.GetDataSize() > kFileHeaderSize && length <= kMaxEnvironmentSize && text.Reserve(length + 1);
    if (watch.Refused()) return outOfMemory();
    if (inflated) {
        inflated = Compression::DecompressZLib(bytes.GetData() + kFileHeaderSize, bytes.GetDataSize() - kFileHeaderSize,
                                               text.GetData(), &length) &&
                   length <= text.GetAllocSize() - 1;
    }
    if (!inflated) {
        Log::ErrorF(102, "corrupted local GamePlayerEnvironment %s.", path.GetBuffer());
        return false;
    }
    text.SetDataSize(length);
    const uint8_t end = 0;
    text.AddData(1, &end);
    // A text that does not parse is as damaged as a stream that does not inflate. White space at the ends
    // of a text was saved as character references.
    m_environmentDocument.GetParseInfo().entityTable = &MessageParser::GetVariableEntities();
    if (!m_environmentDocument.CreateFromString(reinterpret_cast<const char*>(text.GetData()))) {
        if (m_environmentDocument.OutOfMemory()) return outOfMemory();
        Log::ErrorF(102, "corrupted local GamePlayerEnvironment %s.", path.GetBuffer());
        return false;
    }
    return true;
}

bool GameManager::AddEnvironmentFields(GamePlayer* player, const String& name, const String* variable) {
    HTTPConnectionManager* http = m_networkManager->GetHTTPNetworkManager();
    const uint32_t count = player->GetEnvironmentVariableCount();
    uint64_t size = 0;
    for (uint32_t i = 0; i < count && size <= kMaxEnvironmentSize; ++i) {
        const String& variableName = player->GetEnvironmentVariableNameAt(i);
        if (variable && !IsSelected(variableName, *variable)) continue;
        const AIVariable& value = player->GetEnvironmentVariableAt(i);
        size += variableName.GetLength() + (value.GetType() == AIVariable::kTypeString ? value.GetStringValue().GetLength() : 16);
    }
    if (size > kMaxEnvironmentSize) {
        TellUnwrittenEnvironment(name);
        return false;
    }
    http->AddPostField(EngineCore::ConstString("SAVE_ENVNAME"), name, 100u * (count < 100000 ? count : 100000) + 50);
    http->AddPostField(EngineCore::ConstString("SAVE_PLAYER"), PlayerIdText(player), 0);
    for (uint32_t i = 0; i < count; ++i) {
        const String& variableName = player->GetEnvironmentVariableNameAt(i);
        if (variable && !IsSelected(variableName, *variable)) continue;
        http->AddPostField(variableName, ValueText(player->GetEnvironmentVariableAt(i)), 0);
    }
    return true;
}

bool GameManager::BuildMergedEnvironment(GamePlayer* player, const String& name, const String& variable) {
    // The variables saved earlier in this environment stay: the file's are read, the selected ones
    // replaced or added, and the whole set is written back. A file that is there but cannot be read is
    // not saved over: it would lose every variable it holds.
    StringHashTable<AIVariable, 0> merged;
    auto put = [&merged](const String& key, const AIVariable& value) {
        if (!merged.Set(key, value)) merged.Add(key, value);
    };
    m_environmentDocument.Empty();
    bool unreadable = false;
    const bool read = ReadEnvironmentFile(name, false, &unreadable);
    if (unreadable) {
        Log::ErrorF(102, "failed Writing local GamePlayerEnvironment %s.",
                    (PrepareEnvironmentFolder() + "/" + name + ".kvs").GetBuffer());
        return false;
    }
    // Nothing is saved from a part: a merge that the heap left short would lose the variables it lacks.
    const Memory::RefusalWatch watch;
    const XMLNode* earlier = read ? FindEnvironmentElement(m_environmentDocument) : nullptr;
    for (uint32_t i = 0; earlier && i < earlier->GetChildCount(); ++i) {
        AIVariable value;
        const String key = MessageParser::XMLNode_Read_Variable(&value, earlier->GetChildAt(i));
        if (!key.IsEmpty()) put(key, value);
    }
    m_environmentDocument.Empty();
    for (uint32_t i = 0; i < player->GetEnvironmentVariableCount(); ++i) {
        const String& key = player->GetEnvironmentVariableNameAt(i);
        if (IsSelected(key, variable)) put(key, player->GetEnvironmentVariableAt(i));
    }
    if (!watch.Refused() && MessageBuilder::Buffer_Write_Environment(player->GetID(), name, merged, &m_environmentText) &&
        !watch.Refused())
        return true;
    TellUnwrittenEnvironment(name, watch.Refused(), &PrepareEnvironmentFolder());
    return false;
}

bool GameManager::SaveVariables(GamePlayer* player, const String& name, const String* variable) {
    m_environmentText.Empty(false);
    String url, cookie;
    bool serverWithoutURL = false;
    const bool remote = GetEnvironmentServer(url, cookie, serverWithoutURL);
    if (!remote) {
        // A name that would leave the save folder, or a folder of it that is a link, is not written to. The
        // file itself may be a link: the user's, to keep the game's data elsewhere. A folder on the way that
        // cannot be examined may be a link: the save fails with the reason.
        String path;
        if (!PlaceEnvironment(PrepareEnvironmentFolder(), name, EnvironmentUse::kSave, path)) return false;
        if (variable) {
            if (!BuildMergedEnvironment(player, name, *variable)) return false;
        } else {
            const Memory::RefusalWatch watch;
            if (!MessageBuilder::Buffer_Write_Environment(player, name, &m_environmentText) || watch.Refused()) {
                TellUnwrittenEnvironment(name, watch.Refused(), &PrepareEnvironmentFolder());
                return false;
            }
        }
        // A failed write is a failed save: the script is not told the variables are safe.
        return WriteEnvironmentFile(name);
    }
    HTTPConnectionManager* http = m_networkManager->GetHTTPNetworkManager();
    if (m_environmentMethod == 0) {
        const Memory::RefusalWatch watch;
        const bool built = variable ? MessageBuilder::Buffer_Write_Environment(player, name, *variable, &m_environmentText)
                                    : MessageBuilder::Buffer_Write_Environment(player, name, &m_environmentText);
        if (!built || watch.Refused()) {
            TellUnwrittenEnvironment(name, watch.Refused());
            return false;
        }
        http->AddPostFieldBuffer(EngineCore::ConstString("stm"), m_environmentText, 0);
    } else if (m_environmentMethod == 1) {
        if (!AddEnvironmentFields(player, name, variable)) return false;
    } else {
        return true;
    }
    // A request refused where it is made (its URL or session cannot be sent) saved nothing.
    return http->CreatePostRequest(url, cookie, nullptr, nullptr, nullptr);
}

bool GameManager::SaveEnvironment(GamePlayer* player, const String& name) {
    if (m_networkManager) m_networkManager->UpdateServerConnection();
    return player && SaveVariables(player, name, nullptr);
}

bool GameManager::SaveEnvironmentVariable(GamePlayer* player, const String& name, const String& variable) {
    if (m_networkManager) m_networkManager->UpdateServerConnection();
    if (!player) return false;
    SetSelectedStatus(variable, kStatusSaving);
    // A save that failed leaves nothing in progress: the variables are not saved, as after a failed load.
    if (!SaveVariables(player, name, &variable)) {
        SetSelectedStatus(variable, kStatusNone);
        return false;
    }
    SetSelectedStatus(variable, kStatusReady);
    return true;
}

bool GameManager::RequestEnvironment(GamePlayer* player, const String& name, const String* variable,
                                     HTTPResponseCallback callback, void* user1) {
    String url, cookie;
    bool serverWithoutURL = false;
    if (!GetEnvironmentServer(url, cookie, serverWithoutURL)) return false;
    HTTPConnectionManager* http = m_networkManager->GetHTTPNetworkManager();
    http->AddPostField(EngineCore::ConstString("ENVNAME"), name, 0);
    http->AddPostField(EngineCore::ConstString("PLAYER"), PlayerIdText(player), 0);
    if (variable) http->AddPostField(EngineCore::ConstString("VAR"), *variable, 0);
    // The answer is read as a network configuration into the pending document, which the next frame applies.
    return http->CreatePostRequest(url, cookie, callback, user1, m_networkManager);
}

void* GameManager::BeginEnvironmentLoad(const String& variable) {
    EnvironmentLoad load;
    load.answer = m_networkManager->NewAnswerToken();
    load.variable = variable;
    return m_environmentLoads.Add(load) != Array<EnvironmentLoad, 0>::kInvalidIndex ? load.answer : nullptr;
}

void GameManager::EndEnvironmentLoad(void* answer, bool answered) {
    for (uint32_t i = 0; answer && i < m_environmentLoads.GetCount(); ++i) {
        if (m_environmentLoads[i].answer != answer) continue;
        if (answered) m_environmentLoads[i].answered = true;
        else FinishEnvironmentLoad(i);
        return;
    }
}

void GameManager::FinishEnvironmentLoad(uint32_t index) {
    const String variable = m_environmentLoads[index].variable;
    m_environmentLoads.RemoveAt(index);
    GamePlayer* player = m_game ? m_game->GetCurrentPlayer() : nullptr;
    if (!player) return;
    // As when the device has no file: the variables are not there, rather than still on their way.
    for (uint32_t i = 0; i < player->GetEnvironmentVariableCount(); ++i) {
        const String& name = player->GetEnvironmentVariableNameAt(i);
        const uint32_t status = player->GetEnvironmentVariableAt(i).GetCustomFlags().GetBits();
        if (status != kStatusLoading || !IsSelected(name, variable)) continue;
        bool awaited = false;
        for (uint32_t k = 0; k < m_environmentLoads.GetCount() && !awaited; ++k)
            awaited = IsSelected(name, m_environmentLoads[k].variable);
        if (!awaited) player->SetEnvironmentVariableStatus(name, kStatusNone);
    }
}

int32_t GameManager::OnEnvironmentAnswer(const uint8_t* data, int32_t size, uint32_t contentLength, bool complete,
                                         const char* headerText, void* user1, void* user2) {
    const int32_t result =
        MessageParser::HTTP_Read_NetworkConfiguration(data, size, contentLength, complete, headerText, user1, user2);
    // -16 and -1 wait for more of the answer; any other result ends the request.
    if (result == -16 || result == -1) return result;
    auto* network = static_cast<NetworkManager*>(user2);
    if (GameManager* game = network ? network->GetGameManager() : nullptr) game->EndEnvironmentLoad(user1, result == 0);
    return result;
}

bool GameManager::ApplyEnvironmentDocument(GamePlayer* player, const String& name, const String* variable) {
    const XMLNode* element = FindEnvironmentElement(m_environmentDocument);
    if (!element) return true;
    // The whole environment is replaced only now that the document gave one; a load of variables keeps the
    // others. The environment is built aside and taken whole: a load that the heap cuts short changes nothing.
    const Memory::RefusalWatch watch;
    String environmentName = name;
    StringHashTable<AIVariable, 0> variables;
    if (variable) variables.Copy(player->GetEnvironment());
    if (element->GetChildCount() == 0) {
        const String dummy("__Dummy__");
        if (AIVariable* stored = variables.Get(dummy)) *stored = AIVariable();
        else variables.Add(dummy, AIVariable());
    } else {
        MessageParser::XMLNode_Read_Variables(element, variable, true, variables);
    }
    if (watch.Refused()) {
        Log::ErrorF(102, "not enough memory to load GamePlayerEnvironment %s.", name.GetBuffer());
        return false;
    }
    player->TakeEnvironment(environmentName, variables);
    return true;
}

bool GameManager::LoadEnvironment(GamePlayer* player, const String& name) {
    if (m_networkManager) m_networkManager->UpdateServerConnection();
    if (!player) return false;
    String url, cookie;
    bool serverWithoutURL = false;
    if (GetEnvironmentServer(url, cookie, serverWithoutURL)) {
        // A request refused where it is made (its URL or session cannot be sent) loads nothing and changes
        // nothing, as a file that does not load.
        if (!RequestEnvironment(player, name, nullptr, MessageParser::GetNetworkConfigurationCallback(),
                                m_networkManager->NewAnswerToken()))
            return false;
        // The server's answer arrives later and fills the emptied environment.
        player->ClearEnvironment();
        return true;
    }
    if (serverWithoutURL) {
        // An environment server known without a URL loads nothing, as on the handset.
        player->ClearEnvironment();
        return true;
    }
    // From the device: a file that is missing, damaged or does not parse changes nothing, nor does a name
    // that has no place in the save folder (told).
    m_environmentDocument.Empty();
    if (!ReadEnvironmentFile(name)) return false;
    return ApplyEnvironmentDocument(player, name, nullptr);
}

bool GameManager::LoadEnvironmentVariable(GamePlayer* player, const String& name, const String& variable) {
    if (m_networkManager) m_networkManager->UpdateServerConnection();
    if (!player) return false;
    SetSelectedStatus(variable, kStatusLoading);
    String url, cookie;
    bool serverWithoutURL = false;
    if (GetEnvironmentServer(url, cookie, serverWithoutURL)) {
        // The statuses stay loading until the answer, or its failure, ends the load.
        void* load = BeginEnvironmentLoad(variable);
        if (RequestEnvironment(player, name, &variable, &OnEnvironmentAnswer, load)) return true;
        EndEnvironmentLoad(load, false);
        return false;
    }
    m_environmentDocument.Empty();
    if (!ReadEnvironmentFile(name)) {
        SetSelectedStatus(variable, kStatusNone);
        return false;
    }
    const bool applied = ApplyEnvironmentDocument(player, name, &variable);
    SetSelectedStatus(variable, applied ? kStatusReady : kStatusNone);
    return applied;
}

bool GameManager::WritePlayerFile(GamePlayer*, const String& fileName, const Buffer& bytes) {
    NetworkManager::NetworkInfos* infos = m_networkManager ? m_networkManager->GetNetworkInfo() : nullptr;
    NetworkManager::ServerInfos* server = infos ? infos->GetDataServer() : nullptr;
    HTTPConnectionManager* http = m_networkManager ? m_networkManager->GetHTTPNetworkManager() : nullptr;
    // A request refused where it is made, or a name refused, saved nothing.
    if (server && !server->address.IsEmpty() && http)
        return http->CreateFilePostRequest(server->address, server->session, bytes, fileName, nullptr, nullptr,
                                           nullptr);
    // A file the game names never leaves its folder, nor leads out of it through a link, nor replaces what is
    // no file.
    const String& folder = PrepareEnvironmentFolder();
    String path, at;
    const Memory::RefusalWatch watch;
    const int refused = FileUtils::PlaceInFolder(folder, fileName, true, nullptr, path, at);
    if (watch.Refused()) {
        Log::ErrorF(102, "failed Writing local GamePlayerFile %s: not enough memory.", fileName.GetBuffer());
        TellNotSaved(folder, fileName, "", kCannotBeWritten, ENOMEM);
        return false;
    }
    if (refused == FileUtils::kOutsideFolder) {
        Log::ErrorF(102, "Refused GamePlayerFile name %s.", fileName.GetBuffer());
        TellNotSaved(folder, fileName, "", kCannotBeWritten, 0, "its name leaves the game's save folder");
        return false;
    }
    if (refused == FileUtils::kSymbolicLink || refused == FileUtils::kNotRegularFile) {
        const char* what = refused == FileUtils::kSymbolicLink ? "is a symbolic link" : "is not a regular file";
        Log::ErrorF(102, "Refused GamePlayerFile name %s: '%s' %s.", fileName.GetBuffer(), at.GetBuffer(), what);
        char why[1024];
        std::snprintf(why, sizeof why, "'%s' %s", at.GetBuffer(), what);
        TellNotSaved(folder, fileName, "", kCannotBeWritten, 0, why);
        return false;
    }
    // Replaced whole or not at all; a file that could not be written is not reported as saved. A part of the
    // way that cannot be examined (it may be a link) is a failed write, nothing written. Through the folder
    // held, nothing on the way followed, over a regular file only.
    const bool written =
        refused == 0 && m_environmentHandle.WriteFileReplacing(fileName.GetBuffer(), bytes, FolderHandle::kRegularFile);
    if (!written)
        FileReport::Failure(path.GetBuffer(), "the game's saved data cannot be written", refused ? refused : errno, true);
    Log::MessageF(102, "Write local GamePlayerFile %s.", path.GetBuffer());
    if (!written) Log::ErrorF(102, "failed Writing local GamePlayerFile %s.", path.GetBuffer());
    return written;
}

}  // namespace ClientCore
