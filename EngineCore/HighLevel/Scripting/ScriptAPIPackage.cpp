/*
 * Supplies the empty description for packages that do not override GetDescription.
 */
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"

namespace EngineCore {

const char* ScriptAPIPackage::GetDescription() const { return ""; }

}  // namespace EngineCore
