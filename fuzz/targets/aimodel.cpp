// AI models: variables, handlers, states and functions, with the scripts they name left unserved.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kAIModel, ".aim", data, size))
        resource->Release();
    return 0;
}
