#pragma once
// A variable an AI model declares: the default value every new instance copies, and three fields of the
// authoring tool that the engine loads, saves and copies without reading them. A new template holds the
// number 0, empty texts and zero bytes.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

struct AIVariableTemplate {
    AIVariableTemplate() { defaultValue.SetNumberValue(0.0f); }

    AIVariable defaultValue;
    String editorText1;
    uint8_t editorByte1 = 0;
    uint8_t editorByte2 = 0;
    String editorText2;
};

}  // namespace EngineCore
