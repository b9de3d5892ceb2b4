// Skeletons: joint chunks of every version, parent chains (loops included) and the bind pose.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kSkeleton, ".ske", data, size))
        resource->Release();
    return 0;
}
