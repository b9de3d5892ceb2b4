#pragma once
// An event handler of an AI model: its script (may be null), held by reference, and a flag byte. Bit
// 0x02, the custom flag, makes the engine's own event sources skip the handler; the other bits are kept
// and never read.

#include "EngineCore/HighLevel/AI/AIScriptReference.h"

#include <cstdint>

namespace EngineCore {

struct AIHandler {
    /// The custom flag.
    static constexpr uint8_t kFlagCustom = 0x02;

    void SetScript(Script* script) { reference.Set(script); }
    Script* GetScript() const { return reference.Get(); }
    bool IsCustom() const { return (flags & kFlagCustom) != 0; }

    AIScriptReference reference;
    uint8_t flags = 0;
};

}  // namespace EngineCore
