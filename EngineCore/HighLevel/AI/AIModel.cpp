/*
 * Loads, saves and copies an AI model: its variables with default values, functions, states and
 * event handlers. Load opens the file, Read chooses the layout by version, and ReadRecords hands
 * each record to a reader that adds one table entry. Script contents are not part of the model
 * file; readers fetch each script as a resource whose name is built from the model and element
 * names, so those name forms must stay in step with the files. Save writes modified scripts first,
 * then the tables in the order Read expects. The modified flag covers the model's own data, while
 * IsModified also asks the scripts.
 */
#include "EngineCore/HighLevel/AI/AIModel.h"

#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace EngineCore {

namespace {

constexpr int kLoadSave = 3;

// A name's position is the index GetReservedHandlerName takes. The list also decides the flags of
// handlers from files of versions 0 to 2, so a name added or removed here changes how those load.
// Too many names do not compile; too few would leave null pointers at the end, which
// IsCustomHandlerName would compare with.
const char* const kReservedHandlerNames[AIModel::kReservedHandlerCount] = {
    "onInit",           "onEnterFrame",         "onMouseMove",          "onMouseWheel",
    "onMouseButtonDown", "onMouseButtonUp",     "onKeyboardKeyDown",    "onKeyboardKeyUp",
    "onJoypadStickMove", "onJoypadButtonDown",  "onJoypadButtonUp",     "onJoypadMove",
    "onJoypadIRMove",   "onSensorCollision",    "onActivate",           "onDeactivate",
    "onUserEnterSession", "onUserLeaveSession", "onUserEnterScene",     "onUserLeaveScene",
    "onTouchSequenceBegin", "onTouchSequenceChange", "onTouchSequenceEnd", "onApplicationWillQuit",
};

// The smallest record a section can hold: its chunk size.
constexpr uint32_t kMinRecordSize = 4;

// Can be null; the methods that use it test for that first.
ResourceFactory* Factory() { return Kernel::GetInstance()->GetResourceFactory(); }

// Hands a script the factory gave out to an entry: the entry takes its own reference.
void Store(AIScriptReference& entry, Script* fetched) {
    // The entry takes its reference before the fetched one is released; the other way round the
    // script could be destroyed in between. A null script leaves the entry empty.
    entry.Set(fetched);
    if (fetched) fetched->Release();
}

// A cursor past the end counts as nothing left. Plain subtraction would wrap: size 10 and cursor
// 12 would give 4294967294.
uint32_t BytesLeft(File& file) {
    const uint32_t size = file.GetBuffer().GetDataSize();
    return file.GetCursor() < size ? size - file.GetCursor() : 0;
}

// A type read from a file as the one-byte tag of a variable; values beyond a byte stay unknown kinds.
uint8_t VariableTag(uint32_t type) { return type > 0xFF ? 0xFF : static_cast<uint8_t>(type); }

// The default values of types 1 to 3, stored alike in every layout.
void ReadSimpleDefault(File& file, uint32_t type, AIVariable& value) {
    // Other types consume nothing here. ReadVariable goes on to read tables, hash tables and XML
    // itself; ReadOldVariable leaves them with their type alone.
    switch (type) {
    case AIVariable::kTypeNumber: {
        float number = 0.0f;
        file >> number;
        value.SetNumberValue(number);
        break;
    }
    case AIVariable::kTypeString: {
        String text;
        file >> text;
        value.SetStringValue(text);
        break;
    }
    case AIVariable::kTypeBoolean: {
        unsigned char byte = 0;
        file >> byte;
        value.SetBooleanValue(byte != 0);
        break;
    }
    default:
        break;
    }
}

}  // namespace

bool AIModel::Create(Resource*& out) {
    out = new AIModel();
    if (!out) Log::Warning(0, "Not enougth memory to allocate AIModel");
    return out != nullptr;
}

AIModel::AIModel() : Resource(kAIModel) { SetFlags(kSavable); }

AIModel::~AIModel() = default;

