// Materials: colours, flags, texture stages and their mapping modifiers.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kMaterial, ".mat", data, size))
        resource->Release();
    return 0;
}
