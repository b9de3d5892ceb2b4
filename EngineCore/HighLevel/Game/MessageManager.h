#pragma once
// The queue of AI messages of one game. A message asks one AI model instance to run an event handler,
// to change state or to take a new value for one of its variables; it names its target by kind and ids
// (an object by scene id and object id, a user by user id, the users of a scene by scene id) and by AI
// model name. Messages are built argument by argument, queued for this frame (SendMessage) or after a
// delay (PostMessage), and delivered once per frame by DispatchMessages after UpdateDelays. Targets are
// resolved at delivery: a message whose target or model is gone is dropped without a log line.
//
// Record (little-endian, no gaps): u16 size of what follows, u8 kind, the target ids (kinds 0-15: scene
// id and object id; kinds with bit 0x10: user id; kind 34: scene id), u32 AI model name length counting
// its NUL, the name and its NUL, u8 argument count, then per argument a u8 tag and its payload (1 bool
// byte, 2 i8, 3 u8, 4 i16, 5 u16, 6 i32, 7 u32, 8 f32, 9 u32 length counting the NUL then the text and
// its NUL, 10 u32 object token). Kinds: 1/17/34 event, 2/18 state change, 4/20 variable. The first
// argument is the handler, state or variable name. The delayed queue holds f32 delay + record, sorted.
//
// The game owns the manager (memory tag 15). Main thread only.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdint>

namespace EngineCore {

class AIModelInstance;
class GamePlayer;
class Object;
class Scene;
class String;

class MessageManager {
public:
    /// Sees every record before it is decoded, with the queue's read cursor on the record's first byte.
    /// Non-zero: the hook took the record and moved the cursor past it. Zero: deliver it normally.
    using MessageHook = int (*)(CommandBuffer& queue, void* userData);

    /// Most arguments of one message.
    static constexpr uint32_t kMaxArguments = 255;
    /// Characters of the handler or state name buffer, its NUL included.
    static constexpr uint32_t kNameBufferSize = 255;
    /// Records queued during a dispatch pass that the same pass delivers at most.
    static constexpr uint32_t kMaxNewMessagesPerPass = 64;
    /// Largest value of the u16 size field.
    static constexpr uint32_t kMaxRecordSize = 0xFFFF;

    /// Empty queues (512, 256 and 128 bytes reserved), no hook.
    MessageManager();
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    /// Installs the hook (null removes it).
    void SetMessageHook(MessageHook hook, void* userData);
    /// Appends the records of records to the immediate queue after checking each of them. A record that is
    /// cut or malformed is dropped with everything after it in the buffer, with one log line: once one
    /// record is wrong, the sizes that frame the rest cannot be trusted. Object tokens in them name
    /// nothing here and are set to 0. Returns true.
    bool AppendRawMessages(const Buffer& records);
    /// Checks the records at the front of records, as they come from outside, and sets the object tokens
    /// in them to 0. Answers the bytes of the records before the first one that is cut (cut set) or
    /// malformed; size when every record is whole and well-formed.
    static uint32_t CheckRawRecords(uint8_t* records, uint32_t size, bool& cut);

    /// Append one argument to the message being built (the 256th is refused with a log line).
    void PushBooleanArgument(bool value);
    void PushNumberArgument(float value);
    void PushObjectArgument(Object* object);
    void PushStringArgument(const char* text);

    /// Queues the message being built for this frame. The target matches the kind: an object for kinds
    /// 0-15, a player for kinds with bit 0x10, a scene for kind 34. A message whose name argument is
    /// longer than 254 characters or whose record would pass 65,535 bytes is refused with a log line.
    /// The pending arguments are consumed in every case. Returns true.
    bool SendMessage(Object* target, const String& aiModel, uint8_t kind);
    bool SendMessage(GamePlayer* target, const String& aiModel, uint8_t kind);
    bool SendMessage(Scene* target, const String& aiModel, uint8_t kind);
    /// The same for a user kind addressed by a bare user id, which may name no local player (a server's
    /// identifier, whose events only the client's message hook takes).
    bool SendMessage(uint32_t userID, const String& aiModel, uint8_t kind);
    /// The same into the delayed queue, after every message whose delay is not greater.
    bool PostMessage(Object* target, const String& aiModel, uint8_t kind, float delay);
    bool PostMessage(GamePlayer* target, const String& aiModel, uint8_t kind, float delay);
    bool PostMessage(Scene* target, const String& aiModel, uint8_t kind, float delay);

    /// Subtracts frameTime from every delay and moves the records whose delay is now below 0 to the end
    /// of the immediate queue, in order. Returns true.
    bool UpdateDelays(float frameTime);
    /// Delivers the immediate queue (see the source for the per-pass limit). Returns true.
    bool DispatchMessages();
    /// Empties both queues and the pending argument bytes.
    void Clear();
    /// Readdresses every queued message for user from (immediate and delayed, user kinds) to user to, so
    /// that the messages waiting for the local user follow it when its id changes.
    void ReaddressUserMessages(uint32_t from, uint32_t to);

    /// The enabled instance of the model named aiModel on the object (scene id, object id) or the user,
    /// in the current game; null when there is none.
    AIModelInstance* FindObjectAIModelInstance(uint32_t sceneID, uint32_t objectID, const String& aiModel) const;
    AIModelInstance* FindUserAIModelInstance(uint32_t userID, const String& aiModel) const;

    /// Bytes waiting in the immediate and delayed queues, and pending arguments (for tests and tools).
    const CommandBuffer& GetImmediateQueue() const { return m_immediate; }
    const CommandBuffer& GetDelayedQueue() const { return m_delayed; }
    uint32_t GetPendingArgumentCount() const { return m_pendingCount; }

private:
    // Writes the record of the pending message with the given ids into out at position (appending when
    // position is the end). False, with a log line, when the message is refused.
    bool BuildRecord(uint8_t kind, const uint32_t* ids, uint32_t idCount, const String& aiModel, Buffer& out,
                     uint32_t position, const float* delay);
    bool Queue(uint8_t kind, const uint32_t* ids, uint32_t idCount, const String& aiModel, const float* delay);
    void ResetPending();
    // False, with the log line, when the message being built holds 255 arguments already.
    bool HasRoomForArgument() const;
    // Appends an argument's head and data to the pending message, or marks it lost when they cannot be kept.
    void AddArgument(const uint8_t* head, uint32_t headSize, const void* data, uint32_t dataSize);
    // Delivers the record at the read cursor and leaves the cursor at its end.
    void DeliverRecord(uint32_t start, uint32_t end);
    // Reads the argument at the read cursor into out; false when the heap refused the copy of its text (out
    // is then nil).
    bool DecodeArgument(AIVariable& out);
    AIModelInstance* FindInstance(uint32_t kind, uint32_t id0, uint32_t id1, const char* name, uint32_t nameLength) const;

    CommandBuffer m_immediate;
    CommandBuffer m_delayed;
    CommandBuffer m_pending;
    AIVariable m_arguments[kMaxArguments];
    char m_name[kNameBufferSize];
    uint8_t m_pendingCount = 0;
    // The bytes of the arguments that no record could hold (their tag and length included): the message is
    // refused when sent, told with the size its record would have had.
    uint64_t m_pendingTooLargeBytes = 0;
    // Set when an argument could not be kept (no memory for it): the message is refused when sent.
    bool m_pendingLost = false;
    // Counts the times the immediate queue was emptied or cut, so that a pass notices it under its feet.
    uint32_t m_rewrites = 0;
    MessageHook m_hook = nullptr;
    void* m_hookData = nullptr;
};

}  // namespace EngineCore