const char* AIModel::GetReservedHandlerName(uint32_t index) {
    return index < kReservedHandlerCount ? kReservedHandlerNames[index] : nullptr;
}

bool AIModel::IsCustomHandlerName(const String& name) {
    for (const char* reserved : kReservedHandlerNames)
        if (name == reserved) return false;
    return true;
}

const AIHandler* AIModel::FindHandler(const char* name) const {
    if (!name) return nullptr;
    return m_handlers.Get(ConstString(name));
}

bool AIModel::AddVariable(const String& name, const AIVariable& defaultValue) {
    if (!m_variables.AddEmpty(name)) return false;
    AIVariable& value = m_variables.Get(name)->defaultValue;
    value = defaultValue;
    // Whatever flags the passed value carries, the stored default starts with both sets cleared.
    value.SetFlags(BitField8());
    value.SetCustomFlags(BitField16());
    return true;
}

bool AIModel::AddHandler(const String& name, uint8_t flags) {
    if (!m_handlers.AddEmpty(name)) return false;
    m_handlers.Get(name)->flags = flags;
    return true;
}

bool AIModel::HasEngineHandler(const char* name) const { return name && HasEngineHandler(ConstString(name)); }

// Leaves the position found in m_handlerHint, even when the handler is custom and the answer is
// false. An unknown name leaves the hint as it was.
bool AIModel::FindEngineHandler(const String& name) const {
    uint32_t index = 0;
    if (!m_handlers.SearchIndex(name, index)) return false;
    m_handlerHint = index;
    return !m_handlers.GetAt(index).IsCustom();
}

void AIModel::SplitResourceName() {
    m_path.RemoveAll(true);
    String folder, file;
    if (GetName().SplitPath(folder, file, true)) {
        m_path.Add(folder);
        m_shortName = file;
    } else {
        m_shortName = GetName();
    }
}

void AIModel::RemoveAllFunctions() {
    m_functions.RemoveAll(true);
    // Read empties tables through these methods too, so loading can set the flag; Load clears it
    // once the reading is over.
    SetFlags(kModified);
}

void AIModel::RemoveAllStates() {
    m_states.RemoveAll(true);
    SetFlags(kModified);
}

void AIModel::RemoveAllHandlers() {
    m_handlers.RemoveAll(true);
    SetFlags(kModified);
}

bool AIModel::IsModified() const {
    if (GetFlags() & kModified) return true;
    // The list is a throwaway: being empty at the start, it makes the search return true as soon
    // as one script is modified.
    Array<ResourceRef, 0> references;
    return SearchReferencedResources(kAnyType, references, true, false);
}

bool AIModel::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                        bool) const {
    if (filter != kAnyType && filter != kScript) return false;
    bool appended = false;
    // Entries without a script are passed over. Only a reference that was not yet in the list
    // counts as appended, so a list that already names all the scripts gives false.
    auto visit = [&](const Script* script) {
        if (!script || (onlyModified && !script->IsModified())) return;
        if (references.AddIfNotPresent(ResourceRef(kScript, script->GetName()))) appended = true;
    };
    for (uint32_t i = 0; i < m_states.GetCount(); ++i) {
        visit(m_states.GetAt(i).GetOnEnterScript());
        visit(m_states.GetAt(i).GetOnLoopScript());
        visit(m_states.GetAt(i).GetOnLeaveScript());
    }
    for (uint32_t i = 0; i < m_functions.GetCount(); ++i) visit(m_functions.GetAt(i).GetScript());
    for (uint32_t i = 0; i < m_handlers.GetCount(); ++i) visit(m_handlers.GetAt(i).GetScript());
    return appended;
}

// ---- scripts ----

