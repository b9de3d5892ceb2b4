// MPEG-4 movies in MP4 containers: opened as an external movie file and decoded through FFmpeg for a few
// pictures and their sound, as the movie player thread would.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <cstdio>
#include <string>

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    Fuzz::StartGraphics();
    Fuzz::StartSound();
    // A file on disk under the base folder, as a game's movie is: the FFmpeg back end plays a file only once
    // it is whole, and a file served through the open hook as a stream never ends arriving.
    const String name = Fuzz::FreshName("fuzz") + ".mp4";
    const std::string path = Fuzz::WriteScratch(data, size, (std::string("base/") + name.GetBuffer()).c_str());
    Fuzz::PlayAndRelease(MOVMovie::CreateFromExternalFile(name));
    std::remove(path.c_str());
    return 0;
}
