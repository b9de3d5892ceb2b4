#include "EngineCore/HighLevel/AI/AIVariable.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstring>
#include <utility>

namespace EngineCore {

namespace {

// Bytes that one stored table element takes at least: its chunk size and its type byte.
constexpr uint32_t kMinElementBytes = 5;

// A table's elements lie within the chunk that holds the table (or within the data at the top level):
// an element never reaches into the records that follow its own, so nested counts cannot make a reader
// go over the same bytes again and again.
uint32_t BytesLeft(const File& file) { return file.GetChunkBytesLeft(); }

// Appends deep copies of from's elements to to, reserving exactly what they need.
void AppendCopies(AIVariableArray& to, const AIVariableArray& from) {
    to.Reserve(from.GetCount());
    for (uint32_t i = 0; i < from.GetCount(); ++i) {
        const uint32_t at = to.AddEmpty(1, true);
        if (at == AIVariableArray::kInvalidIndex) return;
        to[at] = from[i];
    }
}

}  // namespace

AIVariable& AIVariable::operator=(const AIVariable& other) {
    if (&other == this) return *this;
    // Copy first, release after: other may live inside this variable's own table or hashtable.
    AIVariable copy;
    copy.CopyFrom(other);
    TakeValue(copy);
    m_flags = copy.m_flags;
    m_customFlags = copy.m_customFlags;
    return *this;
}

void AIVariable::Swap(AIVariable& other) {
    if (&other == this) return;
    std::swap(m_type, other.m_type);
    std::swap(m_flags, other.m_flags);
    std::swap(m_customFlags, other.m_customFlags);
    m_string.Swap(other.m_string);
    std::swap(m_value, other.m_value);
}

void AIVariable::TakeValue(AIVariable& from) {
    ReleaseValue();
    m_type = from.m_type;
    std::memcpy(static_cast<void*>(&m_value), &from.m_value, sizeof(m_value));
    m_string = from.m_string;
    // The containers now belong to this variable.
    from.m_type = kTypeNil;
    from.m_value.bits = 0;
    from.m_string.Empty();
}

void AIVariable::CopyFrom(const AIVariable& source) {
    SetType(source.m_type);
    m_flags = source.m_flags;
    m_customFlags = source.m_customFlags;
    switch (m_type) {
    case kTypeNumber:
        m_value.number = source.m_value.number;
        break;
    case kTypeString:
        m_string = source.m_string;
        break;
    case kTypeBoolean:
        m_value.boolean = source.m_value.boolean;
        break;
    case kTypeTable:
        if (m_value.table && source.m_value.table) AppendCopies(*m_value.table, *source.m_value.table);
        break;
    case kTypeObject:
        SetObjectValue(source.GetObjectValue());
        break;
    case kTypeHashTable:
        if (m_value.hashTable && source.m_value.hashTable) m_value.hashTable->Copy(*source.m_value.hashTable);
        break;
    case kTypeXML:
        if (m_value.xml && source.m_value.xml) m_value.xml->Copy(source.m_value.xml);
        break;
    default:
        break;
    }
}

void AIVariable::ReleaseValue() {
    switch (m_type) {
    case kTypeString:
        m_string.Empty();
        break;
    case kTypeTable:
        if (m_value.table) {
            ObjectWatch::Gone(m_value.table);
            // Each element releases what it holds as it is destroyed.
            m_value.table->RemoveAll(true);
            Memory::Free(m_value.table, true);
        }
        break;
    case kTypeHashTable:
        if (m_value.hashTable) {
            ObjectWatch::Gone(m_value.hashTable);
            m_value.hashTable->RemoveAll(true);
            Memory::Free(m_value.hashTable, true);
        }
        break;
    case kTypeXML:
        if (m_value.xml) Memory::Free(m_value.xml, true);
        break;
    default:
        break;
    }
    m_value.bits = 0;
    m_type = kTypeNil;
}

void AIVariable::SetType(uint8_t type) {
    if (type == m_type) return;
    ReleaseValue();
    switch (type) {
    case kTypeTable:
        if (!Memory::Alloc(m_value.table, true, __FILE__, __LINE__, 0)) return;
        break;
    case kTypeHashTable:
        if (!Memory::Alloc(m_value.hashTable, true, __FILE__, __LINE__, 0)) return;
        break;
    case kTypeXML:
        if (!Memory::Alloc(m_value.xml, true, __FILE__, __LINE__, 0)) return;
        m_value.xml->AppendChild("xml", nullptr);
        break;
    default:
        break;
    }
    m_type = type;
}

Object* AIVariable::GetObjectValue() const {
    if (m_value.object.objectID == 0) return nullptr;
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    if (!game) return nullptr;
    return game->FindObjectByID(m_value.object.objectID, m_value.object.sceneID);
}

void AIVariable::SetNumberValue(float value) {
    SetType(kTypeNumber);
    m_value.number = value;
}

bool AIVariable::SetStringValue(const String& value) {
    // The text may be this variable's own: copied aside before the kind changes, and nothing changes when
    // it cannot be.
    String text;
    if (!text.TryAssign(value.GetBuffer(), value.GetLength())) return false;
    if (value.GetStoredLength() == 1) text = value;  // "" keeps its stored length of 1
    SetType(kTypeString);
    m_string.Swap(text);
    return true;
}

void AIVariable::SetBooleanValue(bool value) {
    SetType(kTypeBoolean);
    m_value.boolean = value ? 1 : 0;
}

bool AIVariable::SetTableValue(const AIVariableArray* source) {
    // Built aside first: source may be this variable's own table or lie inside it. A copy that the heap left
    // short is no copy: the value stays as it was.
    const Memory::RefusalWatch watch;
    AIVariable copy;
    copy.SetType(kTypeTable);
    if (source && copy.m_value.table) AppendCopies(*copy.m_value.table, *source);
    if (watch.Refused()) return false;
    if (m_type == kTypeTable && m_value.table && copy.m_value.table) {
        // A table keeps its array, so the handles that name it still do; the copy takes the old elements
        // away with it.
        m_value.table->Swap(*copy.m_value.table);
        return true;
    }
    TakeValue(copy);
    return true;
}

void AIVariable::SetObjectValue(const Object* object) {
    if (!object) {
        SetObjectIDs(0, 0);
        return;
    }
    const Scene* scene = object->GetScene();
    SetObjectIDs(scene ? scene->GetID() : 0, object->GetID());
}

void AIVariable::SetObjectIDs(uint32_t sceneID, uint32_t objectID) {
    SetType(kTypeObject);
    m_value.object.sceneID = sceneID;
    m_value.object.objectID = objectID;
}

bool AIVariable::Save(File& file) const {
    file << static_cast<unsigned char>(m_type);
    switch (m_type) {
    case kTypeNumber:
        file << m_value.number;
        break;
    case kTypeString:
        file << m_string;
        break;
    case kTypeBoolean:
        file << static_cast<unsigned char>(m_value.boolean ? 1 : 0);
        break;
    case kTypeTable: {
        const uint32_t count = m_value.table ? m_value.table->GetCount() : 0;
        file << count;
        for (uint32_t i = 0; i < count; ++i) {
            if (!file.BeginWriteChunk()) continue;
            (*m_value.table)[i].Save(file);
            file.EndWriteChunk();
        }
        break;
    }
    case kTypeXML: {
        String text;
        if (m_value.xml) m_value.xml->ToString(text);
        file << text;
        break;
    }
    default:
        // Nil, object and hashtable values store their type byte only.
        break;
    }
    return true;
}

// A variable that already has the stored kind keeps its value while the record is read into it: a
// string is replaced, table elements are appended, an XML document is replaced only by a non-empty text.
bool AIVariable::Load(File& file) {
    const Memory::RefusalWatch watch;
    Load(file, 0);
    return !watch.Refused();
}

bool AIVariable::Load(File& file, uint32_t depth) {
    unsigned char type = 0;
    file >> type;
    SetType(type);
    switch (type) {
    case kTypeNumber: {
        float value = 0.0f;
        file >> value;
        SetNumberValue(value);
        break;
    }
    case kTypeString: {
        String value;
        file >> value;
        SetStringValue(value);
        break;
    }
    case kTypeBoolean: {
        unsigned char value = 0;
        file >> value;
        SetBooleanValue(value != 0);
        break;
    }
    case kTypeTable: {
        uint32_t count = 0;
        file >> count;
        if (!m_value.table) break;
        if (depth >= kMaxLoadDepth) {
            Log::Error(5, "AIVariable tables nested too deeply: elements skipped");
            break;
        }
        // A count larger than the data could hold is not believed: reserve what the data allows and stop
        // when it runs out.
        const uint32_t possible = BytesLeft(file) / kMinElementBytes;
        m_value.table->Reserve(count < possible ? count : possible);
        for (uint32_t i = 0; i < count && BytesLeft(file) >= kMinElementBytes; ++i) {
            if (!file.BeginReadChunk()) continue;
            const uint32_t at = m_value.table->AddEmpty(1, true);
            if (at != AIVariableArray::kInvalidIndex) (*m_value.table)[at].Load(file, depth + 1);
            file.EndReadChunk();
        }
        break;
    }
    case kTypeXML: {
        String text;
        file >> text;
        if (!text.IsEmpty() && m_value.xml) m_value.xml->CreateFromString(text.GetBuffer());
        break;
    }
    default:
        break;
    }
    return true;
}

}  // namespace EngineCore