Script* AIModel::FetchScript(const char* form, const String& element) const {
    // The form takes the model name, then the element: for model Door and function Open,
    // "%s_Function_%s" gives Door_Function_Open. The caller owns the reference on the script
    // returned and passes it to Store, which releases it. A resource of another type is released
    // here and counts as missing.
    ResourceFactory* factory = Factory();
    if (!factory) return nullptr;
    String name;
    name.Format(form, GetName().GetBuffer(), element.GetBuffer());
    Resource* resource = factory->GetResource(kScript, name);
    if (resource && resource->GetType() != kScript) {
        resource->Release();
        return nullptr;
    }
    return static_cast<Script*>(resource);
}

Script* AIModel::FetchOldScript(const char* oldForm, const char* currentForm, const String& element) const {
    ResourceFactory* factory = Factory();
    // Outside edition mode the script is used under its old name and nothing is copied.
    if (!factory || Kernel::GetInstance()->GetMode() != 0) return FetchScript(oldForm, element);
    // Edition mode moves the script to the name of the current layout.
    String oldName, newName;
    // For example Door_BaseFunction_Open is copied to Door_Function_Open. Load then rewrites the
    // model file in the current layout, whose readers look for the second name.
    oldName.Format(oldForm, GetName().GetBuffer(), element.GetBuffer());
    newName.Format(currentForm, GetName().GetBuffer(), element.GetBuffer());
    Resource* copy = factory->CopyResource(kScript, oldName, newName);
    if (copy && copy->GetType() != kScript) {
        copy->Release();
        return nullptr;
    }
    return static_cast<Script*>(copy);
}

// ---- reading ----

bool AIModel::ReadRecords(File& file, const RecordReader& read, void* context) {
    uint32_t count = 0;
    file >> count;
    if (file.HasFailed()) return false;
    // Checked before the loop so that a damaged count cannot drive it: with 100 bytes left, 25
    // records pass and 26 are refused. Dividing the bytes rather than multiplying the count avoids
    // overflow.
    if (count > BytesLeft(file) / kMinRecordSize) {
        Log::ErrorF(kLoadSave, "AIModel '%s': a section counts %u records, more than the file holds",
                    GetName().GetBuffer(), count);
        return false;
    }
    // Each record is a chunk: its end is where the next one starts, whatever the reader took.
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        file.BeginReadChunk();
        String name;
        // Every record starts with its name, so the readers are called with the cursor just behind
        // it.
        file >> name;
        (this->*read)(file, name, context);
        file.EndReadChunk();
    }
    return !file.HasFailed();
}

bool AIModel::Read(File& file, uint8_t version) {
    if (version >= 4) file >> m_fileWord;
    ReadContext context = {version, true};
    bool complete;
    if (version >= 5) {
        // The variable table is not emptied, so a variable already held keeps its entry. From here
        // on, complete guards each step: after a failed section the cursor is no longer at a known
        // place, and the tables of the later sections are left alone.
        complete = ReadRecords(file, &AIModel::ReadVariable, &context);
        if (complete && !m_functions.IsEmpty()) RemoveAllFunctions();
        complete = complete && ReadRecords(file, &AIModel::ReadFunction, &context);
        if (complete && !m_states.IsEmpty()) RemoveAllStates();
        complete = complete && ReadRecords(file, &AIModel::ReadState, &context);
        // Must follow the states, because the name is checked against the table they fill.
        if (complete) ReadInitialState(file);
        if (complete && !m_handlers.IsEmpty()) RemoveAllHandlers();
        complete = complete && ReadRecords(file, &AIModel::ReadHandler, &context);
    } else {
        // Two groups, base then meta, each with its own script names; no table is emptied first.
        complete = ReadRecords(file, &AIModel::ReadOldVariable, &context) &&
                   ReadRecords(file, &AIModel::ReadOldFunction, &context) &&
                   ReadRecords(file, &AIModel::ReadOldState, &context);
        if (complete) ReadInitialState(file);
        // From here the readers take the meta script names, and ReadOldFunction no longer expects
        // its extra byte. States come only in the base group, handlers only in the meta group. A
        // function or variable named in both groups keeps its base entry, as that one was added
        // first.
        context.base = false;
        complete = complete && ReadRecords(file, &AIModel::ReadOldVariable, &context) &&
                   ReadRecords(file, &AIModel::ReadOldFunction, &context) &&
                   ReadRecords(file, &AIModel::ReadOldHandler, &context);
    }
    return complete && !file.HasFailed();
}

