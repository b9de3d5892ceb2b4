/*
 * Gives scripts control of sound capture, its spectrum analyser, recording, and the list of users
 * who receive the diffusion. Capture calls go to the kernel's sound device, while the list belongs
 * to the current player of the running game. Both are looked up again on every call and may be
 * absent; a call then does nothing or returns false, 0 or nil. To read a spectrum, a script must
 * have the analyser enabled before it asks for levels.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Microphone.h"

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// Can be null, so callers test it before use; the pointer is not kept between calls.
SNDDevice* GetDevice() { return Kernel::GetInstance()->GetSoundDevice(); }

// Null when no game is running as well as when the game has no current player, so callers need
// only one test.
GamePlayer* GetCurrentPlayer() {
    const Game* game = ScriptPackage::GetGame();
    return game ? game->GetCurrentPlayer() : nullptr;
}

int SetRate(lua_State* L) {
    if (SNDDevice* device = GetDevice()) device->SetCaptureRate(ScriptArguments::ReadU32(L, 1));
    return 0;
}

int Enable(lua_State* L) {
    SNDDevice* device = GetDevice();
    // The && stops at a missing device, and the script then gets false, just as when the device
    // refuses.
    lua_pushboolean(L, device && device->EnableCapture(ScriptArguments::ReadBoolean(L, 1)));
    return 1;
}

int GetActivityLevel(lua_State* L) {
    const SNDDevice* device = GetDevice();
    // A missing device reads as level 0, so a script cannot tell it from silence.
    lua_pushnumber(L, device ? device->GetActivityLevel() : 0.0f);
    return 1;
}

int EnableSpectrumAnalyzer(lua_State* L) {
    SNDDevice* device = GetDevice();
    lua_pushboolean(L, device && device->EnableSpectrumAnalyzer(ScriptArguments::ReadBoolean(L, 1)));
    return 1;
}

// The nearest power of two (a tie takes the lower one); 0 gives 2, as the unsigned distance to the
// lower power wraps.
uint32_t SnapToPowerOfTwo(uint32_t w) {
    if (w != 0 && (w & (w - 1)) == 0) return w;
    // Doubling in 64 bits matters for w above 2^31: in 32 bits the product would wrap to 0, stay
    // below w and loop forever. For 100 the loop stops at 64, because 128 is not below 100.
    uint32_t low = 1;  // the largest power of two below w, 1 for w up to 2
    while (uint64_t{low} * 2 < w) low <<= 1;
    const uint64_t high = uint64_t{low} * 2;
    if (high > 0xFFFFFFFFu) return low;  // beyond every width the device keeps anyway
    // For 100 the distances are 28 up and 36 down, so 128 is returned. For 6 both are 2, and the
    // strict < keeps 4. For 0 the distance down wraps to 4294967295 and 2 wins.
    return high - w < static_cast<uint32_t>(w - low) ? static_cast<uint32_t>(high) : low;
}

int SetSpectrumWidth(lua_State* L) {
    // The device receives the snapped width, so a script should read it back with getSpectrumWidth
    // instead of relying on the number it asked for.
    if (SNDDevice* device = GetDevice()) device->SetSpectrumWidth(SnapToPowerOfTwo(ScriptArguments::ReadU32(L, 1)));
    return 0;
}

int GetSpectrumWidth(lua_State* L) {
    const SNDDevice* device = GetDevice();
    lua_pushnumber(L, device ? device->GetSpectrumWidth() : 0);
    return 1;
}

// Appends one number element per band; false while the analyser is off or without a table.
int GetSpectrumLevels(lua_State* L) {
    const SNDDevice* device = GetDevice();
    AIVariableArray* table = static_cast<AIVariableArray*>(ScriptPackage::ReadHandle(L, 1, Handle::kAITable));
    // These tests come before the table is touched, so a false result leaves it unchanged.
    if (!device || !device->IsSpectrumAnalyzerEnabled() || !table) {
        lua_pushboolean(L, false);
        return 1;
    }
    const uint32_t width = device->GetSpectrumWidth();
    for (uint32_t band = 0; band < width; ++band) {
        // The table is not emptied first: reusing one across calls makes it grow by another set of
        // bands. The returned index, not the band number, addresses the new element, as the two
        // differ once the table holds earlier elements.
        const uint32_t index = table->AddEmpty(1, true);
        // Without a valid index there is no element to write, so the copy ends; bands added before
        // this stay in the table.
        if (index == AIVariableArray::kInvalidIndex) break;
        (*table)[index].SetType(AIVariable::kTypeNumber);
        (*table)[index].SetNumberValue(device->GetSpectrumLevel(band));
    }
    lua_pushboolean(L, true);
    return 1;
}

int SetRecordingQuality(lua_State* L) {
    if (SNDDevice* device = GetDevice()) device->SetRecordingQuality(ScriptArguments::ReadFloat(L, 1));
    return 0;
}

int StartRecordingAsMusic(lua_State* L) {
    SNDDevice* device = GetDevice();
    lua_pushboolean(L, device && device->StartRecordingAsMusic(ConstString(ScriptArguments::ReadString(L, 1))));
    return 1;
}

// Ends a recording or a diffusion alike.
int StopRecording(lua_State*) {
    if (SNDDevice* device = GetDevice()) device->StopRecording();
    return 0;
}

int StartDiffusion(lua_State* L) {
    SNDDevice* device = GetDevice();
    lua_pushboolean(L, device && device->StartDiffusion());
    return 1;
}

int AddUserToDiffusionList(lua_State* L) {
    GamePlayer* player = GetCurrentPlayer();
    // The result comes from the player's own list; without a current player it is false.
    lua_pushboolean(L, player && player->AddUserToSoundDiffusionList(ScriptArguments::ReadU32(L, 1)));
    return 1;
}

int RemoveUserFromDiffusionList(lua_State* L) {
    if (GamePlayer* player = GetCurrentPlayer()) player->RemoveUserFromSoundDiffusionList(ScriptArguments::ReadU32(L, 1));
    return 0;
}

int IsUserInDiffusionList(lua_State* L) {
    const GamePlayer* player = GetCurrentPlayer();
    const uint32_t id = ScriptArguments::ReadU32(L, 1);
    bool found = false;
    // Linear search that ends at the first match. The player is tested first in the condition, so
    // a null one skips the loop and leaves found false.
    for (uint32_t i = 0; player && !found && i < player->GetSoundDiffusionListUserCount(); ++i)
        found = player->GetSoundDiffusionListUserIDAt(i) == id;
    lua_pushboolean(L, found);
    return 1;
}

int EmptyDiffusionList(lua_State*) {
    if (GamePlayer* player = GetCurrentPlayer()) player->EmptySoundDiffusionList();
    return 0;
}

int GetDiffusionListUserCount(lua_State* L) {
    const GamePlayer* player = GetCurrentPlayer();
    // 0 stands for an empty list and for no current player alike, so a loop up to this count
    // simply does not run.
    lua_pushnumber(L, player ? player->GetSoundDiffusionListUserCount() : 0);
    return 1;
}

int GetDiffusionListUserIDAt(lua_State* L) {
    const GamePlayer* player = GetCurrentPlayer();
    const uint32_t index = ScriptArguments::ReadU32(L, 1);
    // Indices start at 0, unlike Lua's usual 1: with three users 0, 1 and 2 are valid and 3 gives
    // nil. The bound is checked here, before the player is asked.
    if (player && index < player->GetSoundDiffusionListUserCount())
        lua_pushnumber(L, player->GetSoundDiffusionListUserIDAt(index));
    else lua_pushnil(L);
    return 1;
}


// stopRecording and stopDiffusion share one handler, so either name ends whichever of the two is
// running.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("setRate", SetRate, "", "nRate"),
    SCRIPT_ENTRY("enable", Enable, "bOK", "bEnable"),
    SCRIPT_ENTRY("getActivityLevel", GetActivityLevel, "nLevel", ""),
    SCRIPT_ENTRY("enableSpectrumAnalyzer", EnableSpectrumAnalyzer, "bOK", "bEnable"),
    SCRIPT_ENTRY("setSpectrumWidth", SetSpectrumWidth, "", "nWidth"),
    SCRIPT_ENTRY("getSpectrumWidth", GetSpectrumWidth, "nWidth", ""),
    SCRIPT_ENTRY("getSpectrumLevels", GetSpectrumLevels, "bOK", "tSpectrum"),
    SCRIPT_ENTRY("setRecordingQuality", SetRecordingQuality, "", "nQuality"),
    SCRIPT_ENTRY("startRecordingAsMusic", StartRecordingAsMusic, "bOK", "sMusicName"),
    SCRIPT_ENTRY("stopRecording", StopRecording, "", ""),
    SCRIPT_ENTRY("startDiffusion", StartDiffusion, "bOK", ""),
    SCRIPT_ENTRY("stopDiffusion", StopRecording, "", ""),
    SCRIPT_ENTRY("addUserToDiffusionList", AddUserToDiffusionList, "bOK", "nUserID"),
    SCRIPT_ENTRY("removeUserFromDiffusionList", RemoveUserFromDiffusionList, "", "nUserID"),
    SCRIPT_ENTRY("isUserInDiffusionList", IsUserInDiffusionList, "bYes", "nUserID"),
    SCRIPT_ENTRY("emptyDiffusionList", EmptyDiffusionList, "", ""),
    SCRIPT_ENTRY("getDiffusionListUserCount", GetDiffusionListUserCount, "nCount", ""),
    SCRIPT_ENTRY("getDiffusionListUserIDAt", GetDiffusionListUserIDAt, "nUserID", "nIndex"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// 18 is the number of rows without the closing null row; adding or removing a row means changing
// it too. The package has no constants, hence the null table and 0.
AIScriptAPI_Microphone::AIScriptAPI_Microphone() : ScriptPackage("microphone", s_functions, 18, nullptr, 0) {}

// The instance is built on the first call and the same one is returned afterwards.
AIScriptAPI_Microphone& AIScriptAPI_Microphone::GetInstance() {
    static AIScriptAPI_Microphone instance;
    return instance;
}

}  // namespace EngineCore
