#include "EngineCore/HighLevel/AI/AIScriptReference.h"

#include "EngineCore/HighLevel/Scripting/Script.h"

namespace EngineCore {

void AIScriptReference::Set(Script* script) {
    if (script == m_script) return;
    if (script) script->AddRef();
    Script* previous = m_script;
    m_script = script;
    if (previous) previous->Release();
}

}  // namespace EngineCore
