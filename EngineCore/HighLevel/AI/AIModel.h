#pragma once
// An AI model: the declared variables (name -> default value, whose index is the slot of the value in
// every instance), the handlers by name (flag 0x2: the engine's own event sources skip the handler) and
// the model's names. Its resource name may carry folders ("Enemies/Orc"); messages address instances by
// the AI model name, the last component ("Orc"). Reference counted; the AI subsystem loads models from
// their files and runs their scripts.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>

namespace EngineCore {

class AIModel : public RefCounter {
public:
    /// A handler of the model.
    struct Handler {
        uint32_t flags;
    };
    /// Handler flag: not called by the engine's own event sources.
    static constexpr uint32_t kHandlerFlagNotCalled = 0x2;

    /// A model with that resource name (its AI model name is the part after the last '/').
    explicit AIModel(const String& resourceName);
    ~AIModel() override = default;

    const String& GetResourceName() const { return m_resourceName; }
    /// The name by which messages address the model's instances.
    const String& GetName() const { return m_name; }

    /// Declares a variable with its default value; false when the name exists.
    bool AddVariable(const String& name, const AIVariable& defaultValue);
    /// Slot of variable name in every instance; false when the model has no such variable.
    bool FindVariable(const String& name, uint32_t& index) const { return m_variables.SearchIndex(name, index); }
    const StringHashTable<AIVariable, 0>& GetVariables() const { return m_variables; }

    /// Declares a handler; false when the name exists.
    bool AddHandler(const String& name, uint32_t flags);
    /// The handler of that name, or null.
    const Handler* FindHandler(const String& name) const { return m_handlers.Get(name); }

private:
    String m_resourceName;
    String m_name;
    StringHashTable<AIVariable, 0> m_variables;
    StringHashTable<Handler, 0> m_handlers;
};

}  // namespace EngineCore
