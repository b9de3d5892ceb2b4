/*
 * Accumulates frame time and reports when a period is reached, leaving the caller to start the
 * action.
 */
#include "EngineCore/HighLevel/HUD/HUDTimer.h"

#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

namespace EngineCore {

HUDTimer::~HUDTimer() {
    ObjectWatch::Gone(this);
    ObjectToken::Release(m_token);
}

bool HUDTimer::Update(float dt) {
    if (!(Flags & kRunning)) return false;
    Elapsed += dt;
    // Fires at most once per call: Period 1 with dt 2.5 gives one true, not two.
    if (Period <= Elapsed) {
        Elapsed = 0.0f;
        return true;
    }
    return false;
}

void HUDTimer::Start() {
    if (!(Flags & kPaused)) Elapsed = 0.0f;
    Flags = (Flags | kRunning) & ~kPaused;
}

uint32_t HUDTimer::GetToken() { return ObjectToken::Acquire(m_token, ObjectToken::kKindHUDTimer, this); }

HUDTimer* HUDTimer::FromToken(uint32_t token) {
    // The cast relies on GetToken using the same kind.
    return static_cast<HUDTimer*>(ObjectToken::Resolve(token, ObjectToken::kKindHUDTimer));
}

}  // namespace EngineCore
