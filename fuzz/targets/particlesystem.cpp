// Particle systems: the fields of every version and the texture they name.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kParticleSystem, ".par", data, size))
        resource->Release();
    return 0;
}
