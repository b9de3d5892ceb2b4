/*
 * Gives scripts the `input` package: joypads, multi-touch, the virtual mouse and the binding of
 * input events. The device functions take a user handle first and pass it through
 * ReadLocalUserDevice, which yields the kernel's one input device or null, and on null they change
 * nothing. Event binding goes another way, to the HUD tree of the game's current player. Two
 * static tables at the end tie script names to these functions and to numbers, and the single
 * package instance hands both to ScriptPackage.
 */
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
    // The user only opens the gate: each active user leads to the same device, and which joypad is
    // meant comes from a separate argument. The result may still be null for an active user if the
    // kernel has no device, so callers test it.
    const GamePlayer* user = static_cast<const GamePlayer*>(ScriptPackage::ReadHandle(L, 1, Handle::kUser));
    return user && user->IsActive() ? Kernel::GetInstance()->GetInputDevice() : nullptr;
}

// Joypad indices and button numbers keep their low 8 bits.
uint8_t ReadByte(lua_State* L, int index) { return static_cast<uint8_t>(ScriptArguments::ReadU32(L, index) & 0xFF); }

int SetJoypadVibrationsMagnitude(lua_State* L) {
    // Without a device the function ends before the other arguments are read.
    INPDevice* device = ReadLocalUserDevice(L);
    if (!device) return 0;
    float magnitude = ScriptArguments::ReadFloat(L, 3);
    // The comparison is negated so that NaN, for which each ordered comparison is false, enters
    // the branch; written as magnitude < -1, it would let NaN slip through both limits to the
    // device. For ordinary numbers, -3 becomes -1 here, 2.5 becomes 1 on the next line, and 0.4
    // passes unchanged.
    if (!(magnitude >= -1.0f)) magnitude = magnitude > 0.0f ? 1.0f : -1.0f;  // NaN reads as -1
    if (magnitude > 1.0f) magnitude = 1.0f;
    // The joypad index is cut to a byte, so 257 addresses joypad 1.
    device->SetJoypadVibrationsMagnitude(ReadByte(L, 2), magnitude);
    return 0;
}

int GetJoypadType(lua_State* L) {
    const INPDevice* device = ReadLocalUserDevice(L);
    // A user who is not local gets the same answer as a joypad of no type. Scripts compare the
    // number with the kJoypadType constants below.
    lua_pushnumber(L, device ? device->GetJoypadType(ReadByte(L, 2)) : INPDevice::kJoypadTypeNone);
    return 1;
}

int EnableJoypadMotionSensors(lua_State* L) {
    // No result is pushed, so a script cannot see whether the request reached a device.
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
    // Turning on reports the device's own answer, which may be false. Turning off reports true
    // whenever there is a device, and without one the result is false for both requests. The flag
    // is read only after the device test.
    if (device && ScriptArguments::ReadBoolean(L, 2)) ok = device->EnableMultiTouch();
    else if (device) device->DisableMultiTouch(), ok = true;
    lua_pushboolean(L, ok);
    return 1;
}

int EnableVirtualMouse(lua_State* L) {
    INPDevice* device = ReadLocalUserDevice(L);
    bool ok = false;
    // Follows the same pattern as EnableMultiTouch: the device decides the result of turning on,
    // while turning off counts as done.
    if (device && ScriptArguments::ReadBoolean(L, 2)) ok = device->EnableVirtualMouse();
    else if (device) device->DisableVirtualMouse(), ok = true;
    lua_pushboolean(L, ok);
    return 1;
}

int SetVirtualMousePosition(lua_State* L) {
    // Both coordinates go to the device as read, with no limits applied here.
    if (INPDevice* device = ReadLocalUserDevice(L))
        device->SetVirtualMousePosition(Vector2(ScriptArguments::ReadFloat(L, 2), ScriptArguments::ReadFloat(L, 3)));
    return 0;
}

