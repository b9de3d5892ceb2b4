// Per-draw program selection: the draw's option bytes give the keys under which the vertex, fragment and
// linked programs are cached; a key missing from its cache is created through the driver kind and looked
// up again. No driver kind of this platform creates programs, so on a device whose program capability is
// set a draw that needs one fails and the pass falls back; the fixed-function path never comes here.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"

namespace EngineCore {

uint32_t GFXDevice::CreateVertexProgram(uint32_t) {
    // Every driver kind answers 0 and adds nothing to the cache.
    return 0;
}

uint32_t GFXDevice::CreateFragmentProgram(uint32_t) { return 0; }

uint32_t GFXDevice::CreateLinkedProgram(uint32_t, uint32_t) { return 0; }

void GFXDevice::GatherVertexProgramOptions(uint8_t options[20]) const {
    for (uint32_t i = 0; i < 20; ++i) options[i] = 0;
    const uint32_t directional = PassDirectionalLights.GetCount(), point = PassPointLights.GetCount();
    if (directional + point != 0) {
        options[1] = static_cast<uint8_t>(directional);
        options[2] = static_cast<uint8_t>(point);
    }
    options[8] = (FogInput && HeightFog && FogDensity > 0.0f) ? 1 : 0;
    for (uint32_t s = 0; s < 4; ++s) {
        options[12 + s] = StageTexGenKind[s];
        options[16 + s] = StageTextureMatrixFlag[s];
    }
}

bool GFXDevice::SetupVertexPrograms() { return UseVertexPrograms ? SelectPrograms() : true; }

bool GFXDevice::SelectPrograms() {
    GFXDeviceContext* c = GFXDeviceContext::Current;
    if (!c) return false;
    uint8_t options[20];
    GatherVertexProgramOptions(options);
    const uint32_t vertexKey = ComputeVertexProgramKey(options);
    const VertexProgram* vertex = VertexPrograms.Get(vertexKey);
    if (!vertex && CreateVertexProgram(vertexKey)) vertex = VertexPrograms.Get(vertexKey);
    if (!vertex) {
        c->VertexProgram = 0;
        return false;
    }
    c->VertexProgram = vertex->Handle;
    if (!DeviceCaps.LinkedProgramSupport) return true;
    const uint32_t fragmentKey = ComputeFragmentProgramKey(FragmentOptions);
    const uint64_t linkedKey = ComputeLinkedProgramKey(vertexKey, fragmentKey);
    const LinkedProgram* linked = LinkedPrograms.Get(linkedKey);
    if (!linked && CreateLinkedProgram(vertexKey, fragmentKey)) linked = LinkedPrograms.Get(linkedKey);
    if (!linked) {
        c->LinkedProgram = 0;
        return false;
    }
    c->LinkedProgram = linked->Handle;
    return true;
}

bool GFXDevice::SetupProgramTextureStages() {
    GFXDeviceContext* c = GFXDeviceContext::Current;
    if (!c) return false;
    const uint32_t key = ComputeFragmentProgramKey(FragmentOptions);
    const FragmentProgram* program = FragmentPrograms.Get(key);
    if (!program && CreateFragmentProgram(key)) program = FragmentPrograms.Get(key);
    if (!program) {
        c->FragmentProgram = 0;
        return false;
    }
    c->FragmentProgram = program->Handle;
    return true;
}

}  // namespace EngineCore
