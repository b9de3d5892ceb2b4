#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Input.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The input device when the user handle at argument 1 names a local (active) player, else null.
INPDevice* ReadLocalUserDevice(lua_State* L) {
    const GamePlayer* user = static_cast<const GamePlayer*>(ScriptPackage::ReadHandle(L, 1, Handle::kUser));
    return user && user->IsActive() ? Kernel::GetInstance()->GetInputDevice() : nullptr;
}

// Joypad indices and button numbers keep their low 8 bits.
uint8_t ReadByte(lua_State* L, int index) { return static_cast<uint8_t>(ScriptArguments::ReadU32(L, index) & 0xFF); }

int SetJoypadVibrationsMagnitude(lua_State* L) {
    INPDevice* device = ReadLocalUserDevice(L);
    if (!device) return 0;
    float magnitude = ScriptArguments::ReadFloat(L, 3);
    if (!(magnitude >= -1.0f)) magnitude = magnitude > 0.0f ? 1.0f : -1.0f;  // NaN reads as -1
    if (magnitude > 1.0f) magnitude = 1.0f;
    device->SetJoypadVibrationsMagnitude(ReadByte(L, 2), magnitude);
    return 0;
}

int GetJoypadType(lua_State* L) {
    const INPDevice* device = ReadLocalUserDevice(L);
    lua_pushnumber(L, device ? device->GetJoypadType(ReadByte(L, 2)) : INPDevice::kJoypadTypeNone);
    return 1;
}