int SetVirtualMouseButtonDown(lua_State* L) {
    // The button number keeps its low 8 bits. Pressing and releasing are two calls, with true and
    // then false in argument 3.
    if (INPDevice* device = ReadLocalUserDevice(L))
        device->SetVirtualMouseButtonDown(ReadByte(L, 2), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

// Binds on the current player's HUD whatever argument 1 names.
int BindEvent(lua_State* L) {
    // The chain can end early at each link: no game, no current player or no HUD tree, and then
    // nothing is bound. The script is not told.
    const Game* game = ScriptPackage::GetGame();
    const GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    HUDTree* hud = player ? player->GetHUDTree() : nullptr;
    if (!hud) return 0;
    // A view into the Lua string, which stays valid while the argument is on the stack, that is,
    // for the length of this call.
    const char* model = ScriptArguments::ReadString(L, 5);
    // The event type is cut to a byte, so 258 would act as 2, while the filter and the destination
    // keep all 32 bits. What the filter number means depends on the event type, as the constants
    // below share numbers between groups.
    hud->BindInputEvent(static_cast<uint8_t>(ScriptArguments::ReadU32(L, 2)), ScriptArguments::ReadU32(L, 3),
                        ScriptArguments::ReadU32(L, 4), ConstString(model));
    return 0;
}


// Numbers are unique only inside a group: 0 is kKeyA, kEventTypeOnMouseMove and
// kJoypadButtonWiimoteA alike, so the argument's place decides the meaning. Letters run from 0 to
// 25 and digits from 56 to 65, so kKeyD is 3 and kKey7 is 56 + 7 = 63. Scripts see these values,
// so renumbering one needs a matching change wherever it is interpreted. The null entry closes the
// table.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kJoypadTypeNone", 0),
    SCRIPT_NUMBER_CONSTANT("kJoypadTypeStandard", 1),
    SCRIPT_NUMBER_CONSTANT("kJoypadTypeWiimote", 2),
    SCRIPT_NUMBER_CONSTANT("kJoypadTypeIPhone", 3),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteA", 0),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteB", 1),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteOne", 2),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteTwo", 3),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteMinus", 4),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteHome", 5),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimotePlus", 6),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteUp", 7),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteDown", 8),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteLeft", 9),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteRight", 10),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteZ", 11),
    SCRIPT_NUMBER_CONSTANT("kJoypadButtonWiimoteC", 12),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnMouseMove", 0),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnMouseButtonDown", 1),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnMouseButtonUp", 2),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnKeyboardKeyDown", 4),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnKeyboardKeyUp", 5),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnJoypadStickMove", 6),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnJoypadButtonDown", 7),
    SCRIPT_NUMBER_CONSTANT("kEventTypeOnJoypadButtonUp", 8),
    SCRIPT_NUMBER_CONSTANT("kCurrentUserMainCamera", 0),
    SCRIPT_NUMBER_CONSTANT("kCurrentUserMainObject", 1),
    SCRIPT_NUMBER_CONSTANT("kCurrentUser", 255),
    SCRIPT_NUMBER_CONSTANT("kKeyUp", 30),
    SCRIPT_NUMBER_CONSTANT("kKeyDown", 31),
    SCRIPT_NUMBER_CONSTANT("kKeyRight", 32),
    SCRIPT_NUMBER_CONSTANT("kKeyLeft", 33),
    SCRIPT_NUMBER_CONSTANT("kKeySpace", 36),
    SCRIPT_NUMBER_CONSTANT("kKeyReturn", 35),
    SCRIPT_NUMBER_CONSTANT("kKeyEscape", 34),
    SCRIPT_NUMBER_CONSTANT("kKeyTab", 43),
    SCRIPT_NUMBER_CONSTANT("kKeyLControl", 26),
    SCRIPT_NUMBER_CONSTANT("kKeyRControl", 27),
    SCRIPT_NUMBER_CONSTANT("kKeyLShift", 28),
    SCRIPT_NUMBER_CONSTANT("kKeyRShift", 29),
    SCRIPT_NUMBER_CONSTANT("kKeyLAlt", 112),
    SCRIPT_NUMBER_CONSTANT("kKeyRAlt", 113),
    SCRIPT_NUMBER_CONSTANT("kKeyPageUp", 37),
    SCRIPT_NUMBER_CONSTANT("kKeyPageDown", 38),
    SCRIPT_NUMBER_CONSTANT("kKeyHome", 39),
    SCRIPT_NUMBER_CONSTANT("kKeyEnd", 40),
    SCRIPT_NUMBER_CONSTANT("kKeyInsert", 41),
    SCRIPT_NUMBER_CONSTANT("kKeyDelete", 42),
    SCRIPT_NUMBER_CONSTANT("kKeyBackspace", 76),
    SCRIPT_NUMBER_CONSTANT("kKeyA", 0),
    SCRIPT_NUMBER_CONSTANT("kKeyB", 1),
    SCRIPT_NUMBER_CONSTANT("kKeyC", 2),
    SCRIPT_NUMBER_CONSTANT("kKeyD", 3),
    SCRIPT_NUMBER_CONSTANT("kKeyE", 4),
    SCRIPT_NUMBER_CONSTANT("kKeyF", 5),
    SCRIPT_NUMBER_CONSTANT("kKeyG", 6),
    SCRIPT_NUMBER_CONSTANT("kKeyH", 7),
    SCRIPT_NUMBER_CONSTANT("kKeyI", 8),
    SCRIPT_NUMBER_CONSTANT("kKeyJ", 9),
    SCRIPT_NUMBER_CONSTANT("kKeyK", 10),
    SCRIPT_NUMBER_CONSTANT("kKeyL", 11),
    SCRIPT_NUMBER_CONSTANT("kKeyM", 12),
    SCRIPT_NUMBER_CONSTANT("kKeyN", 13),
    SCRIPT_NUMBER_CONSTANT("kKeyO", 14),
    SCRIPT_NUMBER_CONSTANT("kKeyP", 15),
    SCRIPT_NUMBER_CONSTANT("kKeyQ", 16),
    SCRIPT_NUMBER_CONSTANT("kKeyR", 17),
    SCRIPT_NUMBER_CONSTANT("kKeyS", 18),
    SCRIPT_NUMBER_CONSTANT("kKeyT", 19),
    SCRIPT_NUMBER_CONSTANT("kKeyU", 20),
    SCRIPT_NUMBER_CONSTANT("kKeyV", 21),
    SCRIPT_NUMBER_CONSTANT("kKeyW", 22),
    SCRIPT_NUMBER_CONSTANT("kKeyX", 23),
    SCRIPT_NUMBER_CONSTANT("kKeyY", 24),
    SCRIPT_NUMBER_CONSTANT("kKeyZ", 25),
    SCRIPT_NUMBER_CONSTANT("kKeyF1", 44),
    SCRIPT_NUMBER_CONSTANT("kKeyF2", 45),
    SCRIPT_NUMBER_CONSTANT("kKeyF3", 46),
    SCRIPT_NUMBER_CONSTANT("kKeyF4", 47),
    SCRIPT_NUMBER_CONSTANT("kKeyF5", 48),
    SCRIPT_NUMBER_CONSTANT("kKeyF6", 49),
    SCRIPT_NUMBER_CONSTANT("kKeyF7", 50),
    SCRIPT_NUMBER_CONSTANT("kKeyF8", 51),
    SCRIPT_NUMBER_CONSTANT("kKeyF9", 52),
    SCRIPT_NUMBER_CONSTANT("kKeyF10", 53),
    SCRIPT_NUMBER_CONSTANT("kKeyF11", 54),
    SCRIPT_NUMBER_CONSTANT("kKeyF12", 55),
    SCRIPT_NUMBER_CONSTANT("kKey0", 56),
    SCRIPT_NUMBER_CONSTANT("kKey1", 57),
    SCRIPT_NUMBER_CONSTANT("kKey2", 58),
    SCRIPT_NUMBER_CONSTANT("kKey3", 59),
    SCRIPT_NUMBER_CONSTANT("kKey4", 60),
    SCRIPT_NUMBER_CONSTANT("kKey5", 61),
    SCRIPT_NUMBER_CONSTANT("kKey6", 62),
    SCRIPT_NUMBER_CONSTANT("kKey7", 63),
    SCRIPT_NUMBER_CONSTANT("kKey8", 64),
    SCRIPT_NUMBER_CONSTANT("kKey9", 65),
    {nullptr, 0, 0, nullptr},
};

