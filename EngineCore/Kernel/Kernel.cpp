/*
 * Keeps the process-wide kernel and its pack stack, and swaps the counted references to the
 * current game and the failed script.
 */
#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

Kernel* Kernel::GetInstance() {
    static Kernel kernel;
    return &kernel;
}

Kernel::~Kernel() { Shutdown(); }

void Kernel::PushPack(const String& name) {
    m_packs.Add(name);
    // An empty name is pushed too, just without a log line, so pushes and pops stay paired.
    if (!name.IsEmpty()) Log::MessageF(1, "Push pack : %s", name.GetBuffer());
}

void Kernel::PopPack() {
    if (m_packs.IsEmpty()) return;
    if (!m_packs.GetLast().IsEmpty()) Log::MessageF(1, "Pop pack : %s", m_packs.GetLast().GetBuffer());
    m_packs.RemoveLast();
}

void Kernel::SetCurrentGame(Game* game) { ReplaceReference(m_currentGame, game); }

void Kernel::SetScriptInError(Script* script) { ReplaceReference(m_scriptInError, script); }

}  // namespace EngineCore
