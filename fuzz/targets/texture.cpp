// Textures of every image format: the first byte picks DDZ, DDS, PVR, JPEG or TGA, and only files of that
// extension are served, so the loader's earlier formats find nothing.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {".ddz", ".dds", ".pvr", ".jpg", ".tga"};
    Fuzz::StartGraphics();
    Fuzz::Input input(data, size);
    const char* extension = kExtensions[input.Byte() % 5];
    if (EngineCore::Resource* resource =
            Fuzz::LoadServed(EngineCore::Resource::kTexture, extension, input.Data(), input.Size()))
        resource->Release();
    return 0;
}
