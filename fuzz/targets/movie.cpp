// Movies: Ogg Theora (with or without Vorbis sound) opened and decoded for a few frames, as the movie
// player thread would.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Movie/MOVMovie.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    Fuzz::StartSound();
    Fuzz::PlayAndRelease(static_cast<MOVMovie*>(Fuzz::LoadServed(Resource::kMovie, ".ogg", data, size)));
    return 0;
}
