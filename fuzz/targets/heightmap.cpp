// Terrain height maps: the header and the value list with its count.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kHeightMap, ".hmp", data, size))
        resource->Release();
    return 0;
}
