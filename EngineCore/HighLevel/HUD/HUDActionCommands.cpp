// The command interpreter of HUD actions: argument readers, runtime values and the commands.

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace EngineCore {

namespace {

// A number as an unsigned integer: fraction dropped, negative values and NaN giving 0, huge values saturating.
uint32_t ToUnsigned(float value) {
    // Written as a negated test because NaN fails every ordered comparison and so lands here as
    // well.
    if (!(value > 0.0f)) return 0;
    // Converting a float outside the integer's range is undefined, so the limit is tested first.
    // The constant rounds to 2^32 as a float, and each smaller positive float fits.
    if (value >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

// Wraps instead of clamping: 2.9 gives 2, 256 gives 0 and 300 gives 44, while a negative value
// gives 0.
uint8_t ToByte(float value) { return static_cast<uint8_t>(ToUnsigned(value) & 0xFF); }

// The current user of the running game, or null.
GamePlayer* CurrentUser() {
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    return game ? game->GetPlayer(game->GetCurrentPlayerID()) : nullptr;
}

uint32_t PackColor(float r, float g, float b, float a) {
    // The first channel takes the highest byte: 255, 128, 0, 255 packs to 0xFF8000FF.
    return (static_cast<uint32_t>(ToByte(r)) << 24) | (static_cast<uint32_t>(ToByte(g)) << 16) |
           (static_cast<uint32_t>(ToByte(b)) << 8) | ToByte(a);
}

// One step of a byte-valued interpolation: wraps to the low 8 bits, negative values give 0.
uint8_t StepByte(uint8_t current, uint8_t target, float factor) {
    // Computed in float so that a falling value works too: from 200 to 100 with factor 0.25 gives
    // 175. The fraction is dropped, so a step from 10 towards 11 with factor 0.5 stays at 10.
    const float value = static_cast<float>(current) + factor * (static_cast<float>(target) - static_cast<float>(current));
    return ToByte(value);
}

uint32_t StepColor(uint32_t current, uint32_t target, float factor) {
    uint32_t result = 0;
    // Each channel is stepped by itself, so a wrap in one does not carry into its neighbour.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t c = static_cast<uint8_t>(current >> shift);
        const uint8_t t = static_cast<uint8_t>(target >> shift);
        result |= static_cast<uint32_t>(StepByte(c, t, factor)) << shift;
    }
    return result;
}

// Whether a token names any live object.
bool TokenIsLive(uint32_t token) {
    // Tries the kinds as a run of consecutive numbers, so a kind numbered outside these two ends
    // would not be found.
    for (uint32_t kind = ObjectToken::kKindObject; kind <= ObjectToken::kKindGamePlayer; ++kind) {
        if (ObjectToken::Resolve(token, kind)) return true;
    }
    return false;
}

}  // namespace

// Readers -----------------------------------------------------------------------------------------------

const HUDAction::Argument* HUDAction::RuntimeArgument(uint8_t index) const {
    // Indices 7 to 10 are call arguments 0 to 3 and 14 to 17 are registers 0 to 3: 9 gives call
    // argument 2 and 15 gives register 1. Null means the index does not name a stored argument.
    if (index >= 7 && index <= 10) return &m_callArguments[index - 7];
    if (index >= 14 && index <= 17) return &m_registers[index - 14];
    return nullptr;
}

float HUDAction::CommandReadRuntimeValue_Number(uint8_t index) const {
    if (const Argument* a = RuntimeArgument(index)) {
        // No conversion between types: a string or boolean argument reads as 0 here. The size test
        // keeps the copy below inside the buffer.
        if (a->Type != kValueNumber || a->Value.GetDataSize() < 4) return 0.0f;
        float value;
        std::memcpy(&value, a->Value.GetData(), 4);
        return value;
    }
    // The remaining values come from the tree, so an action without one reads 0.
    if (!m_tree) return 0.0f;
    switch (index) {
    // The press position is scaled by 1000, so 0.25 reads as 250; the cursor position below is
    // passed on unscaled.
    case 3: return m_tree->GetMouseButtonPressPosition(0).x * 1000.0f;
    case 4: return m_tree->GetMouseButtonPressPosition(0).y * 1000.0f;
    case 11: return m_tree->GetCursorPosition().x;
    case 12: return m_tree->GetCursorPosition().y;
    default: return 0.0f;
    }
}

bool HUDAction::CommandReadRuntimeValue_Boolean(uint8_t index) const {
    const Argument* a = RuntimeArgument(index);
    return a && a->Type == kValueBoolean && a->Value.GetDataSize() >= 1 && a->Value.GetData()[0] != 0;
}

const char* HUDAction::CommandReadRuntimeValue_String(uint8_t index) const {
    const Argument* a = RuntimeArgument(index);
    if (!a || a->Type != kValueString) return nullptr;
    const uint32_t size = a->Value.GetDataSize();
    // The last byte has to be the NUL, since callers use the result as a C string. The pointer
    // leads into the argument's own buffer and is good only until that argument is set again.
    if (size == 0 || a->Value.GetData()[size - 1] != 0) return nullptr;
    return reinterpret_cast<const char*>(a->Value.GetData());
}

HUDAction::Handle HUDAction::CommandReadRuntimeValue_Pointer(uint8_t index) const {
    Handle handle;
    // The user is looked up just for the three indices that depend on one; other indices give an
    // empty handle.
    GamePlayer* user = (index == 5 || index == 6 || index == 13) ? CurrentUser() : nullptr;
    if (!user) return handle;
    if (index == 13) {
        // Both the pointer and the token are filled in: CommandRead_Pointer uses the object
        // directly, while ReadValueList passes on only the token.
        handle.Object = user;
        handle.Kind = ObjectToken::kKindGamePlayer;
        handle.Token = user->GetToken();
        return handle;
    }
    Object* object = index == 5 ? user->GetMainObject() : user->GetMainCamera();
    if (object) {
        handle.Object = object;
        handle.Kind = ObjectToken::kKindObject;
        handle.Token = object->GetToken();
    }
    return handle;
}

// Everything one argument can be read as.
struct HUDAction::RawArgument {
    // These defaults are the neutral values a reader gets when the tag does not fit: a string
    // argument read as a number gives 0.
    float Number = 0.0f;
    bool Boolean = false;
    const char* Text = nullptr;
    uint32_t Token = 0;  // tag 10
    bool HasRuntime = false;
    uint8_t RuntimeIndex = 0;
};

// Reads one argument whole. Tag 10 carries an object token: it is never taken as text.
void HUDAction::ReadRawArgument(RawArgument& out) {
    // The tag alone decides how many bytes are consumed, not the type the command hoped for. A
    // wrongly typed argument therefore still leaves the cursor at the next one.
    const uint8_t tag = m_commands.Read_uint8();
    switch (tag) {
    case kTagBoolean:
    case kTagUInt8: {
        const uint8_t v = m_commands.Read_uint8();
        out.Number = v;
        out.Boolean = v != 0;
        break;
    }
    case kTagInt8: out.Number = m_commands.Read_int8(); break;
    case kTagInt16: out.Number = m_commands.Read_int16(); break;
    case kTagUInt16: {
        const uint16_t v = m_commands.Read_uint16();
        out.Number = v;
        out.Boolean = v != 0;
        break;
    }
    case kTagInt32: out.Number = static_cast<float>(m_commands.Read_int32()); break;
    case kTagUInt32: {
        const uint32_t v = m_commands.Read_uint32();
        out.Number = static_cast<float>(v);
        out.Boolean = v != 0;
        break;
    }
    case kTagFloat: {
        const float v = m_commands.Read_float();
        out.Number = v;
        // Only a value above zero counts as true, so -1.0 and NaN read as false.
        out.Boolean = v > 0.0f;
        break;
    }
    case kTagString: out.Text = m_commands.Read_string(); break;
    case kTagHandle: out.Token = m_commands.Read_uint32(); break;
    case kTagRuntimeValue:
        // Only the index is kept here, because the value depends on the type wanted; the calling
        // reader looks it up.
        out.HasRuntime = true;
        out.RuntimeIndex = m_commands.Read_uint8();
        break;
    default: break;
    }
}

float HUDAction::CommandRead_Number() {
    RawArgument v;
    ReadRawArgument(v);
    // A runtime value is looked up when the command is decoded. A command that yields decodes
    // again on its next step, so a target taken from the cursor position can follow the cursor.
    return v.HasRuntime ? CommandReadRuntimeValue_Number(v.RuntimeIndex) : v.Number;
}

bool HUDAction::CommandRead_Boolean() {
    RawArgument v;
    ReadRawArgument(v);
    return v.HasRuntime ? CommandReadRuntimeValue_Boolean(v.RuntimeIndex) : v.Boolean;
}

const char* HUDAction::CommandRead_String() {
    RawArgument v;
    ReadRawArgument(v);
    return v.HasRuntime ? CommandReadRuntimeValue_String(v.RuntimeIndex) : v.Text;
}

HUDAction::Handle HUDAction::CommandRead_Handle() {
    RawArgument v;
    ReadRawArgument(v);
    if (v.HasRuntime) return CommandReadRuntimeValue_Pointer(v.RuntimeIndex);
    Handle handle;
    handle.Token = v.Token;  // the kind is known only to the command that reads it
    return handle;
}

void* HUDAction::CommandRead_Pointer(uint32_t kind) {
    const Handle handle = CommandRead_Handle();
    // A handle with an object came from a runtime value, whose kind is known and compared. One
    // read from the list has only a token, which is resolved against the wanted kind.
    if (handle.Object) return handle.Kind == kind ? handle.Object : nullptr;
    return handle.Token ? ObjectToken::Resolve(handle.Token, kind) : nullptr;
}

HUDElement* HUDAction::ReadElement() {
    HUDElement* element = static_cast<HUDElement*>(CommandRead_Pointer(ObjectToken::kKindHUDComponent));
    // A component of another tree counts as missing. A non-null result also means that m_tree is
    // set, and several commands use the tree on the strength of that.
    return m_tree && m_tree->IsElement(element) ? element : nullptr;
}

uint8_t HUDAction::CommandPeekArgumentType() {
    // Looks at the data without moving the cursor, so the reader chosen from the result still
    // finds the tag.
    const uint32_t at = m_commands.GetReadCursorPosition();
    const uint32_t size = m_commands.GetDataSize();
    if (at >= size) return kEndByte;
    const uint8_t* data = m_commands.GetData();
    const uint8_t tag = data[at];
    // Translates tags into value types. The two numberings overlap, tag 3 being a u8 and value
    // type 3 a string, so they must not be mixed.
    if (tag == 0) return kValueUnset;
    if (tag == kTagBoolean) return kValueBoolean;
    if (tag >= kTagInt8 && tag <= kTagFloat) return kValueNumber;
    if (tag == kTagString) return kValueString;
    if (tag == kTagHandle) return kValueHandle;
    if (tag == kTagRuntimeValue) {
        // When the list stops right after the tag, index 0 stands in; it matches no group below,
        // so the value is dropped.
        const uint8_t index = at + 1 < size ? data[at + 1] : 0;
        // These groups have to agree with the indices handled by CommandReadRuntimeValue_Number
        // and CommandReadRuntimeValue_Pointer; a new runtime value needs an entry in both places.
        if (index == 3 || index == 4 || index == 11 || index == 12) return kValueNumber;
        if (index == 5 || index == 6 || index == 13) return kValueHandle;
        // An unset argument gives type 0, which ReadValueList drops, so the values after it move
        // up one place.
        if (const Argument* a = RuntimeArgument(index)) return a->Type;
        return kTagRuntimeValue;
    }
    return tag;
}

template <typename Sink> void HUDAction::ReadValueList(Sink&& sink) {
    // Ends at the end byte, or at the end of the list when the end byte is missing.
    while (!AtEnd()) {
        const uint8_t type = CommandPeekArgumentType();
        if (type == kEndByte) {
            SkipEndByte();
            return;
        }
        HUDAction::CommandValue value;
        switch (type) {
        case kValueBoolean: value.Boolean = CommandRead_Boolean(); break;
        case kValueNumber: value.Number = CommandRead_Number(); break;
        case kValueString: value.Text = CommandRead_String(); break;
        case kValueHandle: value.Token = CommandRead_Handle().Token; break;
        default:
            // Not a value a list carries: consumed whole and dropped.
            CommandRead_Handle();
            // Even an unknown tag has moved the cursor by its own byte, so the loop cannot stall
            // here.
            continue;
        }
        // Text is passed as a pointer, so a sink that needs it later has to copy it.
        sink(type, value);
    }
}

// Commands ----------------------------------------------------------------------------------------------

bool HUDAction::RunCommand(uint8_t opcode, uint32_t start, float dt) {
    // Each command reads its arguments in the order they were pushed, and the end byte after them,
    // even when its target is missing; otherwise the leftover bytes would run as opcodes. Only the
    // call, the wait and the interpolations can return false.
    switch (opcode) {
    case 2: return RunCallAction(start);
    case 3:
    case 23: RunSendEvent(opcode); return true;
    case 10:
    case 11:
    case 12:
    case 22:
    case 31:
    case 32:
    case 33:
    case 45:
    case 46: return RunInterpolation(opcode, start, dt);
    case 13: {
        // The list holds milliseconds, while elapsed time and dt are in seconds.
        const float duration = CommandRead_Number() * 0.001f;
        SkipEndByte();
        if (duration > m_commandElapsedTime) {
            const float next = m_commandElapsedTime + dt;
            // Capped at the duration, so the test above fails on the next step. A wait of 40 with
            // dt 0.016 counts 0.016, 0.032, 0.04 and lets the list go on at the fourth step.
            m_commandElapsedTime = next < duration ? next : duration;
            return false;
        }
        // The counter is shared by all timed commands of the action, so the next one has to find
        // it at 0.
        m_commandElapsedTime = 0.0f;
        return true;
    }
    case 14: {
        const bool visible = CommandRead_Boolean();
        SkipEndByte();
        if (m_tree) m_tree->SetCursorVisible(visible);
        return true;
    }
    case 15:
    case 16:
    case 17: RunTimerCommand(opcode); return true;
    case 18: {
        const float x = CommandRead_Number();
        const float y = CommandRead_Number();
        SkipEndByte();
        if (m_tree) m_tree->SetCursorPosition(Vector2(x, y));
        return true;
    }
    case 19:
    case 20:
    case 21: RunMovieCommand(opcode); return true;
    case 24: {
        HUDAction* action = static_cast<HUDAction*>(CommandRead_Pointer(ObjectToken::kKindHUDAction));
        SkipEndByte();
        // An action that is not one of this tree's is left alone.
        if (m_tree && m_tree->IsAction(action)) m_tree->StopAction(action);
        return true;
    }
    case 25: {
        const uint32_t index = ToUnsigned(CommandRead_Number());
        // Scales by 1/255, so 255 gives a volume of 1.
        const float volume = CommandRead_Number() * 0.003921568859368563f;
        SkipEndByte();
        if (m_tree) m_tree->PlaySound(index, volume);
        return true;
    }
    case 51:
    case 52:
    case 53:
    case 54:
    case 55: RunRegisterCommand(opcode); return true;
    default:
        // Only opcodes without a case above get here, and their first argument is a component.
        if (opcode >= 4 && opcode <= 50) return RunComponentCommand(opcode);
        // Unknown opcodes (0, 1, 56 to 255) are skipped one byte at a time.
        return true;
    }
}

bool HUDAction::RunComponentCommand(uint8_t opcode) {
    // Read ahead of the switch because it comes first in each of these commands. It may be null,
    // so the cases read the rest before testing it.
    HUDElement* e = ReadElement();
    switch (opcode) {
    case 4:
    case 5: {
        const bool on = CommandRead_Boolean();
        SkipEndByte();
        if (e && opcode == 4) e->SetVisible(on);
        if (e && opcode == 5) e->SetActive(on);
        break;
    }
    case 6:
        SkipEndByte();
        // Not guarded by e: a missing component reaches the tree as null.
        if (m_tree) m_tree->SetFocusedElement(e);
        break;
    case 7:
    case 8: {
        const float x = CommandRead_Number();
        const float y = CommandRead_Number();
        SkipEndByte();
        // Positions map 0 to 100 onto -1 to 1, so 50 is the middle at 0. Sizes map the same range
        // onto 0 to 2, so 50 gives 1.
        if (e && opcode == 7) e->Position = Vector2(x * 0.02f - 1.0f, y * 0.02f - 1.0f);
        if (e && opcode == 8) e->SetSize(Vector2(x * 0.02f, y * 0.02f));
        break;
    }
    case 9: {
        const uint8_t opacity = ToByte(CommandRead_Number());
        SkipEndByte();
        if (e) e->SetOpacity(opacity);
        break;
    }
    case 26:
    case 27:
    case 28: {
        const float r = CommandRead_Number();
        const float g = CommandRead_Number();
        const float b = CommandRead_Number();
        const float a = CommandRead_Number();
        SkipEndByte();
        // Tested only after the four channels and the end byte are consumed.
        if (!e) break;
        const uint32_t color = PackColor(r, g, b, a);
        if (opcode == 26) e->BackgroundColor = color;
        else if (opcode == 27) e->ForegroundColor = color;
        else e->BorderColor = color;
        break;
    }
    case 29:
    case 34:
    case 35:
    case 38: {
        const char* text = CommandRead_String();
        SkipEndByte();
        if (!text) text = "";
        if (!e) break;
        // Each opcode serves one component type, and a component of another type ignores the
        // command.
        if (opcode == 29 && e->Type == HUDElement::kTypeLabel) e->Text = text;
        if (opcode == 34 && e->Type == HUDElement::kTypeButton) e->Text = text;
        if (opcode == 35 && e->Type == HUDElement::kTypeEdit) e->EditSetText(text);
        if (opcode == 38 && e->Type == HUDElement::kTypeCheck) e->Text = text;
        break;
    }
    case 30: {
        const char* name = CommandRead_String();
        SkipEndByte();
        if (!e) break;
        // A missing or empty name removes the image; a name that finds no texture, further down,
        // leaves the present one in place.
        if (!name || !*name) {
            e->SetBackgroundImage(nullptr);
            break;
        }
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* factory = kernel->GetResourceFactory();
        Resource* texture = factory ? factory->GetResource(Resource::kTexture, kernel->GetCurrentPack() + name) : nullptr;
        if (texture) {
            // The type is checked before the cast, and the reference from GetResource is given
            // back whether or not the texture was used.
            if (texture->GetType() == Resource::kTexture) e->SetBackgroundImage(static_cast<GFXTexture*>(texture));
            texture->Release();
        }
        break;
    }
    case 36:
    case 37:
        SkipEndByte();
        // m_tree needs no test of its own, since ReadElement returns a component only when there
        // is a tree.
        if (e && opcode == 36) m_tree->EnterModalMode(e);
        if (e && opcode == 37) m_tree->LeaveModalMode(e);
        break;
    case 39: {
        const bool checked = CommandRead_Boolean();
        SkipEndByte();
        if (e && e->Type == HUDElement::kTypeCheck) e->CheckSetState(checked);
        break;
    }
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 49:
    case 50: {
        // Read even if e is null, so that the end byte is where SkipEndByte expects it.
        HUDElement* reference = ReadElement();
        SkipEndByte();
        if (!e || !reference) break;
        switch (opcode) {
        case 40: e->MatchScreenSpaceCenter(reference); break;
        case 41: e->MatchScreenSpaceBottomLeftCorner(reference); break;
        case 42: e->MatchScreenSpaceTopLeftCorner(reference); break;
        case 43: e->MatchScreenSpaceBottomRightCorner(reference); break;
        case 44: e->MatchScreenSpaceTopRightCorner(reference); break;
        case 49: e->MatchScreenSpaceWidth(reference); break;
        default: e->MatchScreenSpaceHeight(reference); break;
        }
        break;
    }
    case 47:
    case 48: {
        const float extent = CommandRead_Number() * 0.02f;
        SkipEndByte();
        // Only one dimension changes; the other is passed back as it stands.
        if (e && opcode == 47) e->SetSize(Vector2(extent, e->Size.y));
        if (e && opcode == 48) e->SetSize(Vector2(e->Size.x, extent));
        break;
    }
    default: SkipEndByte(); break;
    }
    return true;
}

bool HUDAction::RunInterpolation(uint8_t opcode, uint32_t start, float dt) {
    // No start value is stored. Each step decodes the command again and moves the component's
    // present value by a share of the remaining distance, so a change made from elsewhere
    // meanwhile is simply carried on from.
    HUDElement* e = ReadElement();
    float target[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Position and size have two targets, colours four and the rest one. A wrong count would take
    // the interpolator and duration from the wrong arguments.
    const uint32_t targets = (opcode == 10 || opcode == 11) ? 2 : (opcode >= 31 && opcode <= 33) ? 4 : 1;
    for (uint32_t i = 0; i < targets; ++i) target[i] = CommandRead_Number();
    const uint8_t interpolator = ToByte(CommandRead_Number());
    const float duration = CommandRead_Number() * 0.001f;
    SkipEndByte();
    if (!e) {
        // The component may disappear between two steps, so time already counted is cleared for
        // the next timed command.
        m_commandElapsedTime = 0.0f;
        return true;
    }
    // The value the command aims at, in the component's units.
    Vector2 vector;
    // Of vector, byte and color, an opcode uses just one; the switches below have to agree on
    // which.
    uint8_t byte = 0;
    uint32_t color = 0;
    bool reached = false;
    switch (opcode) {
    case 10:
        vector = Vector2(target[0] * 0.02f - 1.0f, target[1] * 0.02f - 1.0f);
        // An exact match ends the command at once, even with time left.
        reached = e->Position.x == vector.x && e->Position.y == vector.y;
        break;
    case 11:
        vector = Vector2(target[0] * 0.02f, target[1] * 0.02f);
        reached = e->Size.x == vector.x && e->Size.y == vector.y;
        break;
    case 12:
        byte = ToByte(target[0]);
        reached = e->Opacity == byte;
        break;
    case 22:
        byte = ToByte(target[0]);
        reached = e->ProgressValue == byte;
        break;
    case 31:
    case 32:
    case 33: {
        color = PackColor(target[0], target[1], target[2], target[3]);
        const uint32_t current = opcode == 31 ? e->BackgroundColor : opcode == 32 ? e->ForegroundColor : e->BorderColor;
        reached = current == color;
        break;
    }
    case 45:
        // The untouched dimension aims at its present value, so its difference is zero and opcodes
        // 45 and 46 can share the step and the write of opcode 11.
        vector = Vector2(target[0] * 0.02f, e->Size.y);
        reached = e->Size.x == vector.x;
        break;
    default:
        vector = Vector2(e->Size.x, target[0] * 0.02f);
        reached = e->Size.y == vector.y;
        break;
    }
    bool done = true;
    if (!(duration <= m_commandElapsedTime) && !reached) {
        float t1 = m_commandElapsedTime + dt;
        // Capping makes the last step reach the end of the curve. For a linear change from 0 to
        // 100 over 0.1 s with dt 0.04, the factors are 0.4, 0.667 and 1, and the value goes to 40,
        // 80 and 100.
        if (t1 > duration) t1 = duration;
        const float factor = GetInterpolationFactor(interpolator, m_commandElapsedTime, t1, duration);
        switch (opcode) {
        case 10:
            vector = Vector2(e->Position.x + factor * (vector.x - e->Position.x),
                             e->Position.y + factor * (vector.y - e->Position.y));
            break;
        case 11:
        case 45:
        case 46:
            vector = Vector2(e->Size.x + factor * (vector.x - e->Size.x), e->Size.y + factor * (vector.y - e->Size.y));
            break;
        case 12: byte = StepByte(e->Opacity, byte, factor); break;
        case 22: byte = StepByte(e->ProgressValue, byte, factor); break;
        case 31: color = StepColor(e->BackgroundColor, color, factor); break;
        case 32: color = StepColor(e->ForegroundColor, color, factor); break;
        default: color = StepColor(e->BorderColor, color, factor); break;
        }
        m_commands.SetReadCursorPosition(start);
        m_commandElapsedTime = t1;
        done = false;
    } else {
        m_commandElapsedTime = 0.0f;
    }
    // Reached on both paths: it writes the stepped value while under way and the exact target at
    // the end, which removes what rounding left over.
    switch (opcode) {
    case 10: e->Position = vector; break;
    case 11:
    case 45:
    case 46: e->SetSize(vector); break;
    case 12: e->SetOpacity(byte); break;
    case 22: e->ProgressValue = byte; break;
    case 31: e->BackgroundColor = color; break;
    case 32: e->ForegroundColor = color; break;
    default: e->BorderColor = color; break;
    }
    return done;
}

bool HUDAction::RunCallAction(uint32_t start) {
    HUDAction* called = static_cast<HUDAction*>(CommandRead_Pointer(ObjectToken::kKindHUDAction));
    const bool wait = CommandRead_Boolean();
    // Worked out again on each step of a wait, so the wait also ends when the called action is no
    // longer one of the tree's.
    const bool live = m_tree && m_tree->IsAction(called);
    // Tells the first pass from the repeats of a wait. Without it the action would be called again
    // on each step.
    if (!m_waitingForCall) {
        if (live) {
            // Keeps values pushed for an earlier call from showing up when this one passes fewer.
            called->ClearCallArguments();
            ReadValueList([called](uint8_t type, const CommandValue& value) {
                Argument* a = called->NextCallArgument();
                // Surplus values are dropped here, but the list is still read to its end byte.
                if (!a) return;
                switch (type) {
                case kValueBoolean: {
                    const uint8_t b = value.Boolean ? 1 : 0;
                    SetArgument(*a, kValueBoolean, &b, 1);
                    break;
                }
                case kValueNumber: SetArgument(*a, kValueNumber, &value.Number, 4); break;
                case kValueString: {
                    const char* t = value.Text ? value.Text : "";
                    SetArgument(*a, kValueString, t, static_cast<uint32_t>(std::strlen(t)) + 1);
                    break;
                }
                // A handle is stored as its four-byte token, not as a pointer.
                default: SetArgument(*a, kValueHandle, &value.Token, 4); break;
                }
            });
        } else {
            ReadValueList([](uint8_t, const CommandValue&) {});
        }
        if (m_tree) m_tree->CallAction(called);
        m_waitingForCall = wait;
    } else {
        // The values were stored on the first pass; now they are only read past, so the cursor
        // ends up behind the command when the wait is over.
        ReadValueList([](uint8_t, const CommandValue&) {});
    }
    if (m_waitingForCall && wait && live) {
        // Tested in the same step as the call, so an action that is not running by now costs no
        // extra frame.
        if (called->IsRunning()) {
            m_commands.SetReadCursorPosition(start);
            return false;
        }
    }
    // Cleared on the way out so that the next call command starts with its own first pass.
    m_waitingForCall = false;
    return true;
}

void HUDAction::RunSendEvent(uint8_t opcode) {
    // Opcode 3 addresses a scene object and opcode 23 a user.
    const uint32_t kind = opcode == 3 ? ObjectToken::kKindObject : ObjectToken::kKindGamePlayer;
    void* target = CommandRead_Pointer(kind);
    const char* model = CommandRead_String();
    const char* event = CommandRead_String();
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    // A message needs its target and both names: without them the command fails like one without a game.
    if (!messages || !target || !model || !event) {
        Log::ErrorF(5, "Could not send message to ai : \"%s\"", model ? model : "nil");
        // The values still have to be consumed, or their bytes would be taken for opcodes.
        ReadValueList([](uint8_t, const CommandValue&) {});
        return;
    }
    // The event name goes first and the list's values follow in their order, all before the
    // message is sent.
    messages->PushStringArgument(event);
    ReadValueList([messages](uint8_t type, const CommandValue& value) {
        switch (type) {
        case kValueBoolean: messages->PushBooleanArgument(value.Boolean); break;
        case kValueNumber: messages->PushNumberArgument(value.Number); break;
        case kValueString: messages->PushStringArgument(value.Text ? value.Text : ""); break;
        // A handle is not sent itself: the message carries a boolean telling whether its token
        // still names a live object.
        default: messages->PushBooleanArgument(TokenIsLive(value.Token)); break;
        }
    });
    const String modelName(model);
    // The casts follow the kind chosen from the same opcode above, which is the kind
    // CommandRead_Pointer was asked for.
    if (opcode == 3) messages->SendMessage(static_cast<Object*>(target), modelName, 1);
    else messages->SendMessage(static_cast<GamePlayer*>(target), modelName, 17);
}

void HUDAction::RunTimerCommand(uint8_t opcode) {
    HUDTimer* timer = static_cast<HUDTimer*>(CommandRead_Pointer(ObjectToken::kKindHUDTimer));
    SkipEndByte();
    // Tested after the end byte is consumed, so a missing timer does not upset the commands that
    // follow.
    if (!m_tree || !m_tree->IsTimer(timer)) return;
    if (opcode == 15) timer->Start();
    else if (opcode == 16) timer->Pause();
    else timer->Stop();
}

void HUDAction::RunMovieCommand(uint8_t opcode) {
    HUDElement* e = ReadElement();
    SkipEndByte();
    // Whatever the component's type, the movie it holds.
    if (!e || !e->Movie) return;
    MOVMovie* movie = e->Movie;
    if (opcode == 19) movie->Play();
    else if (opcode == 20) movie->Pause();
    else movie->Stop();
}

void HUDAction::RunRegisterCommand(uint8_t opcode) {
    HUDElement* e = ReadElement();
    uint32_t row = 0, column = 0;
    // Only opcode 54 has a row and a column, placed between the component and the register index.
    if (opcode == 54) {
        row = ToUnsigned(CommandRead_Number());
        column = ToUnsigned(CommandRead_Number());
    }
    const uint8_t index = ToByte(CommandRead_Number());
    SkipEndByte();
    // Only registers 0 to 3 exist: other indices write nothing.
    if (index >= kArgumentCount) return;
    Argument& reg = m_registers[index];
    auto setString = [&reg](const char* text) {
        // The NUL is stored with the text because CommandReadRuntimeValue_String refuses a value
        // that does not end in one.
        SetArgument(reg, kValueString, text, static_cast<uint32_t>(std::strlen(text)) + 1);
    };
    switch (opcode) {
    case 51:
        // When the component is missing or of another type the register becomes unset, so an older
        // value is not mistaken for the result.
        if (e && e->Type == HUDElement::kTypeEdit) setString(e->Text.GetBuffer());
        else reg.Type = kValueUnset;
        break;
    case 52:
        if (e) setString(m_tree->GetElementTag(e));
        else reg.Type = kValueUnset;
        break;
    case 53:
        if (e && e->Type == HUDElement::kTypeCheck) {
            const uint8_t b = e->CheckGetState() ? 1 : 0;
            SetArgument(reg, kValueBoolean, &b, 1);
        } else {
            reg.Type = kValueUnset;
        }
        break;
    case 54:
        if (e && e->Type == HUDElement::kTypeList) {
            const char* text = "";
            // The row is tested first because the column test already indexes with it. A cell
            // outside the list gives an empty string, whereas a component that is not a list
            // leaves the register unset.
            if (row < e->ListItems.GetCount() && column < e->ListItems[row].Texts.GetCount())
                text = e->ListItems[row].Texts[column].GetBuffer();
            setString(text);
        } else {
            reg.Type = kValueUnset;
        }
        break;
    default:
        // The count test also protects the index below, since count - 1 names no item when nothing
        // is selected.
        if (e && e->Type == HUDElement::kTypeList && e->ListGetSelectedItemCount() > 0) {
            // Takes the last entry of the selection: with three items selected, entry 2. It is
            // stored as a float because that is the one number format registers hold.
            const float last = static_cast<float>(e->ListGetSelectedItemAt(e->ListGetSelectedItemCount() - 1));
            SetArgument(reg, kValueNumber, &last, 4);
        } else {
            reg.Type = kValueUnset;
        }
        break;
    }
}

}  // namespace EngineCore
