// Scenes of the player (mode 1): settings, referenced resources, object chunks and the managers' chunks
// (the editor's parts are skipped); a scene that loads is saved, and what was saved must load again.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel(1);
    Fuzz::SceneRoundTrip(data, size);
    return 0;
}
