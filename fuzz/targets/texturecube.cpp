// Texture cubes: the six faces' texture names.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kTextureCube, ".tcm", data, size))
        resource->Release();
    return 0;
}
