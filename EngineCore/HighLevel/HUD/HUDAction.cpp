/*
 * Appends commands to an action's byte list, keeps the typed arguments given to a call, and steps
 * the list frame by frame. Building and running share one buffer: the push methods add tagged
 * bytes at its end, and Execute reads them back through the cursor and hands each opcode to
 * RunCommand. When a command yields, the cursor returns to its opcode and the command is decoded
 * anew on the next step, with the elapsed time and the waiting flag carrying its progress.
 * GetInterpolationFactor turns that elapsed time into the share of the way a timed change moves.
 */
#include "EngineCore/HighLevel/HUD/HUDAction.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

HUDAction::~HUDAction() {
    ObjectWatch::Gone(this);
    ObjectToken::Release(m_token);
}

uint32_t HUDAction::GetToken() { return ObjectToken::Acquire(m_token, ObjectToken::kKindHUDAction, this); }

HUDAction* HUDAction::FromToken(uint32_t token) {
    // The static_cast checks nothing itself, so the kind passed here has to be the one GetToken
    // registers.
    return static_cast<HUDAction*>(ObjectToken::Resolve(token, ObjectToken::kKindHUDAction));
}

// Building ---------------------------------------------------------------------------------------------

bool HUDAction::BeginCommand(uint8_t opcode) {
    m_commands.AddData(1, &opcode);
    m_commandOpen = true;
    return true;
}

bool HUDAction::CheckOpen() {
    if (m_commandOpen) return true;
    Log::Message(5, "HUD : Trying to push an argument into a locked action...");
    return false;
}

bool HUDAction::PushCommandArgument(uint8_t kind, const CommandValue& value) {
    if (!CheckOpen()) return false;
    // Room for the tag and the largest fixed payload of four bytes; string text is appended
    // separately.
    uint8_t bytes[5];
    switch (kind) {
    case kValueBoolean:
        bytes[0] = kTagBoolean;
        bytes[1] = value.Boolean ? 1 : 0;
        m_commands.AddData(2, bytes);
        break;
    case kValueNumber: {
        bytes[0] = kTagFloat;
        uint32_t bits;
        // Copies the bit pattern, not a converted value: 1.0 becomes 0x3F800000.
        std::memcpy(&bits, &value.Number, 4);
        WriteLittle32(bytes + 1, bits);
        m_commands.AddData(5, bytes);
        break;
    }
    case kValueString: {
        const char* text = value.Text ? value.Text : "";
        // The text "ab" gives length 3 and takes 8 bytes in all: tag, four length bytes, two
        // letters and the NUL. A null text is stored as an empty one with length 1.
        const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
        bytes[0] = kTagString;
        WriteLittle32(bytes + 1, length);
        m_commands.AddData(5, bytes);
        m_commands.AddData(length, text);
        break;
    }
    case kValueHandle:
        bytes[0] = kTagHandle;
        WriteLittle32(bytes + 1, value.Token);
        m_commands.AddData(5, bytes);
        break;
    default: break;
    }
    return true;
}

bool HUDAction::PushCommandRuntimeArgument(uint8_t index) {
    if (!CheckOpen()) return false;
    const uint8_t bytes[2] = {kTagRuntimeValue, index};
    m_commands.AddData(2, bytes);
    return true;
}

void HUDAction::EndCommand() {
    const uint8_t end = kEndByte;
    m_commands.AddData(1, &end);
    m_commandOpen = false;
}

// Call arguments ---------------------------------------------------------------------------------------

void HUDAction::SetArgument(Argument& a, uint8_t type, const void* bytes, uint32_t count) {
    a.Type = type;
    // The old bytes go first, so the size of Value fits the new type. For the same reason bytes
    // must not point into a.Value.
    a.Value.Empty(false);
    a.Value.AddData(count, bytes);
}

void HUDAction::ClearCallArguments() {
    for (uint8_t i = 0; i < m_callArgumentCount && i < kArgumentCount; ++i) CallArgumentSet_Unknown(i);
    m_callArgumentCount = 0;
}

HUDAction::Argument* HUDAction::NextCallArgument() {
    // Only four call arguments exist: later ones are dropped.
    if (m_callArgumentCount >= kArgumentCount) return nullptr;
    // The slot is claimed at once, so a caller that gets one has to fill it.
    return &m_callArguments[m_callArgumentCount++];
}

void HUDAction::PushCallArgumentBoolean(bool value) {
    if (Argument* a = NextCallArgument()) {
        const uint8_t b = value ? 1 : 0;
        SetArgument(*a, kValueBoolean, &b, 1);
    }
}

void HUDAction::PushCallArgumentNumber(float value) {
    if (Argument* a = NextCallArgument()) SetArgument(*a, kValueNumber, &value, 4);
}

