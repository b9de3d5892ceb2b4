// Polygon trails: the fields, the byte colours and the texture they name; a trail that loads is run by an
// instance for a few frames (recording, ageing, pausing) and drawn by the device after each.
#include "FuzzHarness.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool drawing = Fuzz::StartGraphics();
    Resource* resource = Fuzz::LoadServed(Resource::kPolygonTrail, ".tra", data, size);
    if (!resource) return 0;
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    {
        GFXPolygonTrailInstance instance;
        instance.SetTrail(static_cast<GFXPolygonTrail*>(resource));
        instance.Start();
        for (int frame = 0; frame < 12; ++frame) {
            if (frame == 8) instance.Pause();
            instance.AnchorA.x += 0.5f;
            instance.Update(0.05f);
            if (drawing && device->BeginPolygonTrailDrawing()) {
                device->DrawPolygonTrail(&instance, 1.0f);
                device->EndPolygonTrailDrawing();
            }
        }
        instance.Stop();
        instance.Update(0.05f);
    }
    resource->Release();
    return 0;
}
