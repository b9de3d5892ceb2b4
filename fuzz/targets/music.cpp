// Music: an Ogg Vorbis stream opened and played for a few updates, which decode and queue its blocks.
#include "FuzzHarness.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartSound();
    Resource* resource = Fuzz::LoadServed(Resource::kMusic, ".mus", data, size);
    if (!resource) return 0;
    SNDDevice* device = Kernel::GetInstance()->GetSoundDevice();
    const int32_t channel = device->PlayMusic(static_cast<SNDMusic*>(resource), 1.0f);
    for (int i = 0; i < 8; ++i) device->Update(Vector3(0, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0));
    if (channel >= 0) device->StopChannel(channel);
    resource->Release();
    return 0;
}
