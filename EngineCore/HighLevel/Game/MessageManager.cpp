#include "EngineCore/HighLevel/Game/MessageManager.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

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
    kTagObject = 10,
};

constexpr uint8_t kKindUser = 0x10;
constexpr uint8_t kKindSceneUsers = 34;
// Bytes of a delayed record in front of the message record: the delay.
constexpr uint32_t kDelayBytes = 4;
// The steps a delivered message counts in the work of a dispatch (LongWork): a look every 16 messages.
constexpr int32_t kStepsPerMessage = LongWork::kStepsBetweenLooks / 16;

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float GetF32(const uint8_t* p) {
    const uint32_t bits = GetU32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}
void SetU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
void SetF32(uint8_t* p, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    SetU32(p, bits);
}

bool IsEventKind(uint8_t kind) { return kind == 1 || kind == 17 || kind == kKindSceneUsers; }
bool IsStateKind(uint8_t kind) { return kind == 2 || kind == 18; }
bool IsVariableKind(uint8_t kind) { return kind == 4 || kind == 20; }

// Bytes of target ids that a kind carries; false for kinds that address nothing.
bool TargetIDBytes(uint8_t kind, uint32_t& bytes) {
    if (kind < 16) bytes = 8;
    else if (kind & kKindUser) bytes = 4;
    else if (kind == kKindSceneUsers) bytes = 4;
    else return false;
    return true;
}

// Payload bytes of a fixed-size argument tag; false for the string tag and unknown tags.
bool FixedPayloadBytes(uint8_t tag, uint32_t& bytes) {
    switch (tag) {
    case kTagBoolean: case kTagInt8: case kTagUInt8: bytes = 1; return true;
    case kTagInt16: case kTagUInt16: bytes = 2; return true;
    case kTagInt32: case kTagUInt32: case kTagFloat: case kTagObject: bytes = 4; return true;
    default: return false;
    }
}

bool NameEquals(const String& name, const char* bytes, uint32_t length) {
    if (name.GetStoredLength() != length) return false;
    return length <= 1 || std::memcmp(name.GetBuffer(), bytes, length - 1) == 0;
}

// A record from outside, checked field by field inside [p, p + size). Object tokens are set to 0 on
// the way. False when a field does not lie inside the record or does not make sense.
bool CheckRecordBody(uint8_t* p, uint32_t size) {
    uint32_t at = 0;
    auto has = [&](uint32_t n) { return n <= size - at; };
    if (!has(1)) return false;
    const uint8_t kind = p[at++];
    uint32_t idBytes;
    if (!TargetIDBytes(kind, idBytes) || !has(idBytes)) return false;
    at += idBytes;
    if (!has(4)) return false;
    const uint32_t nameLength = GetU32(p + at);
    at += 4;
    if (nameLength == 0 || !has(nameLength) || p[at + nameLength - 1] != 0) return false;
    at += nameLength;
    if (!has(1)) return false;
    const uint32_t count = p[at++];
    const bool named = IsEventKind(kind) || IsStateKind(kind) || IsVariableKind(kind);
    if (named && count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!has(1)) return false;
        const uint8_t tag = p[at++];
        if (named && i == 0 && tag != kTagString) return false;
        uint32_t bytes;
        if (tag == kTagString) {
            if (!has(4)) return false;
            bytes = GetU32(p + at);
            at += 4;
            if (bytes == 0 || !has(bytes) || p[at + bytes - 1] != 0) return false;
            if (i == 0 && !IsVariableKind(kind) && bytes > MessageManager::kNameBufferSize) return false;
        } else if (!FixedPayloadBytes(tag, bytes) || !has(bytes)) {
            return false;
        }
        if (tag == kTagObject) SetU32(p + at, 0);
        at += bytes;
    }
    return true;
}

