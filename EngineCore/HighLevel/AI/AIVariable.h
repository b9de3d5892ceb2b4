#pragma once
// A typed script value living outside Lua: AI model variables and their defaults, the variables of AI
// model instances, handler arguments, message arguments, player environments. The kinds are 0 nil,
// 1 number, 2 string, 3 boolean, 4 table (an owned array of values), 5 object (scene id and object id,
// never a pointer, so a value may outlive its object), 6 hashtable (an owned name -> value table) and
// 7 XML document (owned).
//
// A variable owns what its value holds, to any depth; assignment makes a deep copy (an object reference
// is re-resolved through the current game instead of copied), destruction releases everything. The
// containers are created only by SetType and released only by SetType. Values move bitwise inside the
// engine's arrays. Everything runs on the main thread.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BitField.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class AIVariable;
class File;
class Object;
class XMLDoc;
template <typename V, uint8_t Tag> class StringHashTable;

using AIVariableArray = Array<AIVariable, 0>;
using AIVariableHashTable = StringHashTable<AIVariable, 0>;

class AIVariable {
public:
    enum Type : uint8_t {
        kTypeNil = 0,
        kTypeNumber = 1,
        kTypeString = 2,
        kTypeBoolean = 3,
        kTypeTable = 4,
        kTypeObject = 5,
        kTypeHashTable = 6,
        kTypeXML = 7,
    };

    /// Deepest nesting of tables that Load reads; deeper elements are skipped.
    static constexpr uint32_t kMaxLoadDepth = 32;

    /// Nil, flags and custom flags zero.
    AIVariable() = default;
    /// Releases whatever the value owns.
    ~AIVariable() { SetType(kTypeNil); }
    /// Starts nil, then assigns other.
    AIVariable(const AIVariable& other) { *this = other; }
    /// Deep copy of other's kind, flags, custom flags and value; an object reference is re-resolved.
    /// Safe when other is this variable or lies inside it.
    AIVariable& operator=(const AIVariable& other);

    uint8_t GetType() const { return m_type; }
    /// Changes the kind: nothing when it is the current one; otherwise the old value is released and the
    /// new kind starts empty (a table, hashtable or XML document gets a new empty container; when that
    /// container cannot be allocated the variable stays nil).
    void SetType(uint8_t type);

    BitField8 GetFlags() const { return m_flags; }
    void SetFlags(BitField8 flags) { m_flags = flags; }
    BitField16 GetCustomFlags() const { return m_customFlags; }
    /// Stores the sixteen custom-flag bits; kind and value stay.
    void SetCustomFlags(BitField16 flags) { m_customFlags = flags; }

    // Getters read the value as the asked kind; callers test GetType first.
    float GetNumberValue() const { return m_value.number; }
    const String& GetStringValue() const { return m_string; }
    bool GetBooleanValue() const { return m_value.boolean != 0; }
    /// The owned array of a table (null for another kind).
    AIVariableArray* GetTableValue() const { return m_type == kTypeTable ? m_value.table : nullptr; }
    /// The owned table of a hashtable (null for another kind).
    AIVariableHashTable* GetHashTableValue() const { return m_type == kTypeHashTable ? m_value.hashTable : nullptr; }
    /// The owned document of an XML value (null for another kind).
    XMLDoc* GetXMLValue() const { return m_type == kTypeXML ? m_value.xml : nullptr; }
    uint32_t GetObjectSceneID() const { return m_value.object.sceneID; }
    uint32_t GetObjectID() const { return m_value.object.objectID; }
    /// The object the value names in the current game, or null (object id 0, no current game, object
    /// gone, or its scene not loaded).
    Object* GetObjectValue() const;

    void SetNumberValue(float value);
    /// Becomes a string holding a copy of value; false, with the variable as it was, when the copy cannot be had.
    bool SetStringValue(const String& value);
    void SetBooleanValue(bool value);
    /// Becomes a table holding copies of source's elements (an empty table for a null source); a variable
    /// that is a table already keeps its array (source may be that very array). False, the value as it was,
    /// when the heap refused a block of the copy.
    bool SetTableValue(const AIVariableArray* source);
    /// Becomes an object reference: the id of object's scene (0 when none) and its id; null gives 0, 0.
    void SetObjectValue(const Object* object);
    /// Becomes an object reference to (scene id, object id) as given.
    void SetObjectIDs(uint32_t sceneID, uint32_t objectID);

    /// Exchanges kind, value and flags with other: nothing is copied, so nothing can fail.
    void Swap(AIVariable& other);

    /// Writes the file record (kinds 5 and 6 write only their type byte). Returns true.
    bool Save(File& file) const;
    /// Reads a file record into this variable (see the source for what a matching kind keeps). Damaged or
    /// truncated records leave a partial value and never read outside the file. False when the heap refused
    /// a block on the way (a text, an element or a document cut short): the value is then no reading of the
    /// record, and a caller that must not keep a part builds aside.
    bool Load(File& file);

private:
    bool Load(File& file, uint32_t depth);
    // Releases the value; leaves the variable nil with its flags.
    void ReleaseValue();
    // Deep copy of source into this nil variable.
    void CopyFrom(const AIVariable& source);
    // Releases this value and takes over from's kind and value, leaving from nil.
    void TakeValue(AIVariable& from);

    uint8_t m_type = kTypeNil;
    BitField8 m_flags;
    BitField16 m_customFlags;
    String m_string;
    union Value {
        float number;
        uint8_t boolean;
        AIVariableArray* table;
        struct {
            uint32_t sceneID;
            uint32_t objectID;
        } object;
        AIVariableHashTable* hashTable;
        XMLDoc* xml;
        uint64_t bits;
    } m_value = {};
};

}  // namespace EngineCore
