/*
 * Swaps the counted script reference outside the header, which only forward-declares Script.
 */
#include "EngineCore/HighLevel/AI/AIScriptReference.h"

#include "EngineCore/HighLevel/Scripting/Script.h"

namespace EngineCore {

void AIScriptReference::Set(Script* script) { ReplaceReference(m_script, script); }

}  // namespace EngineCore
