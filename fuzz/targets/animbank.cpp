// Animation banks: the indexed list of clips.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kAnimBank, ".anb", data, size))
        resource->Release();
    return 0;
}
