// HUD templates: loaded, instantiated into a tree (components, actions compiled from their command texts,
// timers) and stepped for a few frames, which runs the initial action.
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    auto* hudTemplate = static_cast<HUDTemplate*>(Fuzz::LoadServed(Resource::kHUDTemplate, ".hud", data, size));
    if (!hudTemplate) return 0;
    auto* tree = new HUDTree;
    if (tree->CreateTemplateInstance(hudTemplate, "t")) {
        for (int frame = 0; frame < 4; ++frame) tree->Update(0.25f);
        tree->DestroyTemplateInstance("t");
    }
    tree->Release();
    hudTemplate->Release();
    return 0;
}