int EnableJoypadMotionSensors(lua_State* L) {
    if (INPDevice* device = ReadLocalUserDevice(L))
        device->EnableJoypadMotionSensors(ReadByte(L, 2), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

int EnableJoypadIRMotionSensors(lua_State* L) {
    if (INPDevice* device = ReadLocalUserDevice(L))
        device->EnableJoypadIRMotionSensors(ReadByte(L, 2), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

int EnableMultiTouch(lua_State* L) {
    INPDevice* device = ReadLocalUserDevice(L);
    bool ok = false;
    if (device && ScriptArguments::ReadBoolean(L, 2)) ok = device->EnableMultiTouch();
    else if (device) device->DisableMultiTouch(), ok = true;
    lua_pushboolean(L, ok);
    return 1;
}

int EnableVirtualMouse(lua_State* L) {
    INPDevice* device = ReadLocalUserDevice(L);
    bool ok = false;
    if (device && ScriptArguments::ReadBoolean(L, 2)) ok = device->EnableVirtualMouse();
    else if (device) device->DisableVirtualMouse(), ok = true;
    lua_pushboolean(L, ok);
    return 1;
}

int SetVirtualMousePosition(lua_State* L) {
    if (INPDevice* device = ReadLocalUserDevice(L))
        device->SetVirtualMousePosition(Vector2(ScriptArguments::ReadFloat(L, 2), ScriptArguments::ReadFloat(L, 3)));
    return 0;
}

int SetVirtualMouseButtonDown(lua_State* L) {
    if (INPDevice* device = ReadLocalUserDevice(L))
        device->SetVirtualMouseButtonDown(ReadByte(L, 2), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

// Binds on the current player's HUD whatever argument 1 names.
int BindEvent(lua_State* L) {
    const Game* game = ScriptPackage::GetGame();
    const GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    HUDTree* hud = player ? player->GetHUDTree() : nullptr;
    if (!hud) return 0;
    const char* model = ScriptArguments::ReadString(L, 5);
    hud->BindInputEvent(static_cast<uint8_t>(ScriptArguments::ReadU32(L, 2)), ScriptArguments::ReadU32(L, 3),
                        ScriptArguments::ReadU32(L, 4), ConstString(model));
    return 0;
}

#define INPUT_ENTRY(name, handler, returns, arguments) \
    { name, ScriptPackage::Guarded<handler>, returns, arguments, "", 0 }
#define INPUT_CONSTANT(name, value) \
    { name, ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(value), nullptr }

const ScriptAPIPackage::Constant s_constants[] = {
    INPUT_CONSTANT("kJoypadTypeNone", 0),
    INPUT_CONSTANT("kJoypadTypeStandard", 1),
    INPUT_CONSTANT("kJoypadTypeWiimote", 2),
    INPUT_CONSTANT("kJoypadTypeIPhone", 3),
    INPUT_CONSTANT("kJoypadButtonWiimoteA", 0),
    INPUT_CONSTANT("kJoypadButtonWiimoteB", 1),
    INPUT_CONSTANT("kJoypadButtonWiimoteOne", 2),
    INPUT_CONSTANT("kJoypadButtonWiimoteTwo", 3),
    INPUT_CONSTANT("kJoypadButtonWiimoteMinus", 4),
    INPUT_CONSTANT("kJoypadButtonWiimoteHome", 5),
    INPUT_CONSTANT("kJoypadButtonWiimotePlus", 6),
    INPUT_CONSTANT("kJoypadButtonWiimoteUp", 7),
    INPUT_CONSTANT("kJoypadButtonWiimoteDown", 8),
    INPUT_CONSTANT("kJoypadButtonWiimoteLeft", 9),
    INPUT_CONSTANT("kJoypadButtonWiimoteRight", 10),
    INPUT_CONSTANT("kJoypadButtonWiimoteZ", 11),
    INPUT_CONSTANT("kJoypadButtonWiimoteC", 12),
    INPUT_CONSTANT("kEventTypeOnMouseMove", 0),
    INPUT_CONSTANT("kEventTypeOnMouseButtonDown", 1),
    INPUT_CONSTANT("kEventTypeOnMouseButtonUp", 2),
    INPUT_CONSTANT("kEventTypeOnKeyboardKeyDown", 4),
    INPUT_CONSTANT("kEventTypeOnKeyboardKeyUp", 5),
    INPUT_CONSTANT("kEventTypeOnJoypadStickMove", 6),
    INPUT_CONSTANT("kEventTypeOnJoypadButtonDown", 7),
    INPUT_CONSTANT("kEventTypeOnJoypadButtonUp", 8),
    INPUT_CONSTANT("kCurrentUserMainCamera", 0),
    INPUT_CONSTANT("kCurrentUserMainObject", 1),
    INPUT_CONSTANT("kCurrentUser", 255),
    INPUT_CONSTANT("kKeyUp", 30),
    INPUT_CONSTANT("kKeyDown", 31),
    INPUT_CONSTANT("kKeyRight", 32),
    INPUT_CONSTANT("kKeyLeft", 33),
    INPUT_CONSTANT("kKeySpace", 36),
    INPUT_CONSTANT("kKeyReturn", 35),
    INPUT_CONSTANT("kKeyEscape", 34),
    INPUT_CONSTANT("kKeyTab", 43),
    INPUT_CONSTANT("kKeyLControl", 26),
    INPUT_CONSTANT("kKeyRControl", 27),
    INPUT_CONSTANT("kKeyLShift", 28),
    INPUT_CONSTANT("kKeyRShift", 29),
    INPUT_CONSTANT("kKeyLAlt", 112),
    INPUT_CONSTANT("kKeyRAlt", 113),
    INPUT_CONSTANT("kKeyPageUp", 37),
    INPUT_CONSTANT("kKeyPageDown", 38),
    INPUT_CONSTANT("kKeyHome", 39),
    INPUT_CONSTANT("kKeyEnd", 40),
    INPUT_CONSTANT("kKeyInsert", 41),
    INPUT_CONSTANT("kKeyDelete", 42),
    INPUT_CONSTANT("kKeyBackspace", 76),
    INPUT_CONSTANT("kKeyA", 0),
    INPUT_CONSTANT("kKeyB", 1),
    INPUT_CONSTANT("kKeyC", 2),
    INPUT_CONSTANT("kKeyD", 3),
    INPUT_CONSTANT("kKeyE", 4),
    INPUT_CONSTANT("kKeyF", 5),
    INPUT_CONSTANT("kKeyG", 6),
    INPUT_CONSTANT("kKeyH", 7),
    INPUT_CONSTANT("kKeyI", 8),
    INPUT_CONSTANT("kKeyJ", 9),
    INPUT_CONSTANT("kKeyK", 10),
    INPUT_CONSTANT("kKeyL", 11),
    INPUT_CONSTANT("kKeyM", 12),
    INPUT_CONSTANT("kKeyN", 13),
    INPUT_CONSTANT("kKeyO", 14),
    INPUT_CONSTANT("kKeyP", 15),
    INPUT_CONSTANT("kKeyQ", 16),
    INPUT_CONSTANT("kKeyR", 17),
    INPUT_CONSTANT("kKeyS", 18),
    INPUT_CONSTANT("kKeyT", 19),
    INPUT_CONSTANT("kKeyU", 20),
    INPUT_CONSTANT("kKeyV", 21),
    INPUT_CONSTANT("kKeyW", 22),
    INPUT_CONSTANT("kKeyX", 23),
    INPUT_CONSTANT("kKeyY", 24),
    INPUT_CONSTANT("kKeyZ", 25),
    INPUT_CONSTANT("kKeyF1", 44),
    INPUT_CONSTANT("kKeyF2", 45),
    INPUT_CONSTANT("kKeyF3", 46),
    INPUT_CONSTANT("kKeyF4", 47),
    INPUT_CONSTANT("kKeyF5", 48),
    INPUT_CONSTANT("kKeyF6", 49),
    INPUT_CONSTANT("kKeyF7", 50),
    INPUT_CONSTANT("kKeyF8", 51),
    INPUT_CONSTANT("kKeyF9", 52),
    INPUT_CONSTANT("kKeyF10", 53),
    INPUT_CONSTANT("kKeyF11", 54),
    INPUT_CONSTANT("kKeyF12", 55),
    INPUT_CONSTANT("kKey0", 56),
    INPUT_CONSTANT("kKey1", 57),
    INPUT_CONSTANT("kKey2", 58),
    INPUT_CONSTANT("kKey3", 59),
    INPUT_CONSTANT("kKey4", 60),
    INPUT_CONSTANT("kKey5", 61),
    INPUT_CONSTANT("kKey6", 62),
    INPUT_CONSTANT("kKey7", 63),
    INPUT_CONSTANT("kKey8", 64),
    INPUT_CONSTANT("kKey9", 65),
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    INPUT_ENTRY("setJoypadVibrationsMagnitude", SetJoypadVibrationsMagnitude, "", "hUser, nJoypad, nMagnitude"),
    INPUT_ENTRY("getJoypadType", GetJoypadType, "kType", "hUser, nJoypad"),
    INPUT_ENTRY("enableJoypadMotionSensors", EnableJoypadMotionSensors, "", "hUser, nJoypad, bEnable"),
    INPUT_ENTRY("enableJoypadIRMotionSensors", EnableJoypadIRMotionSensors, "", "hUser, nJoypad, bEnable"),
    INPUT_ENTRY("enableMultiTouch", EnableMultiTouch, "bOK", "hUser, bEnable"),
    INPUT_ENTRY("enableVirtualMouse", EnableVirtualMouse, "bOK", "hUser, bEnable"),
    INPUT_ENTRY("setVirtualMousePosition", SetVirtualMousePosition, "", "hUser, x, y"),
    INPUT_ENTRY("setVirtualMouseButtonDown", SetVirtualMouseButtonDown, "", "hUser, nButton, bDown"),
    {"bindEvent", ScriptPackage::Guarded<BindEvent>, "", "hUser, kEventType, kEventFilter, kDstObjectOrUser, sDstAIModel",
     "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef INPUT_CONSTANT
#undef INPUT_ENTRY

}  // namespace

AIScriptAPI_Input::AIScriptAPI_Input() : ScriptPackage("input", s_functions, 9, s_constants, 97) {}

AIScriptAPI_Input& AIScriptAPI_Input::GetInstance() {
    static AIScriptAPI_Input instance;
    return instance;
}

}  // namespace EngineCore
