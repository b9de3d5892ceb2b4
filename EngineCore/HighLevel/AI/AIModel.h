#pragma once
// An AI model, the resource of kind 8 ("AIModels/", "aim"): the shared definition of a behaviour. It
// declares four named sets, the variables with their defaults, the user functions, the states and the
// event handlers, and names an initial state. The code of each function, state callback and handler is a
// Script resource found by a fixed naming scheme ("%s_Handler_%s", ...) and held by reference.
// Models run nothing themselves: controllers hold instances of them and a Lua host registers them.
//
// The four tables keep their names in the keyed-table order (by length, then bytes), so iteration and
// saving run in that order. Made by the resource factory through Create; shared by reference.

#include "EngineCore/HighLevel/AI/AIFunction.h"
#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIState.h"
#include "EngineCore/HighLevel/AI/AIVariableTemplate.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class File;

class AIModel : public Resource {
public:
    /// The version the writer writes.
    static constexpr uint8_t kFileVersion = 8;
    /// Number of reserved handler names (the engine's built-in events).
    static constexpr uint32_t kReservedHandlerCount = 24;

    using VariableTable = StringHashTable<AIVariableTemplate, MemoryTag::AI>;
    using FunctionTable = StringHashTable<AIFunction, MemoryTag::AI>;
    using StateTable = StringHashTable<AIState, MemoryTag::AI>;
    using HandlerTable = StringHashTable<AIHandler, MemoryTag::AI>;

    /// The factory's create operation: a new empty model, or null with the warning
    /// "Not enougth memory to allocate AIModel".
    static bool Create(Resource*& out);

    /// Empty tables, no initial state, file word 0; savable.
    AIModel();
    /// Releases every script and frees the tables.
    ~AIModel() override;

    /// True when the model's own modified flag is set or one of its scripts is modified.
    bool IsModified() const override;
    /// Appends a script reference (kind 5) for each script of the model, states first (onEnter, onLoop,
    /// onLeave), then functions, then handlers, unless already listed; only modified scripts when
    /// onlyModified. Nothing for a filter other than scripts or every kind. True when it appended one.
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;
    /// Reads the model file (versions 0 to 8; newer ones with a warning, as version 8).
    bool Load() override;
    /// Saves the modified scripts, then writes the model file as version 8.
    [[nodiscard]] bool Save() override;
    /// Copies the model's file and scripts under newName; false when the file cannot be copied.
    bool CopyAs(const String& newName) override;

    /// Reads the content that follows the common header of a file of that version. False when the data
    /// ran short (a damaged or truncated file); what was read stays.
    bool Read(File& file, uint8_t version);
    /// Writes the content that follows the common header, in the current layout.
    void Write(File& file) const;

    /// Empty one table (releasing its scripts) and set the modified flag.
    void RemoveAllFunctions();
    void RemoveAllStates();
    void RemoveAllHandlers();
    /// Recomputes the short name and the path from the resource name.
    void SplitResourceName();

    /// False when name is exactly one of the 24 reserved handler names; true otherwise ("" included).
    static bool IsCustomHandlerName(const String& name);
    /// Reserved handler name index (0 to 23), in the engine's order; null beyond.
    static const char* GetReservedHandlerName(uint32_t index);

    /// The model's Lua name: the resource name after its last "/".
    const String& GetShortName() const { return m_shortName; }
    /// The Lua tables enclosing the model: empty, or the part of the resource name before its last "/".
    const Array<String>& GetPath() const { return m_path; }
    uint32_t GetFileWord() const { return m_fileWord; }
    void SetFileWord(uint32_t word) { m_fileWord = word; }
    /// The state an instance enters after its initialisation; empty for none.
    const String& GetInitialState() const { return m_initialState; }
    void SetInitialState(const String& name) { m_initialState = name; }

    VariableTable& GetVariables() { return m_variables; }
    const VariableTable& GetVariables() const { return m_variables; }
    FunctionTable& GetFunctions() { return m_functions; }
    const FunctionTable& GetFunctions() const { return m_functions; }
    StateTable& GetStates() { return m_states; }
    const StateTable& GetStates() const { return m_states; }
    HandlerTable& GetHandlers() { return m_handlers; }
    const HandlerTable& GetHandlers() const { return m_handlers; }
    /// Declares variable name with a copy of defaultValue (flags cleared); false when the name exists.
    bool AddVariable(const String& name, const AIVariable& defaultValue);
    /// Declares handler name with flags and no script; false when the name exists.
    bool AddHandler(const String& name, uint8_t flags);
    /// The index of variable name in the variable table (the slot of its live value in every instance).
    bool FindVariable(const String& name, uint32_t& index) const { return m_variables.SearchIndex(name, index); }
    /// The handler of that name, or null.
    const AIHandler* FindHandler(const char* name) const;
    const AIHandler* FindHandler(const String& name) const { return m_handlers.Get(name); }
    /// Whether the model has handler name without the custom flag: the engine's own events go only there.
    bool HasEngineHandler(const char* name) const;
    bool HasEngineHandler(const String& name) const {
        // The same model mostly answers for the same event, frame after frame.
        const uint32_t index = m_handlerHint;
        if (index < m_handlers.GetCount()) {
            const String& key = m_handlers.GetKeyAt(index);
            if (key.GetStoredLength() == name.GetStoredLength() &&
                SameBytes(key.GetBuffer(), name.GetBuffer(), name.GetLength()))
                return !m_handlers.GetAt(index).IsCustom();
        }
        return FindEngineHandler(name);
    }

private:
    // What the record readers of one file share.
    struct ReadContext {
        uint8_t version;
        bool base;  // old layouts: the base group (else the meta group)
    };
    // HasEngineHandler through the table; the handler found is tried first next time.
    bool FindEngineHandler(const String& name) const;
    // Reads the rest of one record whose name was read.
    using RecordReader = void (AIModel::*)(File& file, const String& name, void* context);

    // A section: its count, bounded by what the file still holds, then each record in its chunk. False
    // (logged) when the file cannot hold the count or ran short.
    bool ReadRecords(File& file, const RecordReader& read, void* context);
    void ReadVariable(File& file, const String& name, void* context);
    void ReadFunction(File& file, const String& name, void* context);
    void ReadState(File& file, const String& name, void* context);
    void ReadHandler(File& file, const String& name, void* context);
    void ReadOldVariable(File& file, const String& name, void* context);
    void ReadOldFunction(File& file, const String& name, void* context);
    void ReadOldState(File& file, const String& name, void* context);
    void ReadOldHandler(File& file, const String& name, void* context);
    // Reads the initial state name after the state records; a name that is not a state is emptied.
    void ReadInitialState(File& file);
    // The script named form % (model name, element), fetched from the factory; the caller takes over the
    // reference. Old layouts in edition mode copy it to the current form's name first.
    Script* FetchScript(const char* form, const String& element) const;
    Script* FetchOldScript(const char* oldForm, const char* currentForm, const String& element) const;
    void WriteVariables(File& file) const;
    void WriteFunctions(File& file) const;
    void WriteStates(File& file) const;
    void WriteHandlers(File& file) const;

    uint32_t m_fileWord = 0;
    String m_shortName;
    Array<String> m_path;
    VariableTable m_variables;
    FunctionTable m_functions;
    StateTable m_states;
    HandlerTable m_handlers;
    // Where HasEngineHandler found a handler last: tried first, taken only when its key still reads the name.
    mutable uint32_t m_handlerHint = 0;
    String m_initialState;
    uint32_t m_spareWord = 0;
};

}  // namespace EngineCore
