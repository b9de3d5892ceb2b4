#include "ClientCore/Network/DropLog.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

namespace ClientCore {

using namespace EngineCore;

void DropLog::Add(uint32_t amount) {
    m_pending = amount > 0xFFFFFFFFu - m_pending ? 0xFFFFFFFFu : m_pending + amount;
    Flush();
}

void DropLog::Flush() {
    // The first drop is told at once: it is the one that says the peer sends too much.
    if (m_pending == 0 || (m_logged && SystemClock::SecondsSince(m_lastLineTicks) < 1.0)) return;
    m_logged = true;
    m_lastLineTicks = SystemClock::GetTicks();
    Log::ErrorF(116, m_format, m_pending);
    m_pending = 0;
}

}  // namespace ClientCore
