#pragma once
// One counted reference to a Script, as the entries of an AI model hold their code. Setting a script
// takes a reference on it and drops the one on the previous script; assignment takes a reference of its
// own; destruction drops it. Null means "no script". Moves bitwise inside the engine's arrays.

namespace EngineCore {

class Script;

class AIScriptReference {
public:
    AIScriptReference() = default;
    AIScriptReference(const AIScriptReference&) = delete;
    ~AIScriptReference() { Set(nullptr); }
    /// Holds other's script with a reference of its own.
    AIScriptReference& operator=(const AIScriptReference& other) {
        Set(other.m_script);
        return *this;
    }

    /// Takes a reference on script (none for null) and drops the previous one; the same script again
    /// leaves the count as it is.
    void Set(Script* script);
    Script* Get() const { return m_script; }

private:
    Script* m_script = nullptr;
};

}  // namespace EngineCore
