// Particle systems: the fields of every version and the texture they name; a system that loads is run by
// an emitter for a few frames (on the particle thread or the main thread as its flags say, with its blob
// surface when it has one).
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    Resource* resource = Fuzz::LoadServed(Resource::kParticleSystem, ".par", data, size);
    if (!resource) return 0;
    {
        GFXParticleSystemInstance emitter;
        emitter.SetParticleSystem(static_cast<GFXParticleSystem*>(resource));
        emitter.Start();
        for (int frame = 0; frame < 6; ++frame) emitter.Update(1.0f / 30.0f, nullptr);
        emitter.Stop();
        emitter.Update(1.0f / 30.0f, nullptr);
    }
    resource->Release();
    return 0;
}
