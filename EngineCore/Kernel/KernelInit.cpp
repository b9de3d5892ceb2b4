// Kernel start-up and shutdown: the global tables first, then every owned factory, device and manager,
// each created and destroyed in one fixed order.

#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Localization.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/System/LocationDevice.h"
#include "EngineCore/LowLevel/System/WebViewDevice.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

namespace EngineCore {

namespace {

struct NamedNumber {
    uint32_t number;
    const char* name;
};

constexpr NamedNumber kLogCategories[] = {
    {1, "Debug"}, {2, "Rendering"}, {3, "Load/Save"}, {4, "Import/Export"}, {5, "Scripting"},
    {6, "Game"},  {7, "Sound"},     {8, "HUD"},       {9, "Animation"},     {116, "Network"},
};

constexpr NamedNumber kMemoryTagNames[] = {
    {1, "Debug0"},      {2, "Debug1"},      {3, "Debug2"},     {4, "Debug3"},    {5, "Debug4"},
    {6, "Debug5"},      {7, "Debug6"},      {8, "Debug7"},     {9, "Debug8"},    {10, "Debug9"},
    {11, "AI"},         {12, "Animations"}, {13, "Dynamics"},  {14, "Meshes"},   {15, "Messages"},
    {16, "Navigation"}, {17, "Network"},    {18, "Sectoring"}, {19, "Shaders"},  {20, "Sounds"},
    {21, "Strings"},    {22, "Terrain"},    {23, "Textures"},
};

// Shutdown waits for background loads in steps of this length, at most kMaxPendingWaits times.
constexpr uint32_t kPendingWaitMicroseconds = 100000;
constexpr uint32_t kMaxPendingWaits = 100;

// Allocates and constructs one owned member. A failure leaves it null, is logged and clears ok.
template <typename T> void Create(T*& member, const char* what, uint8_t tag, bool& ok) {
    if (Memory::Alloc(member, true, __FILE__, __LINE__, tag)) return;
    Log::ErrorF(0, "Kernel::Init ( ) : not enough memory to create the %s", what);
    ok = false;
}

}  // namespace

bool Kernel::Init(uint32_t mode) {
    if (m_initialized) return true;
    m_mode = mode;

    // Global tables.
    CRC32::BuildTable();
    Math::InitRandom();
    Math::InitNoiseTables();
    Log::ResetCategories();
    for (const NamedNumber& category : kLogCategories) Log::RegisterCategory(category.number, category.name);
    for (const NamedNumber& tag : kMemoryTagNames) Memory::SetTagName(static_cast<uint8_t>(tag.number), tag.name);
    SceneDynamicsManager::InitODE();
    LUAMemoryWrapper::Init();

    // Owned members, in this order. Constructing the file manager starts its thread.
    bool ok = true;
    Create(m_timer, "timer", MemoryTag::None, ok);
    Create(m_objectFactory, "object factory", MemoryTag::None, ok);
    Create(m_objectModelFactory, "object model factory", MemoryTag::None, ok);
    Create(m_resourceFactory, "resource factory", MemoryTag::None, ok);
    if (m_resourceFactory) {
        m_resourceFactory->SetCreateFunction(Resource::kScript, &Script::Create);
        m_resourceFactory->SetCreateFunction(Resource::kAIModel, &AIModel::Create);
        m_resourceFactory->SetCreateFunction(Resource::kAnimClip, &AnimClip::Create);
        m_resourceFactory->SetCreateFunction(Resource::kAnimBank, &AnimBank::Create);
    }
    Create(m_sceneFactory, "scene factory", MemoryTag::None, ok);
    Create(m_gameFactory, "game factory", MemoryTag::None, ok);
    // Constructed only: the client initialises it with its window when it loads the application.
    Create(m_graphicDevice, "graphic device", MemoryTag::None, ok);
    Create(m_inputDevice, "input device", MemoryTag::None, ok);
    Create(m_soundDevice, "sound device", MemoryTag::None, ok);
    Create(m_moviePlayer, "movie player", MemoryTag::None, ok);
    if (m_moviePlayer && !m_moviePlayer->Init()) ok = false;
    Create(m_videoDevice, "video capture device", MemoryTag::None, ok);
    if (m_videoDevice) m_videoDevice->Init();
    Create(m_videoZoneProcessor, "video zone processor", MemoryTag::None, ok);
    if (m_videoZoneProcessor) m_videoZoneProcessor->Init(m_videoDevice);
    Create(m_webViewDevice, "web view device", MemoryTag::None, ok);
    if (m_webViewDevice) m_webViewDevice->Init();
    Create(m_particleUpdater, "particle updater", MemoryTag::None, ok);
    Create(m_scriptWatchdog, "script watchdog", MemoryTag::AI, ok);
    if (m_scriptWatchdog && !m_scriptWatchdog->Start()) Log::Warning(5, "The script watchdog did not start");
    Create(m_scriptAPI, "script API", MemoryTag::AI, ok);
    Create(m_fileManager, "file manager", MemoryTag::None, ok);
    Create(m_locationDevice, "location device", MemoryTag::None, ok);
    if (m_locationDevice) m_locationDevice->Init();
    Create(m_localization, "localization", MemoryTag::None, ok);
    Create(m_networkInfos, "network infos", MemoryTag::None, ok);

    m_currentGame = nullptr;
    m_renderScene = nullptr;
    m_mainRenderTarget = nullptr;
    m_mainRenderer = nullptr;
    m_basePath = "";
    // Initialised even after a failed allocation, so that Shutdown frees what was made.
    m_initialized = true;
    return ok;
}

void Kernel::Shutdown() {
    if (!m_initialized) return;

    // Background resource loads finish before anything is torn down: each is asked to end now (a decode
    // under way ends at its next row of blocks), and waited for 10 s at most: a load still running after
    // that is left to its worker, and its resource is never released under it.
    if (m_resourceFactory) {
        m_resourceFactory->AbandonPendingResources();
        uint32_t waits = 0;
        while (m_resourceFactory->UpdatePendingResources() != 0) {
            if (waits++ == kMaxPendingWaits) {
                Log::Error(0, "Kernel::Shutdown ( ) : resource loads still pending after 10 s, going on");
                break;
            }
            SystemClock::Sleep(kPendingWaitMicroseconds);
        }
    }

    Memory::Free(m_mainRenderer, true);
    SetCurrentGame(nullptr);
    SetScriptInError(nullptr);
    SetMainRenderTarget(nullptr);

    // Devices shut down; the movie player's thread ends first.
    if (m_moviePlayer) m_moviePlayer->Destroy();
    if (m_soundDevice) m_soundDevice->Shutdown();
    if (m_webViewDevice) m_webViewDevice->Shutdown();
    if (m_videoZoneProcessor) m_videoZoneProcessor->Shutdown();
    if (m_videoDevice) m_videoDevice->Shutdown();
    if (m_graphicDevice) m_graphicDevice->Shutdown();

    // Every game is released; then the factory goes.
    if (m_gameFactory) m_gameFactory->Clear();
    Memory::Free(m_gameFactory, true);

    Memory::Free(m_timer, true);

    // Factories dumped, then everything deleted in this order.
    if (m_objectFactory) m_objectFactory->Dump();
    if (m_objectModelFactory) m_objectModelFactory->Dump();
    if (m_resourceFactory) m_resourceFactory->Dump();
    if (m_sceneFactory) m_sceneFactory->Dump();
    Memory::Free(m_objectModelFactory, true);
    // Resources that are still alive no longer find a factory to leave when they go.
    Memory::Free(m_resourceFactory, true);
    Memory::Free(m_sceneFactory, true);
    Memory::Free(m_objectFactory, true);
    Memory::Free(m_scriptAPI, true);
    Memory::Free(m_networkInfos, true);
    Memory::Free(m_localization, true);
    // Its destructor stops the file thread and destroys the registered packs.
    Memory::Free(m_fileManager, true);
    if (m_locationDevice) m_locationDevice->Shutdown();
    Memory::Free(m_locationDevice, true);
    Memory::Free(m_particleUpdater, true);
    // Its destructor stops the thread.
    Memory::Free(m_scriptWatchdog, true);
    if (m_webViewDevice) m_webViewDevice->Destroy();
    Memory::Free(m_webViewDevice, true);
    Memory::Free(m_videoZoneProcessor, true);
    Memory::Free(m_videoDevice, true);
    Memory::Free(m_moviePlayer, true);
    Memory::Free(m_inputDevice, true);
    Memory::Free(m_soundDevice, true);
    Memory::Free(m_graphicDevice, true);

    LUAMemoryWrapper::Shutdown();
    SceneDynamicsManager::CloseODE();

    m_scriptByteCodes.RemoveAll(true);
    m_packs.RemoveAll(true);
    m_basePath.Empty();
    m_emptyName.Empty();
    // Every object that held a token is gone by now; an object still alive keeps the registry.
    ObjectToken::Shutdown();
    Memory::Shutdown();
    Log::ClearCategories();
    m_initialized = false;
}

}  // namespace EngineCore
