#pragma once
// The particle thread: the one worker that simulates particle emitters off the main thread. The kernel
// creates it at start-up (the thread runs from construction on) and deletes it at shutdown. Each frame an
// emitter that is due copies its particles into its back array and queues itself with the time to simulate
// and a copy of what the step reads (GFXParticleSystemInstance::StepInputs); the thread takes each request
// up as soon as it is queued, one after another in queue order, and sleeps while the ring is empty (or while
// held); the emitter takes the results at its next update.
//
// The ring holds 256 requests and never grows. The queue mutex guards the writing of new entries and the
// changes of the count and the head; the thread reads the count (acquire, paired with Enqueue's release
// after the entry is written) and the head entry without it, since only the thread moves the head.

#include <atomic>
#include <cstdint>

#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

namespace EngineCore {

class Scene;

class GFXParticleSystemUpdater : public Thread {
public:
    static constexpr uint32_t kCapacity = 256;

    /// One queued simulation step.
    struct Request {
        GFXParticleSystemInstance* Instance;
        Scene* OwnerScene;
        float TimeStep;
        GFXParticleSystemInstance::StepInputs Inputs;
    };

    /// Allocates the ring (none on failure: every Enqueue then refuses) and starts the thread.
    GFXParticleSystemUpdater();
    /// Stops the thread, waits in 10 ms steps until it has ended, frees the ring.
    ~GFXParticleSystemUpdater() override;

    /// Queues a step; false at once when the ring is full.
    bool Enqueue(GFXParticleSystemInstance* instance, float timeStep, Scene* scene,
                 const GFXParticleSystemInstance::StepInputs& inputs);
    /// Waits in 10 ms sleeps while the thread runs and requests are queued.
    void WaitUntilIdle() const;
    /// Requests queued or being served.
    uint32_t GetCount() const { return m_count.load(std::memory_order_acquire); }
    uint32_t GetRingCapacity() const { return m_capacity; }

    /// Test hook: while held, the thread serves no request (it sleeps until released or stopped).
    void SetHeld(bool held) {
        m_held.store(held, std::memory_order_release);
        Wake();
    }
    /// Requests whose step the thread has begun since it started.
    uint32_t GetServedCount() const { return m_served.load(std::memory_order_acquire); }

    uint32_t Run() override;

private:
    Mutex m_mutex;
    Request* m_entries = nullptr;
    std::atomic<uint32_t> m_count{0};
    uint32_t m_capacity = 0;
    uint32_t m_head = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::atomic<uint32_t> m_served{0};
};

}  // namespace EngineCore