void AIModel::ReadInitialState(File& file) {
    file >> m_initialState;
    // A name that no state carries is dropped, so after this call the initial state is either
    // empty or one the table holds.
    if (!m_initialState.IsEmpty() && !m_states.Contains(m_initialState)) m_initialState.Empty();
}

void AIModel::ReadVariable(File& file, const String& name, void* context) {
    const uint8_t version = static_cast<ReadContext*>(context)->version;
    // The first record of a name wins.
    if (!m_variables.AddEmpty(name)) return;
    AIVariableTemplate& entry = *m_variables.Get(name);
    uint32_t type = 0;
    file >> type >> entry.editorText1;
    AIVariable& value = entry.defaultValue;
    // The tag must not be a plain cast: type 257 would turn into 1, a number, while VariableTag
    // makes it 255. The reads below test the full type, so they take no value for it.
    value.SetType(VariableTag(type));
    ReadSimpleDefault(file, type, value);
    // Version 5 files give a table's type without elements, and the default then stays an empty
    // table.
    if (type == AIVariable::kTypeTable && version >= 6) {
        uint32_t elements = 0;
        file >> elements;
        AIVariableArray* table = value.GetTableValue();
        for (uint32_t e = 0; e < elements && table && !file.HasFailed(); ++e) {
            file.BeginReadChunk();
            const uint32_t slot = table->AddEmpty(1, true);
            // When no slot could be added the element is skipped, and closing its chunk still
            // leads to the next one.
            if (slot != AIVariableArray::kInvalidIndex) table->GetAt(slot).Load(file);
            file.EndReadChunk();
        }
    } else if (type == AIVariable::kTypeHashTable) {
        uint32_t ignored = 0;
        // The count is read only to move past it; WriteVariables stores 0 there.
        file >> ignored;
    } else if (type == AIVariable::kTypeXML && version >= 8) {
        String text;
        file >> text;
        if (!text.IsEmpty() && value.GetXMLValue()) value.GetXMLValue()->CreateFromString(text.GetBuffer());
    }
    // These fields lie directly behind the value, so each branch above has to consume exactly what
    // WriteVariables wrote for its type, or they would be read from the wrong bytes.
    if (version >= 7) file >> entry.editorByte1 >> entry.editorByte2 >> entry.editorText2;
}

void AIModel::ReadOldVariable(File& file, const String& name, void*) {
    if (!m_variables.AddEmpty(name)) return;
    AIVariableTemplate& entry = *m_variables.Get(name);
    uint32_t type = 0;
    unsigned char ignored = 0;
    // The byte is dropped but has to be read, since the default value follows it.
    file >> type >> entry.editorText1 >> ignored;
    entry.defaultValue.SetType(VariableTag(type));
    ReadSimpleDefault(file, type, entry.defaultValue);
}

void AIModel::ReadFunction(File&, const String& name, void*) {
    // The record is the name alone. If the script cannot be fetched the function stays in the
    // table without one; for a repeated name nothing is fetched.
    if (m_functions.AddEmpty(name)) Store(m_functions.Get(name)->reference, FetchScript("%s_Function_%s", name));
}

void AIModel::ReadOldFunction(File& file, const String& name, void* context) {
    const ReadContext& read = *static_cast<ReadContext*>(context);
    String ignoredText;
    unsigned char ignoredByte = 0;
    // Base records carry a byte, and versions 0 and 1 a text; neither is kept.
    if (read.base) file >> ignoredByte;
    if (read.version <= 1) file >> ignoredText;
    if (!m_functions.AddEmpty(name)) return;
    Store(m_functions.Get(name)->reference,
          FetchOldScript(read.base ? "%s_BaseFunction_%s" : "%s_MetaFunction_%s", "%s_Function_%s", name));
}

