// MPEG-4 movies in MP4 containers: opened as an external movie file and decoded through FFmpeg for a few
// pictures and their sound, as the movie player thread would.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Movie/MOVMovie.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    Fuzz::StartGraphics();
    Fuzz::StartSound();
    Fuzz::Serve serve(data, size, ".mp4");
    Fuzz::PlayAndRelease(MOVMovie::CreateFromExternalFile(Fuzz::FreshName("fuzz") + ".mp4"));
    return 0;
}