void HUDAction::PushCallArgumentString(const char* text) {
    if (Argument* a = NextCallArgument()) {
        const char* t = text ? text : "";
        SetArgument(*a, kValueString, t, static_cast<uint32_t>(std::strlen(t)) + 1);
    }
}

void HUDAction::CallArgumentSet_Unknown(uint8_t index) {
    // Only the type is reset. The old bytes stay, but the runtime-value readers check Type before
    // they look at them.
    if (index < kArgumentCount) m_callArguments[index].Type = kValueUnset;
}

void HUDAction::CallArgumentSet_Boolean(uint8_t index, bool value) {
    if (index >= kArgumentCount) return;
    const uint8_t b = value ? 1 : 0;
    // Writes the slot directly and leaves m_callArgumentCount as it is, unlike the push methods.
    SetArgument(m_callArguments[index], kValueBoolean, &b, 1);
}

void HUDAction::CallArgumentSet_Number(uint8_t index, float value) {
    if (index < kArgumentCount) SetArgument(m_callArguments[index], kValueNumber, &value, 4);
}

void HUDAction::CallArgumentSet_String(uint8_t index, const char* text) {
    if (index >= kArgumentCount) return;
    const char* t = text ? text : "";
    SetArgument(m_callArguments[index], kValueString, t, static_cast<uint32_t>(std::strlen(t)) + 1);
}

// Running ----------------------------------------------------------------------------------------------

void HUDAction::Rewind() {
    m_commands.SetReadCursorPosition(0);
    m_commandElapsedTime = 0.0f;
    // Without this a call command met after the rewind would take itself for a wait in progress
    // and skip its call.
    m_waitingForCall = false;
}

bool HUDAction::IsRunning() const { return m_tree && InRunningList; }

bool HUDAction::Execute(float dt, bool& finished) {
    if (m_commands.GetDataSize() == 0) {
        finished = true;
        return true;
    }
    finished = false;
    // Every command consumes at least its opcode byte and only a yielding command goes back (to its own
    // first byte, ending the step), so the loop ends at the end of the list.
    while (!AtEnd()) {
        // The position of the opcode itself, so that a yielding command is read again with all its
        // arguments.
        const uint32_t start = m_commands.GetReadCursorPosition();
        const uint8_t opcode = m_commands.Read_uint8();
        if (!RunCommand(opcode, start, dt)) {
            m_commands.SetReadCursorPosition(start);
            return true;
        }
    }
    finished = true;
    // Leaves the action ready to run again from its first command, with no read error carried over
    // from a short list.
    m_commandElapsedTime = 0.0f;
    m_commands.SetReadCursorPosition(0);
    m_commands.ClearReadError();
    return true;
}

float HUDAction::GetInterpolationFactor(uint8_t interpolator, float t0, float t1, float d) {
    float u0 = 0.0f, u1 = 0.0f;
    // A duration near zero leaves both times at 0, where each curve gives 0, so the factor is 0
    // and nothing is divided by zero.
    if (std::fabs(d) >= 0.000001f) {
        u0 = t0 * (1.0f / d);
        u1 = t1 * (1.0f / d);
    }
    if (interpolator < 1 || interpolator > 13) return 0.0f;
    auto curve = [interpolator](float u) -> float {
        switch (interpolator) {
        case 1: return u;
        case 2: return static_cast<float>(std::pow(static_cast<double>(u), 2.0));
        case 3: return static_cast<float>(std::pow(static_cast<double>(u), 3.0));
        case 4: return static_cast<float>(std::pow(static_cast<double>(u), 4.0));
        case 5: return static_cast<float>(std::sqrt(static_cast<double>(u)));
        case 6: return static_cast<float>(std::pow(static_cast<double>(u), 0.3333333432674408));
        case 7: return static_cast<float>(std::pow(static_cast<double>(u), 0.25));
        default: {
            // Springs: a decaying swing around 1.
            const float k = 10.0f * static_cast<float>(interpolator - 7);
            const float x = (std::sin(k * u) + std::cos(k * u)) *
                            static_cast<float>(std::pow(10.0, -5.0 * static_cast<double>(u)));
            if (x <= -1.0f) return 2.0f;
            if (x >= 1.0f) return 0.0f;
            return 1.0f - x;
        }
        }
    };
    const float f0 = curve(u0);
    const float f1 = curve(u1);
    // With nothing left to cover the division would blow up. A spring can cross 1 in mid-swing,
    // and that step then moves nothing.
    if (!(std::fabs(1.0f - f0) >= 0.000001f)) return 0.0f;
    // Measured against what is left, so callers need no start value. Linear from 0.5 to 0.75 of
    // the duration gives 0.25 / 0.5 = 0.5: a value at 50 on its way to 100 moves to 75.
    return (f1 - f0) / (1.0f - f0);
}

}  // namespace EngineCore
