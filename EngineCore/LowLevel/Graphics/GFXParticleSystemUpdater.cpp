#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

namespace EngineCore {

GFXParticleSystemUpdater::GFXParticleSystemUpdater() {
    m_mutex.Init();
    if (Memory::AllocArray(m_entries, kCapacity, true, __FILE__, __LINE__, MemoryTag::None) && m_entries)
        m_capacity = kCapacity;
    // Without it every particle system is simulated on the main thread.
    Start("the particle updater", WithoutThread::kGoOn);
}

GFXParticleSystemUpdater::~GFXParticleSystemUpdater() {
    m_stop.store(true, std::memory_order_release);
    Wake();
    WaitWhileRunning(10000);
    m_count.store(0, std::memory_order_release);
    m_head = 0;
    Memory::FreeArray(m_entries, true);
    m_capacity = 0;
    m_mutex.Destroy();
}

bool GFXParticleSystemUpdater::Enqueue(GFXParticleSystemInstance* instance, float timeStep, Scene* scene,
                                       const GFXParticleSystemInstance::StepInputs& inputs) {
    // Nothing would serve a request of a thread that did not start.
    if (m_count.load(std::memory_order_acquire) >= m_capacity || !IsRunning()) return false;
    ScopedLock lock(m_mutex);
    const uint32_t count = m_count.load(std::memory_order_relaxed);
    if (count >= m_capacity) return false;
    Request& entry = m_entries[(m_head + count) % m_capacity];
    entry.Instance = instance;
    entry.OwnerScene = scene;
    entry.TimeStep = timeStep;
    entry.Inputs = inputs;
    // The entry is complete before the thread can see the new count.
    m_count.store(count + 1, std::memory_order_release);
    Wake();
    return true;
}

void GFXParticleSystemUpdater::WaitUntilIdle() const {
    while (IsRunning() && GetCount() != 0) SystemClock::Sleep(10000);
}

uint32_t GFXParticleSystemUpdater::Run() {
    while (!m_stop.load(std::memory_order_acquire)) {
        if (m_held.load(std::memory_order_acquire) || m_count.load(std::memory_order_acquire) == 0) {
            // Nothing to serve: sleep until a request is queued, the hold ends or a stop is asked.
            WaitForWake();
            continue;
        }
        const Request& entry = m_entries[m_head];
        m_served.fetch_add(1, std::memory_order_acq_rel);
        entry.Instance->Simulate(entry.TimeStep, entry.OwnerScene, entry.Inputs);
        ScopedLock lock(m_mutex);
        const uint32_t count = m_count.load(std::memory_order_relaxed);
        if (count != 0) {
            m_head = (m_head + 1) % m_capacity;
            m_count.store(count - 1, std::memory_order_release);
        }
    }
    return 0;
}

}  // namespace EngineCore
