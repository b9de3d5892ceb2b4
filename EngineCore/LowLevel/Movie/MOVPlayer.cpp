/*
 * Owns the movie thread object and forwards registrations to it; before Init, AddMovie answers
 * false and RemoveMovie does nothing.
 */
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"

namespace EngineCore {

MOVPlayer::~MOVPlayer() { Destroy(); }

bool MOVPlayer::Init() {
    // A repeated call keeps the existing thread object and its registered movies.
    if (m_thread) return true;
    if (!Memory::Alloc(m_thread, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Error(0, "Not enough memory to create the movie player thread");
        return false;
    }
    return true;
}

// The stop and the wait happen in ~MOVPlayerThread, before its list and mutex go.
void MOVPlayer::Destroy() { Memory::Free(m_thread, true); }

bool MOVPlayer::AddMovie(MOVMovie* movie) { return m_thread && movie && m_thread->AddMovie(movie); }

void MOVPlayer::RemoveMovie(MOVMovie* movie) {
    // Can block for a whole decoding pass, which holds the list mutex.
    if (m_thread && movie) m_thread->RemoveMovie(movie);
}

}  // namespace EngineCore
