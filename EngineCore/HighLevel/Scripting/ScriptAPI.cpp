/*
 * Registers packages by pointer, so two objects with the same name both enter the list.
 */
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"

namespace EngineCore {

bool ScriptAPI::AddPackage(ScriptAPIPackage* package) {
    uint32_t index = 0;
    if (m_packages.Search(package, index)) return false;
    return m_packages.Add(package) != 0xFFFFFFFFu;
}

}  // namespace EngineCore
