#pragma once
// A user function of an AI model: its script (null when the script is missing), held by reference.

#include "EngineCore/HighLevel/AI/AIScriptReference.h"

namespace EngineCore {

struct AIFunction {
    /// Takes a reference on script and drops the one on the previous script.
    void SetScript(Script* script) { reference.Set(script); }
    Script* GetScript() const { return reference.Get(); }

    AIScriptReference reference;
};

}  // namespace EngineCore