void AIModel::ReadState(File&, const String& name, void*) {
    if (!m_states.AddEmpty(name)) return;
    AIState& state = *m_states.Get(name);
    // State Idle of model Door looks for Door_State_Idle_onEnter, Door_State_Idle_onLoop and
    // Door_State_Idle_onLeave. Each may be missing on its own and then leaves its entry empty.
    Store(state.onEnter, FetchScript("%s_State_%s_onEnter", name));
    Store(state.onLoop, FetchScript("%s_State_%s_onLoop", name));
    Store(state.onLeave, FetchScript("%s_State_%s_onLeave", name));
}

void AIModel::ReadOldState(File& file, const String& name, void* context) {
    String ignored;
    // Versions 0 and 1 store four texts per state, which are read and dropped.
    if (static_cast<ReadContext*>(context)->version <= 1) file >> ignored >> ignored >> ignored >> ignored;
    if (!m_states.AddEmpty(name)) return;
    AIState& state = *m_states.Get(name);
    Store(state.onEnter, FetchOldScript("%s_BaseState_%s_onEnter", "%s_State_%s_onEnter", name));
    Store(state.onLoop, FetchOldScript("%s_BaseState_%s_onLoop", "%s_State_%s_onLoop", name));
    Store(state.onLeave, FetchOldScript("%s_BaseState_%s_onLeave", "%s_State_%s_onLeave", name));
}

void AIModel::ReadHandler(File& file, const String& name, void*) {
    unsigned char flags = 0;
    file >> flags;
    if (!m_handlers.AddEmpty(name)) return;
    AIHandler& handler = *m_handlers.Get(name);
    handler.flags = flags;
    Store(handler.reference, FetchScript("%s_Handler_%s", name));
}

void AIModel::ReadOldHandler(File& file, const String& name, void* context) {
    const uint8_t version = static_cast<ReadContext*>(context)->version;
    String ignored;
    // Versions 0 and 1 put a text behind the name, version 2 has nothing there, and version 3 on
    // has the flag byte. In a version 2 file onEnterFrame gets flags 0 and onDoor gets 0x02, so
    // the engine's events reach only the first.
    if (version <= 1) file >> ignored;
    unsigned char flags = 0;
    // Versions 0 to 2 store no flags: a handler of an engine event is one the engine may call.
    if (version >= 3) file >> flags;
    else flags = IsCustomHandlerName(name) ? AIHandler::kFlagCustom : 0;
    if (!m_handlers.AddEmpty(name)) return;
    AIHandler& handler = *m_handlers.Get(name);
    handler.flags = flags;
    Store(handler.reference, FetchOldScript("%s_MetaHandler_%s", "%s_Handler_%s", name));
}

bool AIModel::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kFileVersion)) return false;
    // A model that the heap left short (a variable, a script, an XML value missing) is no load of its file.
    const Memory::RefusalWatch watch;
    const bool complete = Read(file, version);
    SplitResourceName();
    // Emptying tables while reading sets the flag, though the model now matches its file. It is
    // cleared before the checks below, so a failed load leaves it clear as well.
    ClearFlags(kModified);
    file.Close();
    // Asked before complete, so that when both went wrong the log names the memory and not a
    // damaged file.
    if (watch.Refused()) {
        Log::ErrorF(kLoadSave, "AIModel file '%s' is not loaded: not enough memory", GetName().GetBuffer());
        return false;
    }
    if (!complete) {
        Log::ErrorF(kLoadSave, "AIModel file '%s' is damaged or truncated", GetName().GetBuffer());
        return false;
    }
    // Edition mode writes an old file back in the current layout. The model is loaded either way: a file
    // that cannot be rewritten (its failure is logged) stays modified and is read the same way next time.
    if (version <= 4 && Kernel::GetInstance()->GetMode() == 0) {
        // Save clears the flag only after the file has closed well; setting it first is what keeps
        // the model marked when Save gives up early.
        SetFlags(kModified);
        (void)Save();
    }
    return true;
}

