/*
 * Builds the library's table from the shared list and keeps the pointer that Install swaps.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"

namespace EngineCore {

// Filled by position: entry and member order agree because both come from one list.
static const GLESFunctions kSystemFunctions = {
#define ENGINE_GLES_FUNCTION_ENTRY(ret, name, params, args) &gl##name,
    ENGINE_GLES_FUNCTIONS(ENGINE_GLES_FUNCTION_ENTRY)
#undef ENGINE_GLES_FUNCTION_ENTRY
};

const GLESFunctions* GLESFunctions::sCurrent = &kSystemFunctions;

const GLESFunctions& GLESFunctions::System() { return kSystemFunctions; }

void GLESFunctions::Install(const GLESFunctions* table) { sCurrent = table ? table : &kSystemFunctions; }

}  // namespace EngineCore
