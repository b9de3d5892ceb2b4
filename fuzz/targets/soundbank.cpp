// Sound banks: the indexed list of sounds.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartSound();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kSoundBank, ".snb", data, size))
        resource->Release();
    return 0;
}