// ---- writing ----

void AIModel::Write(File& file) const {
    // The order of the sections, with the initial state right after the states, is the one Read
    // expects from version 5 on. A change here needs a new file version and a matching branch
    // there.
    file << m_fileWord;
    WriteVariables(file);
    WriteFunctions(file);
    WriteStates(file);
    WriteHandlers(file);
}

void AIModel::WriteVariables(File& file) const {
    file << m_variables.GetCount();
    for (uint32_t i = 0; i < m_variables.GetCount(); ++i) {
        const AIVariableTemplate& entry = m_variables.GetAt(i);
        const AIVariable& value = entry.defaultValue;
        file.BeginWriteChunk();
        // The type is written as 32 bits because ReadVariable reads it into a uint32_t.
        file << m_variables.GetKeyAt(i) << static_cast<uint32_t>(value.GetType()) << entry.editorText1;
        switch (value.GetType()) {
        case AIVariable::kTypeNumber: file << value.GetNumberValue(); break;
        case AIVariable::kTypeString: file << value.GetStringValue(); break;
        case AIVariable::kTypeBoolean: file << static_cast<unsigned char>(value.GetBooleanValue() ? 1 : 0); break;
        case AIVariable::kTypeTable: {
            const AIVariableArray* table = value.GetTableValue();
            // A missing table is written as zero elements, which reads back as an empty one.
            const uint32_t elements = table ? table->GetCount() : 0;
            file << elements;
            for (uint32_t e = 0; e < elements; ++e) {
                file.BeginWriteChunk();
                table->GetAt(e).Save(file);
                file.EndWriteChunk();
            }
            break;
        }
        // Entries of a hash table are not stored; the zero fills the count field ReadVariable
        // reads past.
        case AIVariable::kTypeHashTable: file << static_cast<uint32_t>(0); break;
        case AIVariable::kTypeXML: {
            String text;
            // Without an XML value the text stays empty, and ReadVariable then skips the parsing.
            if (value.GetXMLValue()) value.GetXMLValue()->ToString(text);
            file << text;
            break;
        }
        default: break;
        }
        file << entry.editorByte1 << entry.editorByte2 << entry.editorText2;
        file.EndWriteChunk();
    }
}

void AIModel::WriteFunctions(File& file) const {
    file << m_functions.GetCount();
    for (uint32_t i = 0; i < m_functions.GetCount(); ++i) {
        file.BeginWriteChunk();
        // Only the name is stored, as ReadFunction derives the script's name from it. States are
        // written the same way.
        file << m_functions.GetKeyAt(i);
        file.EndWriteChunk();
    }
}

void AIModel::WriteStates(File& file) const {
    file << m_states.GetCount();
    for (uint32_t i = 0; i < m_states.GetCount(); ++i) {
        file.BeginWriteChunk();
        file << m_states.GetKeyAt(i);
        file.EndWriteChunk();
    }
    file << m_initialState;
}

void AIModel::WriteHandlers(File& file) const {
    file << m_handlers.GetCount();
    for (uint32_t i = 0; i < m_handlers.GetCount(); ++i) {
        file.BeginWriteChunk();
        // The whole flag byte is written, so bits other than the custom flag survive loading and
        // saving.
        file << m_handlers.GetKeyAt(i) << m_handlers.GetAt(i).flags;
        file.EndWriteChunk();
    }
}

bool AIModel::Save() {
    // The modified scripts first; one that could not be saved makes the model's save fail, the model's
    // own file being written all the same.
    bool scriptsSaved = true;
    ResourceFactory* factory = Factory();
    if (factory) {
        Array<ResourceRef, 0> modified;
        SearchReferencedResources(kAnyType, modified, true, false);
        for (uint32_t i = 0; i < modified.GetCount(); ++i) {
            Resource* resource = factory->GetResource(modified[i].GetType(), modified[i].GetName());
            if (!resource) continue;
            // Save stands left of &&, so the remaining scripts are still saved after one has
            // failed.
            scriptsSaved = resource->Save() && scriptsSaved;
            resource->Release();
        }
    }
    File file;
    if (!OpenForSave(file, kFileVersion)) return false;
    Write(file);
    // A failed close returns before the flag is cleared, and the model stays modified.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return scriptsSaved;
}