// Sets the user id of every user-kind record for from to to; prefix is the bytes in front of each record
// (the delayed queue's delay). The queues hold whole records only; a size that runs past the end stops
// the walk all the same.
void Readdress(Buffer& queue, uint32_t prefix, uint32_t from, uint32_t to) {
    const uint32_t size = queue.GetDataSize();
    uint32_t at = 0;
    while (size - at >= prefix + 2) {
        uint8_t* record = queue.GetData(at + prefix);
        const uint32_t recordSize = GetU16(record);
        if (recordSize > size - at - prefix - 2) break;
        if (recordSize >= 5 && (record[2] & kKindUser) && GetU32(record + 3) == from) SetU32(record + 3, to);
        at += prefix + 2 + recordSize;
    }
}

void Put(Buffer& out, uint32_t& position, const void* bytes, uint32_t count) {
    out.WriteData(count, bytes, position);
    position += count;
}
void PutU8(Buffer& out, uint32_t& position, uint8_t value) { Put(out, position, &value, 1); }
void PutU32(Buffer& out, uint32_t& position, uint32_t value) {
    uint8_t bytes[4];
    SetU32(bytes, value);
    Put(out, position, bytes, 4);
}

}  // namespace

MessageManager::MessageManager() {
    m_immediate.Reserve(512);
    m_delayed.Reserve(256);
    m_pending.Reserve(128);
    m_name[0] = 0;
}

MessageManager::~MessageManager() {
    for (uint32_t i = kMaxArguments; i-- > 0;) m_arguments[i].SetType(AIVariable::kTypeNil);
    m_pending.Empty(true);
    m_delayed.Empty(true);
    m_immediate.Empty(true);
}

void MessageManager::SetMessageHook(MessageHook hook, void* userData) {
    m_hook = hook;
    m_hookData = hook ? userData : nullptr;
}

uint32_t MessageManager::CheckRawRecords(uint8_t* records, uint32_t size, bool& cut) {
    cut = false;
    uint32_t at = 0;
    while (at < size) {
        const uint32_t left = size - at;
        const uint32_t recordSize = left >= 2 ? GetU16(records + at) : 0;
        if (left < 2 || recordSize + 2u > left) {
            cut = true;
            break;
        }
        if (!CheckRecordBody(records + at + 2, recordSize)) break;
        at += recordSize + 2;
    }
    return at;
}

bool MessageManager::AppendRawMessages(const Buffer& records) {
    const uint32_t total = records.GetDataSize();
    const uint32_t queueEnd = m_immediate.GetDataSize();
    if (total == 0 || !m_immediate.AddData(total, records.GetData())) return true;
    // Checked in the queue's copy, where object tokens are cleared.
    bool cut = false;
    const uint32_t whole = CheckRawRecords(m_immediate.GetData(queueEnd), total, cut);
    if (whole == total) return true;
    m_immediate.SetDataSize(queueEnd + whole);
    if (cut) Log::ErrorF(5, "AI message record size out of bounds: %u bytes of messages dropped", total - whole);
    else Log::Error(5, "Malformed AI message record dropped");
    return true;
}

bool MessageManager::HasRoomForArgument() const {
    if (m_pendingCount < kMaxArguments) return true;
    Log::Error(5, "Too many message arguments (max 255)");
    return false;
}

void MessageManager::PushBooleanArgument(bool value) {
    if (!HasRoomForArgument()) return;
    const uint8_t bytes[2] = {kTagBoolean, static_cast<uint8_t>(value ? 1 : 0)};
    AddArgument(bytes, 2, nullptr, 0);
}

void MessageManager::PushNumberArgument(float value) {
    if (!HasRoomForArgument()) return;
    uint8_t bytes[5] = {kTagFloat};
    SetF32(bytes + 1, value);
    AddArgument(bytes, 5, nullptr, 0);
}

void MessageManager::PushObjectArgument(Object* object) {
    if (!HasRoomForArgument()) return;
    // A token, not the address: it resolves to null once the object is gone.
    uint8_t bytes[5] = {kTagObject};
    SetU32(bytes + 1, object ? object->GetToken() : 0);
    AddArgument(bytes, 5, nullptr, 0);
}

