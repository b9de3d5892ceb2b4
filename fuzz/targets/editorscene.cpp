// Scenes as the editor (mode 0) reads them: beside the player's chunks, the lightmap images and the
// edition manager's chunk (layers, selection, settings); a scene that loads is saved, and what was saved
// must load again.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel(0);
    Fuzz::SceneRoundTrip(data, size);
    return 0;
}
