// The client engine's reading of the cache's pack status, the options application's variables and the
// rendering fail-safe's record in the configuration file.

#include "ClientCore/Engine/ClientEngine.h"

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

using EngineCore::AIVariable;
using EngineCore::Game;
using EngineCore::GamePlayer;
using EngineCore::String;

namespace ClientCore {

namespace {

// FindOrAddEnvironmentVariable makes the variable when the player lacks it, so these setters also
// serve the first write; should it give null, the value is dropped and the caller is not told.
void SetString(GamePlayer* player, const char* name, const String& value) {
    if (AIVariable* v = player->FindOrAddEnvironmentVariable(String(name))) v->SetStringValue(value);
}
void SetNumber(GamePlayer* player, const char* name, float value) {
    if (AIVariable* v = player->FindOrAddEnvironmentVariable(String(name))) v->SetNumberValue(value);
}
void SetBoolean(GamePlayer* player, const char* name, bool value) {
    if (AIVariable* v = player->FindOrAddEnvironmentVariable(String(name))) v->SetBooleanValue(value);
}

// The variable when it exists with the asked kind, else null.
AIVariable* Find(GamePlayer* player, const char* name, uint8_t type) {
    // The kind is checked before a caller reads the value: a script that stored a string under a
    // number's name is treated as if the variable were missing, and the option keeps its value.
    AIVariable* v = player->GetEnvironmentVariable(String(name));
    return v && v->GetType() == type ? v : nullptr;
}

// A script's number as the unsigned or signed integer the options hold (truncated, saturated, NaN 0).
uint32_t ToUnsigned(float value) {
    // Written as a negated test so that NaN, which fails every comparison, returns 0 here along
    // with zero and the negatives.
    if (!(value > 0.0f)) return 0;
    // The literal rounds to 4294967296 as a float, so each value too large for the cast, whose
    // result would be undefined, is caught here. 1280.7 gives 1280.
    return value >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}
int32_t ToSigned(float value) {
    // NaN alone differs from itself. It must be sorted out first, since both range tests below
    // would be false for it and let it reach the cast.
    if (value != value) return 0;
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

// Gives -1 when there is no cache manager or no address to ask about; otherwise the cache's own
// answer is passed on unchanged.
float ClientEngine::GetPackStatus(const String& uri) const {
    if (!m_cacheManager || uri.IsEmpty()) return -1.0f;
    // Asked of the cache as the pack the client opens itself: the cache never opens a copy of it.
    return m_cacheManager->GetFileStatus(uri, true);
}

// Publishes the state to the current player's environment under the names that
// PollOptionsVariables later reads back, so a name changed here must change there too. The system
// facts (OS, Video, Memory and the like) go out only; the poll never reads them.
void ClientEngine::WriteOptionsVariables() {
    GamePlayer* player = m_game ? m_game->GetCurrentPlayer() : nullptr;
    if (!player) return;
    SetString(player, "OruOption.OS", SystemInfo::GetOSVersion());
    SetString(player, "OruOption.Language", String("US"));
    SetString(player, "OruOption.Mode", String(m_clientType == kClientTypeAbout ? "about" : "options"));
    // Without a graphics device the Video variable is not written at all, rather than written
    // empty.
    if (EngineCore::GFXDevice* device = m_kernel ? m_kernel->GetGraphicDevice() : nullptr) {
        String adapter;
        device->GetAdapterName(adapter);
        SetString(player, "OruOption.Video", adapter);
    }
    SetString(player, "OruOption.Engine", String(kVersion));
    SetString(player, "OruOption.Memory", SystemInfo::GetMemorySize());
    String processor = SystemInfo::GetProcessorType(0);
    processor.TrimLeft(" \t").TrimRight(" \t");
    SetString(player, "OruOption.Processor", processor);
    // Without an options manager this whole group is skipped, while the two message variables
    // below are still written.
    if (OptionsManager* options = m_optionsManager) {
        SetBoolean(player, "OruOption.FailSafeForced", options->GetFailSafeForced());
        SetNumber(player, "OruOption.AALevel", static_cast<float>(options->GetAALevel()));
        SetNumber(player, "OruOption.PostRELevel", static_cast<float>(options->GetPostRELevel()));
        SetNumber(player, "OruOption.ShadowLevel", static_cast<float>(options->GetShadowLevel()));
        SetNumber(player, "OruOption.ReflectLevel", static_cast<float>(options->GetReflectLevel()));
        SetNumber(player, "OruOption.RenderType", static_cast<float>(options->GetRenderLevel()));
        SetNumber(player, "OruOption.FullWidth", options->GetResWidth());
        SetNumber(player, "OruOption.FullHeight", options->GetResHeight());
        const auto& modes = options->GetDisplayModes();
        // One variable per display mode, numbered from 0: a first mode of 1024 by 768 becomes
        // OruOption.Res0 with the text "1024x768".
        for (uint32_t i = 0; i < modes.GetCount(); ++i) {
            String name, value;
            name.Format("OruOption.Res%i", static_cast<int>(i));
            value.Format("%ix%i", modes[i].Width, modes[i].Height);
            SetString(player, name.GetBuffer(), value);
        }
        SetNumber(player, "OruOption.SoundLevel", static_cast<float>(options->GetSoundLevel()));
        SetNumber(player, "OruOption.MusicLevel", static_cast<float>(options->GetMusicLevel()));
        SetBoolean(player, "OruOption.EmptyCacheOnQuit", options->GetEmptyCacheOnQuit());
    }
    // Both requests start as false booleans: the poll looks variables up without creating them,
    // and acts only once one has turned true.
    SetBoolean(player, "OruOption.Message_QuitOnOK", false);
    SetBoolean(player, "OruOption.Message_ClearCacheNow", false);
}

// Carries out the two requests a script can raise. They are independent and the cache comes first,
// so both can be served in one call; the option values themselves are read only when
// Message_QuitOnOK is true.
void ClientEngine::PollOptionsVariables() {
    GamePlayer* player = m_game ? m_game->GetCurrentPlayer() : nullptr;
    if (!player) return;
    const uint8_t kNumber = AIVariable::kTypeNumber;
    const uint8_t kBoolean = AIVariable::kTypeBoolean;
    AIVariable* clear = Find(player, "OruOption.Message_ClearCacheNow", kBoolean);
    if (clear && clear->GetBooleanValue() && m_cacheManager) {
        // Lowered before the purge, so one request empties the cache once and not at every poll.
        clear->SetBooleanValue(false);
        // The options application runs in the root cache folder: every cached file goes, with the
        // application folders of the deleted files.
        m_cacheManager->PurgeFilesAndFolders(true);
    }
    AIVariable* quit = Find(player, "OruOption.Message_QuitOnOK", kBoolean);
    // Without an options manager the request stays raised, and a later poll can still serve it.
    if (!quit || !quit->GetBooleanValue() || !m_optionsManager) return;
    quit->SetBooleanValue(false);
    OptionsManager& options = *m_optionsManager;
    // Here and below, a variable that is missing or of another kind leaves its option as it was. A
    // negative width becomes 0.
    if (AIVariable* v = Find(player, "OruOption.FullWidth", kNumber))
        options.SetResWidth(static_cast<uint16_t>(ToUnsigned(v->GetNumberValue())));
    if (AIVariable* v = Find(player, "OruOption.FullHeight", kNumber))
        options.SetResHeight(static_cast<uint16_t>(ToUnsigned(v->GetNumberValue())));
    if (AIVariable* v = Find(player, "OruOption.RenderType", kNumber)) options.SetRenderLevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.AALevel", kNumber)) options.SetAALevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.ShadowLevel", kNumber)) options.SetShadowLevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.PostRELevel", kNumber)) options.SetPostRELevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.ReflectLevel", kNumber))
        options.SetReflectLevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.MusicLevel", kNumber)) options.SetMusicLevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.SoundLevel", kNumber)) options.SetSoundLevel(ToSigned(v->GetNumberValue()));
    if (AIVariable* v = Find(player, "OruOption.EmptyCacheOnQuit", kBoolean))
        options.SetEmptyCacheOnQuit(v->GetBooleanValue());
    // Saved after the last setter, so the file receives the whole set of choices together.
    options.Save(String(), true);
}

// Records a render level one step lower, so a level of 2 is written as 1; at 0 there is nothing
// lower and the file is left alone. The options manager keeps its level, so repeated calls in one
// run write the same number.
void ClientEngine::WriteFailSafe() {
    if (!m_optionsManager || m_optionsManager->GetRenderLevel() <= 0) return;
    // The existing file is loaded first because Save writes out just the records it holds: the
    // other settings would be lost otherwise.
    Config config(true, String());
    config.SetInt("RenderLevel", m_optionsManager->GetRenderLevel() - 1);
    config.SetInt("ForcedFailsafe", 1);
    // A configuration that cannot be saved is told by the save (FileReport); the run goes on.
    (void)config.Save();
}

}  // namespace ClientCore