// ---- copying ----

bool AIModel::CopyAs(const String& newName) {
    ResourceFactory* factory = Factory();
    if (!factory || newName.IsEmpty()) return false;
    const String empty;
    // Copies the file as it was last saved; changes held only in memory do not reach the copy.
    if (!FileUtils::CopyFile(factory->BuildResourcePath(kAIModel, empty, GetName(), nullptr),
                             factory->BuildResourcePath(kAIModel, empty, newName, nullptr)))
        return false;

    // The scripts are copied before the new model is requested, so that its readers can find them
    // under the new names.
    Array<ResourceRef, 0> scripts;
    SearchReferencedResources(kScript, scripts, false, false);
    const uint32_t oldLength = GetName().GetLength();
    for (uint32_t i = 0; i < scripts.GetCount(); ++i) {
        // Keeps what follows the model name: with Door copied as Gate, Door_Function_Open gives
        // _Function_Open, and the copy is Gate_Function_Open. This relies on script names starting
        // with the model name, as the fetch methods build them.
        const String suffix = scripts[i].GetName().Mid(oldLength, String::kNotFound);
        if (Resource* copy = factory->CopyResource(kScript, scripts[i].GetName(), newName + suffix)) copy->Release();
    }
    Resource* resource = factory->GetResource(kAIModel, newName);
    if (!resource) return false;
    if (resource->GetType() != kAIModel) {
        resource->Release();
        return false;
    }
    AIModel* copyModel = static_cast<AIModel*>(resource);
    bool whole = true;
    for (uint32_t i = 0; i < scripts.GetCount(); ++i) {
        const String suffix = scripts[i].GetName().Mid(oldLength, String::kNotFound);
        Resource* found = factory->GetResource(kScript, newName + suffix);
        if (!found) continue;
        if (found->GetType() == kScript) {
            Script* script = static_cast<Script*>(found);
            script->RenameModel(newName);
            String element;
            // A renamed script that cannot be written (its save says so) leaves its file naming the old
            // model: the copy is not whole.
            whole = script->Save() && whole;
            if (script->GetFunctionName(element)) {
                // The element name decides where the script goes: functions are tried first, then
                // handlers, then states by their suffix. An entry is set only if this model has
                // the same element.
                AIFunction* function = copyModel->m_functions.Get(element);
                AIHandler* handler = copyModel->m_handlers.Get(element);
                if (function && m_functions.Contains(element)) {
                    function->SetScript(script);
                } else if (handler && m_handlers.Contains(element)) {
                    handler->SetScript(script);
                } else {
                    const char* const suffixes[3] = {"_onEnter", "_onLoop", "_onLeave"};
                    for (uint32_t s = 0; s < 3; ++s) {
                        if (!element.EndsWith(ConstString(suffixes[s]))) continue;
                        // Idle_onEnter has 12 characters and its suffix 8, which leaves the state
                        // name Idle.
                        const String stateName = element.Left(element.GetLength() - std::strlen(suffixes[s]));
                        AIState* state = copyModel->m_states.Get(stateName);
                        if (state && m_states.Contains(stateName)) {
                            if (s == 0) state->SetOnEnterScript(script);
                            else if (s == 1) state->SetOnLoopScript(script);
                            else state->SetOnLeaveScript(script);
                        }
                        break;
                    }
                }
            }
        }
        // The entries took their own references through the setters, so the one from GetResource
        // goes back here.
        found->Release();
    }
    copyModel->Release();
    return whole;
}

}  // namespace EngineCore
