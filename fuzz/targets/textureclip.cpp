// Texture clips: the list of frames' texture names.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    if (EngineCore::Resource* resource = Fuzz::LoadServed(EngineCore::Resource::kTextureClip, ".txc", data, size))
        resource->Release();
    return 0;
}
