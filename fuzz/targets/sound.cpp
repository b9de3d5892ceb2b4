// Sounds of every format (Ogg Vorbis, WAV, AU), loaded into a sample and played for a few updates.
#include "FuzzHarness.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartSound();
    Resource* resource = Fuzz::LoadServed(Resource::kSound, ".snd", data, size);
    if (!resource) return 0;
    SNDDevice* device = Kernel::GetInstance()->GetSoundDevice();
    const int32_t channel =
        device->PlaySound(static_cast<SNDSound*>(resource), 1.0f, false, 0.0f, nullptr, 1.0f, 1.0f, 0.0f);
    for (int i = 0; i < 3; ++i) device->Update(Vector3(0, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0));
    if (channel >= 0) device->StopChannel(channel);
    resource->Release();
    return 0;
}
