#pragma once
// The holder of the particle thread, which simulates the particle emitters queued to it. This form has no
// emitters to simulate yet and starts no thread; the kernel creates and deletes it in its fixed order.

namespace EngineCore {

class GFXParticleSystemUpdater {
public:
    GFXParticleSystemUpdater() = default;
    virtual ~GFXParticleSystemUpdater() = default;
    GFXParticleSystemUpdater(const GFXParticleSystemUpdater&) = delete;
    GFXParticleSystemUpdater& operator=(const GFXParticleSystemUpdater&) = delete;
};

}  // namespace EngineCore
