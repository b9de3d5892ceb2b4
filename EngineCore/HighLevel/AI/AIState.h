#pragma once
// A state of an AI model: its onEnter, onLoop and onLeave scripts (each may be null), held by
// reference, and a flag byte that is 0 and kept as it is.

#include "EngineCore/HighLevel/AI/AIScriptReference.h"

#include <cstdint>

namespace EngineCore {

struct AIState {
    void SetOnEnterScript(Script* script) { onEnter.Set(script); }
    void SetOnLoopScript(Script* script) { onLoop.Set(script); }
    void SetOnLeaveScript(Script* script) { onLeave.Set(script); }
    Script* GetOnEnterScript() const { return onEnter.Get(); }
    Script* GetOnLoopScript() const { return onLoop.Get(); }
    Script* GetOnLeaveScript() const { return onLeave.Get(); }

    AIScriptReference onEnter;
    AIScriptReference onLoop;
    AIScriptReference onLeave;
    uint8_t flags = 0;
};

}  // namespace EngineCore
