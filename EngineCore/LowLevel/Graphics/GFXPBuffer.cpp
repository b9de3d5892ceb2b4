/*
 * Creates pbuffers in stages: the device capabilities are checked, the object is allocated, then
 * the platform step sets it up. That last step always fails here, so Create never returns a
 * pbuffer, even on a device that claims support.
 */
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

namespace EngineCore {

GFXPBuffer::GFXPBuffer() : StateBytes{0, 0} {}

GFXPBuffer::~GFXPBuffer() {
    PlatformRelease1();
    PlatformRelease2();
}

bool GFXPBuffer::Create(uint32_t width, uint32_t height, bool depth, GFXPBuffer*& out) {
    // Cleared first, so every early return leaves the caller with null.
    out = nullptr;
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    if (!device || !device->GetCaps().PBufferSupport) {
        Log::Error(0, "Driver doesn't support pbuffers.");
        return false;
    }
    if (depth && !device->GetCaps().DepthPBufferSupport) {
        Log::Error(0, "Driver doesn't support depth pbuffers.");
        return false;
    }
    GFXPBuffer* pbuffer = nullptr;
    if (!Memory::Alloc(pbuffer, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Error(0, "Not enougth memory to allocate pbuffer");
        return false;
    }
    if (!pbuffer->PlatformCreate(static_cast<uint16_t>(width), static_cast<uint16_t>(height), depth)) {
        Log::Error(0, "Could not create pbuffer.");
        // Gives up the only reference to the half-made object, whose destructor then runs the
        // platform release steps.
        pbuffer->Release();
        return false;
    }
    out = pbuffer;
    return true;
}

bool GFXPBuffer::PlatformCreate(uint16_t, uint16_t, bool) { return false; }

}  // namespace EngineCore