// Each entry holds the script name, the handler, the results and the arguments, the last two as
// text. That text must be kept in step with the argument positions the handlers read. The
// bindEvent entry is written out in full because its last two fields are given directly.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("setJoypadVibrationsMagnitude", SetJoypadVibrationsMagnitude, "", "hUser, nJoypad, nMagnitude"),
    SCRIPT_ENTRY("getJoypadType", GetJoypadType, "kType", "hUser, nJoypad"),
    SCRIPT_ENTRY("enableJoypadMotionSensors", EnableJoypadMotionSensors, "", "hUser, nJoypad, bEnable"),
    SCRIPT_ENTRY("enableJoypadIRMotionSensors", EnableJoypadIRMotionSensors, "", "hUser, nJoypad, bEnable"),
    SCRIPT_ENTRY("enableMultiTouch", EnableMultiTouch, "bOK", "hUser, bEnable"),
    SCRIPT_ENTRY("enableVirtualMouse", EnableVirtualMouse, "bOK", "hUser, bEnable"),
    SCRIPT_ENTRY("setVirtualMousePosition", SetVirtualMousePosition, "", "hUser, x, y"),
    SCRIPT_ENTRY("setVirtualMouseButtonDown", SetVirtualMouseButtonDown, "", "hUser, nButton, bDown"),
    {"bindEvent", ScriptPackage::Guarded<BindEvent>, "", "hUser, kEventType, kEventFilter, kDstObjectOrUser, sDstAIModel",
     "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// 9 and 97 are the lengths of the two tables without their closing null entries; adding or
// removing an entry means changing the number here as well.
AIScriptAPI_Input::AIScriptAPI_Input() : ScriptPackage("input", s_functions, 9, s_constants, 97) {}

AIScriptAPI_Input& AIScriptAPI_Input::GetInstance() {
    // Built on the first call and kept until the program ends; since C++11 the language guarantees
    // that this happens once even when threads race for it.
    static AIScriptAPI_Input instance;
    return instance;
}

}  // namespace EngineCore