void MessageManager::PushStringArgument(const char* text) {
    if (!HasRoomForArgument()) return;
    if (!text) text = "";
    const size_t length = std::strlen(text) + 1;
    if (length > kMaxRecordSize) {
        // The record could not hold it: the whole message is refused when it is sent.
        m_pendingTooLargeBytes += 5 + length;
        return;
    }
    uint8_t head[5] = {kTagString};
    SetU32(head + 1, static_cast<uint32_t>(length));
    AddArgument(head, 5, text, static_cast<uint32_t>(length));
}

void MessageManager::AddArgument(const uint8_t* head, uint32_t headSize, const void* data, uint32_t dataSize) {
    // An argument that cannot be kept whole loses the message: it would stand for another one.
    const uint32_t before = m_pending.GetDataSize();
    if (m_pending.AddData(headSize, head) && m_pending.AddData(dataSize, data)) {
        ++m_pendingCount;
        return;
    }
    m_pending.SetDataSize(before);
    m_pendingLost = true;
}

bool MessageManager::SendMessage(Object* target, const String& aiModel, uint8_t kind) {
    const Scene* scene = target ? target->GetScene() : nullptr;
    const uint32_t ids[2] = {scene ? scene->GetID() : 0, target ? target->GetID() : 0};
    return Queue(kind, ids, 2, aiModel, nullptr);
}

bool MessageManager::SendMessage(GamePlayer* target, const String& aiModel, uint8_t kind) {
    return SendMessage(target ? target->GetID() : 0u, aiModel, kind);
}

bool MessageManager::SendMessage(uint32_t userID, const String& aiModel, uint8_t kind) {
    const uint32_t ids[1] = {userID};
    return Queue(kind, ids, 1, aiModel, nullptr);
}

bool MessageManager::SendMessage(Scene* target, const String& aiModel, uint8_t kind) {
    const uint32_t ids[1] = {target ? target->GetID() : 0};
    return Queue(kind, ids, 1, aiModel, nullptr);
}

bool MessageManager::PostMessage(Object* target, const String& aiModel, uint8_t kind, float delay) {
    const Scene* scene = target ? target->GetScene() : nullptr;
    const uint32_t ids[2] = {scene ? scene->GetID() : 0, target ? target->GetID() : 0};
    return Queue(kind, ids, 2, aiModel, &delay);
}

bool MessageManager::PostMessage(GamePlayer* target, const String& aiModel, uint8_t kind, float delay) {
    const uint32_t ids[1] = {target ? target->GetID() : 0};
    return Queue(kind, ids, 1, aiModel, &delay);
}

bool MessageManager::PostMessage(Scene* target, const String& aiModel, uint8_t kind, float delay) {
    const uint32_t ids[1] = {target ? target->GetID() : 0};
    return Queue(kind, ids, 1, aiModel, &delay);
}

bool MessageManager::Queue(uint8_t kind, const uint32_t* ids, uint32_t idCount, const String& aiModel,
                           const float* delay) {
    uint32_t idBytes;
    if (!TargetIDBytes(kind, idBytes) || idBytes != idCount * 4) {
        Log::ErrorF(5, "AI message kind %u does not match its target, message dropped", kind);
    } else if (!delay) {
        BuildRecord(kind, ids, idCount, aiModel, m_immediate, m_immediate.GetDataSize(), nullptr);
    } else {
        // A NaN delay would never fall below zero and would hold up every message behind it.
        const float due = std::isnan(*delay) ? 0.0f : *delay;
        const uint8_t* data = m_delayed.GetData();
        const uint32_t size = m_delayed.GetDataSize();
        uint32_t at = 0;
        while (at + kDelayBytes + 2 <= size && GetF32(data + at) <= due) at += kDelayBytes + 2 + GetU16(data + at + 4);
        BuildRecord(kind, ids, idCount, aiModel, m_delayed, at, &due);
    }
    ResetPending();
    return true;
}

