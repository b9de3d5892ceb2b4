#pragma once
// A HUD action: a list of byte-coded commands owned by one HUD tree, with four typed call arguments and
// four registers that commands read as runtime values. Scripts and HUD template instances build the list
// one command at a time (BeginCommand, Push..., EndCommand); HUDTree::CallAction starts the action and
// HUDTree::Update steps it once a frame through Execute.
//
// Byte code: an opcode byte, tagged arguments, the end byte 255. Tags: 1 bool byte, 2 i8, 3 u8, 4 i16,
// 5 u16, 6 i32, 7 u32, 8 f32, 9 u32 length counting the NUL then the text and its NUL, 10 a 4-byte object
// token (component, action, timer, scene object or user), 11 a runtime-value index byte. The list lives in
// memory only. Lists may come from outside (template files): the interpreter reads every value through the
// bounds-checked CommandBuffer, so a short or garbled list reads neutral values and ends; the only
// backward move of the read cursor is a yielding command returning to its own first byte.
//
// The tree creates and destroys actions. Main thread only.

#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdint>

namespace EngineCore {

class HUDElement;
class HUDTree;

class HUDAction {
public:
    enum ValueType : uint8_t { kValueUnset = 0, kValueBoolean = 1, kValueNumber = 2, kValueString = 3, kValueHandle = 4 };
    enum ArgumentTag : uint8_t {
        kTagBoolean = 1,
        kTagInt8 = 2,
        kTagUInt8 = 3,
        kTagInt16 = 4,
        kTagUInt16 = 5,
        kTagInt32 = 6,
        kTagUInt32 = 7,
        kTagFloat = 8,
        kTagString = 9,
        kTagHandle = 10,
        kTagRuntimeValue = 11,
    };
    static constexpr uint8_t kEndByte = 255;
    static constexpr uint32_t kArgumentCount = 4;

    /// One call argument or register: a value type and the value's bytes (bool byte, f32, text with its
    /// NUL, or a 4-byte object token).
    struct Argument {
        uint8_t Type = kValueUnset;
        Buffer Value;
    };
    /// A value handed to PushCommandArgument; the kind says which field is meant.
    struct CommandValue {
        bool Boolean = false;
        float Number = 0.0f;
        const char* Text = nullptr;
        uint32_t Token = 0;
    };

    HUDAction() = default;
    ~HUDAction();
    HUDAction(const HUDAction&) = delete;
    HUDAction& operator=(const HUDAction&) = delete;

    /// Token standing for this action in command lists (0 when none could be had).
    uint32_t GetToken();
    static HUDAction* FromToken(uint32_t token);

    // Building.
    /// Appends the opcode and opens the command; true.
    bool BeginCommand(uint8_t opcode);
    /// Appends an argument of kind 1 boolean, 2 number, 3 string or 4 handle (an object token); another
    /// kind appends nothing. False with "HUD : Trying to push an argument into a locked action..." when no
    /// command is open.
    bool PushCommandArgument(uint8_t kind, const CommandValue& value);
    /// Appends tag 11 and the index; the same open check.
    bool PushCommandRuntimeArgument(uint8_t index);
    /// Appends the end byte and closes the command.
    void EndCommand();
    bool OnCommandEnded() { return true; }

    // Call arguments.
    void ClearCallArguments();
    /// Store into the next call argument; a fifth and later one is ignored.
    void PushCallArgumentBoolean(bool value);
    void PushCallArgumentNumber(float value);
    void PushCallArgumentString(const char* text);
    void CallArgumentSet_Unknown(uint8_t index);
    void CallArgumentSet_Boolean(uint8_t index, bool value);
    void CallArgumentSet_Number(uint8_t index, float value);
    void CallArgumentSet_String(uint8_t index, const char* text);
    const Argument& GetCallArgument(uint32_t index) const { return m_callArguments[index & 3]; }
    const Argument& GetRegister(uint32_t index) const { return m_registers[index & 3]; }
    uint8_t GetCallArgumentCount() const { return m_callArgumentCount; }

    // Running.
    /// Read cursor 0, elapsed time 0, not waiting; arguments and registers stay.
    void Rewind();
    /// Whether the owning tree runs this action now.
    bool IsRunning() const;
    /// Runs the commands of one frame (see the source); finished tells whether the list ended. True.
    bool Execute(float dt, bool& finished);
    /// The share of the remaining distance an interpolation covers between t0 and t1 of duration d.
    static float GetInterpolationFactor(uint8_t interpolator, float t0, float t1, float d);

    CommandBuffer& GetCommandList() { return m_commands; }
    const CommandBuffer& GetCommandList() const { return m_commands; }
    float GetCommandElapsedTime() const { return m_commandElapsedTime; }
    bool IsWaitingForCall() const { return m_waitingForCall; }
    void SetTree(HUDTree* tree) { m_tree = tree; }
    HUDTree* GetTree() const { return m_tree; }
    /// Frame serial of the tree's last step of this action (the tree steps an action once per frame).
    uint32_t LastStepSerial = 0;
    /// Whether the owning tree's list of running actions holds it, and whether its list of actions to stop
    /// does: kept by the tree as the lists change, so that asking costs no search of them.
    bool InRunningList = false;
    bool InStopList = false;

private:
    // A handle read from a command: the object and its token kind (null for none).
    struct Handle {
        void* Object = nullptr;
        uint32_t Kind = 0;
        uint32_t Token = 0;
    };
    struct RawArgument;
    void ReadRawArgument(RawArgument& out);
    // Readers (each consumes the whole argument).
    float CommandRead_Number();
    bool CommandRead_Boolean();
    const char* CommandRead_String();
    Handle CommandRead_Handle();
    // The object of the wanted kind, or null.
    void* CommandRead_Pointer(uint32_t kind);
    float CommandReadRuntimeValue_Number(uint8_t index) const;
    bool CommandReadRuntimeValue_Boolean(uint8_t index) const;
    const char* CommandReadRuntimeValue_String(uint8_t index) const;
    Handle CommandReadRuntimeValue_Pointer(uint8_t index) const;
    uint8_t CommandPeekArgumentType();
    bool AtEnd() const { return m_commands.GetReadCursorPosition() >= m_commands.GetDataSize(); }
    void SkipEndByte() { m_commands.Read_uint8(); }
    // Runs one command whose opcode was read; false when it yields.
    bool RunCommand(uint8_t opcode, uint32_t start, float dt);
    bool RunComponentCommand(uint8_t opcode);
    bool RunInterpolation(uint8_t opcode, uint32_t start, float dt);
    bool RunCallAction(uint32_t start);
    void RunSendEvent(uint8_t opcode);
    void RunTimerCommand(uint8_t opcode);
    void RunRegisterCommand(uint8_t opcode);
    void RunMovieCommand(uint8_t opcode);
    // Reads a value list up to its end byte, handing each value to sink (may be null).
    template <typename Sink> void ReadValueList(Sink&& sink);
    HUDElement* ReadElement();
    const Argument* RuntimeArgument(uint8_t index) const;
    static void SetArgument(Argument& a, uint8_t type, const void* bytes, uint32_t count);
    Argument* NextCallArgument();
    bool CheckOpen();

    CommandBuffer m_commands;
    Argument m_callArguments[kArgumentCount];
    Argument m_registers[kArgumentCount];
    float m_commandElapsedTime = 0.0f;
    bool m_waitingForCall = false;
    bool m_commandOpen = false;
    uint8_t m_callArgumentCount = 0;
    HUDTree* m_tree = nullptr;
    uint32_t m_token = 0;
};

}  // namespace EngineCore