bool MessageManager::BuildRecord(uint8_t kind, const uint32_t* ids, uint32_t idCount, const String& aiModel,
                                 Buffer& out, uint32_t position, const float* delay) {
    const uint32_t nameLength = aiModel.GetLength() + 1;
    // The arguments no record could hold count too: the size is the record's that the message asked for.
    const uint64_t size = 1ull + idCount * 4ull + 4 + nameLength + 1 + m_pending.GetDataSize() + m_pendingTooLargeBytes;
    if (size > kMaxRecordSize) {
        Log::ErrorF(5, "AI message too large (%llu bytes), message dropped", static_cast<unsigned long long>(size));
        return false;
    }
    if (m_pendingLost) {
        Log::Error(5, "AI message dropped: not enough memory to keep its arguments");
        return false;
    }
    if (m_pendingCount > 0 && m_pending.GetData()[0] == kTagString &&
        GetU32(m_pending.GetData() + 1) > kNameBufferSize) {
        Log::ErrorF(5, "AI message name longer than %u characters, message dropped", kNameBufferSize - 1);
        return false;
    }
    const uint32_t total = static_cast<uint32_t>(size) + 2 + (delay ? kDelayBytes : 0);
    if (!out.InsertEmptyData(total, position)) {
        Log::Error(5, "AI message dropped: not enough memory to queue it");
        return false;
    }
    if (delay) {
        uint8_t bytes[4];
        SetF32(bytes, *delay);
        Put(out, position, bytes, 4);
    }
    const uint8_t sizeBytes[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    Put(out, position, sizeBytes, 2);
    PutU8(out, position, kind);
    for (uint32_t i = 0; i < idCount; ++i) PutU32(out, position, ids[i]);
    PutU32(out, position, nameLength);
    Put(out, position, aiModel.GetBuffer(), nameLength);
    PutU8(out, position, m_pendingCount);
    Put(out, position, m_pending.GetData(), m_pending.GetDataSize());
    return true;
}

void MessageManager::ResetPending() {
    m_pending.Empty(false);
    m_pendingCount = 0;
    m_pendingTooLargeBytes = 0;
    m_pendingLost = false;
}

bool MessageManager::UpdateDelays(float frameTime) {
    uint8_t* data = m_delayed.GetData();
    const uint32_t size = m_delayed.GetDataSize();
    for (uint32_t at = 0; at + kDelayBytes + 2 <= size; at += kDelayBytes + 2 + GetU16(data + at + 4)) {
        SetF32(data + at, GetF32(data + at) - frameTime);
    }
    // A delay that reaches exactly 0 waits one more frame.
    uint32_t moved = 0;
    while (moved + kDelayBytes + 2 <= size && GetF32(m_delayed.GetData() + moved) < 0.0f) {
        const uint32_t recordBytes = 2 + GetU16(m_delayed.GetData() + moved + 4);
        if (!m_immediate.AddData(recordBytes, m_delayed.GetData() + moved + kDelayBytes)) break;
        moved += kDelayBytes + recordBytes;
    }
    m_delayed.RemoveLeft(moved);
    return true;
}

bool MessageManager::DispatchMessages() {
    // The messages a script queued may be millions: the dispatch is work that meets the run's stop and its
    // limits between two of them, and one that must end leaves the rest queued.
    AIScriptWatchdog::Work work;
    uint32_t mark = m_immediate.GetDataSize();
    uint32_t counter = 0;
    m_immediate.SetReadCursorPosition(0);
    m_immediate.ClearReadError();
    while (m_immediate.GetReadCursorPosition() + 2 <= m_immediate.GetDataSize()) {
        const uint32_t start = m_immediate.GetReadCursorPosition();
        // The record that starts exactly at the mark is not counted: 64 new records at most per pass.
        const bool tooMany = start > mark && ++counter >= kMaxNewMessagesPerPass;
        if (tooMany || !LongWork::Step(kStepsPerMessage)) {
            m_immediate.RemoveLeft(start);
            m_immediate.SetReadCursorPosition(0);
            ++m_rewrites;
            if (tooMany) Log::Error(5, "New messages limit per frame reached, delaying some messages to next frame");
            return true;
        }
        const uint32_t end = start + 2 + GetU16(m_immediate.GetData(start));
        if (end > m_immediate.GetDataSize()) break;
        const uint32_t rewrites = m_rewrites;
        if (m_hook) {
            const int taken = m_hook(m_immediate, m_hookData);
            if (taken != 0 && rewrites == m_rewrites) {
                // A hook that took the record without moving the cursor must not hold the pass forever.
                if (m_immediate.GetReadCursorPosition() <= start) m_immediate.SetReadCursorPosition(end);
                continue;
            }
            if (taken == 0 && rewrites == m_rewrites) {
                m_immediate.SetReadCursorPosition(start);
                DeliverRecord(start, end);
            }
        } else {
            DeliverRecord(start, end);
        }
        if (rewrites != m_rewrites) {
            // The queue was emptied or cut under this pass (a game stopped, a nested pass): what it
            // holds now starts at its beginning.
            mark = 0;
            m_immediate.SetReadCursorPosition(0);
            continue;
        }
        m_immediate.SetReadCursorPosition(end);
    }
    m_immediate.Empty(false);
    m_immediate.SetReadCursorPosition(0);
    ++m_rewrites;
    return true;
}

void MessageManager::DeliverRecord(uint32_t start, uint32_t end) {
    CommandBuffer& q = m_immediate;
    q.SetReadCursorPosition(start + 2);
    const uint8_t kind = q.Read_uint8();
    uint32_t idBytes;
    if (!TargetIDBytes(kind, idBytes)) return;
    const uint32_t id0 = q.Read_uint32();
    const uint32_t id1 = idBytes == 8 ? q.Read_uint32() : 0;
    const uint32_t nameLength = q.Read_uint32();
    const uint32_t nameAt = q.GetReadCursorPosition();
    if (nameLength == 0 || nameAt > end || nameLength > end - nameAt) return;
    AIModelInstance* instance =
        FindInstance(kind, id0, id1, reinterpret_cast<const char*>(q.GetData(nameAt)), nameLength);
    if (!instance) return;
    q.SetReadCursorPosition(nameAt + nameLength);
    const uint32_t count = q.Read_uint8();
    if (count == 0) return;
    q.Read_uint8();  // the name argument's tag is not examined
    const char* name = q.Read_string();
    if (IsVariableKind(kind)) {
        uint32_t index = 0;
        const bool found = instance->GetModel() && instance->GetModel()->FindVariable(ConstString(name), index);
        if (count < 2) return;
        // The value is stored whole or not at all.
        const Memory::RefusalWatch watch;
        AIVariable stored;
        if (DecodeArgument(m_arguments[0]) && found && index < instance->GetVariables().GetCount()) {
            stored = m_arguments[0];
            if (!watch.Refused()) instance->GetVariables()[index].Swap(stored);
        }
        m_arguments[0].SetType(AIVariable::kTypeNil);
        if (watch.Refused()) Log::Error(5, "AI message dropped: not enough memory to deliver its arguments");
        return;
    }
    // Handlers may grow and move the queue while they run: the name is copied out first.
    std::strncpy(m_name, name, kNameBufferSize - 1);
    m_name[kNameBufferSize - 1] = 0;
    if (IsStateKind(kind)) {
        instance->ChangeState(m_name, 0, nullptr);
        return;
    }
    if (!IsEventKind(kind)) return;
    // A handler is called with its arguments whole, or not at all.
    uint32_t decoded = 0;
    bool whole = true;
    while (decoded < count - 1 && q.GetReadCursorPosition() < end) whole = DecodeArgument(m_arguments[decoded++]) && whole;
    if (whole) instance->CallHandler(m_name, static_cast<uint8_t>(decoded), m_arguments);
    else Log::Error(5, "AI message dropped: not enough memory to deliver its arguments");
    for (uint32_t i = 0; i < decoded; ++i) m_arguments[i].SetType(AIVariable::kTypeNil);
}

bool MessageManager::DecodeArgument(AIVariable& out) {
    CommandBuffer& q = m_immediate;
    switch (q.Read_uint8()) {
    case kTagBoolean: out.SetBooleanValue(q.Read_uint8() != 0); break;
    case kTagInt8: out.SetNumberValue(q.Read_int8()); break;
    case kTagUInt8: out.SetNumberValue(q.Read_uint8()); break;
    case kTagInt16: out.SetNumberValue(q.Read_int16()); break;
    case kTagUInt16: out.SetNumberValue(q.Read_uint16()); break;
    case kTagInt32: out.SetNumberValue(static_cast<float>(q.Read_int32())); break;
    case kTagUInt32: out.SetNumberValue(static_cast<float>(q.Read_uint32())); break;
    case kTagFloat: out.SetNumberValue(q.Read_float()); break;
    case kTagString:
        if (out.SetStringValue(ConstString(q.Read_string()))) break;
        out.SetType(AIVariable::kTypeNil);
        return false;
    case kTagObject: out.SetObjectValue(Object::FromToken(q.Read_uint32())); break;
    default:
        // Only records from outside could hold another tag, and those are checked when appended.
        out.SetType(AIVariable::kTypeNil);
        q.SetReadCursorPosition(q.GetDataSize());
        break;
    }
    return true;
}

AIModelInstance* MessageManager::FindInstance(uint32_t kind, uint32_t id0, uint32_t id1, const char* name,
                                              uint32_t nameLength) const {
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    if (!game) return nullptr;
    AIController* controller = nullptr;
    if (kind < 16) {
        if (id1 == 0) return nullptr;
        Object* object = game->FindObjectByID(id1, id0);
        if (!object || !object->IsActive() || !(object->GetFlags() & Object::kFlagHasAIController)) return nullptr;
        controller = object->GetAIController();
    } else {
        uint32_t userID = id0;
        if (!(kind & kKindUser)) {
            if (kind != kKindSceneUsers) return nullptr;
            const Scene* scene = game->GetSceneByID(id0);
            const GamePlayer* current = game->GetCurrentPlayer();
            if (!scene || !current || !scene->HasUserID(current->GetID())) return nullptr;
            userID = current->GetID();
        }
        const GamePlayer* player = game->GetPlayer(userID);
        controller = player ? player->GetUserAI() : nullptr;
    }
    if (!controller) return nullptr;
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i) {
        AIModelInstance* instance = controller->GetInstanceAt(i);
        if (instance->GetModel() && NameEquals(instance->GetModel()->GetShortName(), name, nameLength))
            return instance->IsEnabled() ? instance : nullptr;
    }
    return nullptr;
}

AIModelInstance* MessageManager::FindObjectAIModelInstance(uint32_t sceneID, uint32_t objectID,
                                                           const String& aiModel) const {
    return FindInstance(1, sceneID, objectID, aiModel.GetBuffer(), aiModel.GetLength() + 1);
}

AIModelInstance* MessageManager::FindUserAIModelInstance(uint32_t userID, const String& aiModel) const {
    return FindInstance(kKindUser, userID, 0, aiModel.GetBuffer(), aiModel.GetLength() + 1);
}

void MessageManager::ReaddressUserMessages(uint32_t from, uint32_t to) {
    Readdress(m_immediate, 0, from, to);
    Readdress(m_delayed, kDelayBytes, from, to);
}

void MessageManager::Clear() {
    ++m_rewrites;
    m_immediate.Empty(false);
    m_immediate.SetReadCursorPosition(0);
    m_delayed.Empty(false);
    m_pending.Empty(false);
    m_pendingTooLargeBytes = 0;
    m_pendingLost = false;
}

}  // namespace EngineCore
