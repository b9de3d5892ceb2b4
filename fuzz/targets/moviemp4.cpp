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
    MOVMovie* movie = MOVMovie::CreateFromExternalFile(Fuzz::FreshName("fuzz") + ".mp4");
    if (!movie) return 0;
    for (int pass = 0; pass < 12 && !movie->HasMovieFlag(MOVMovie::kPaused); ++pass) {
        if (!movie->TryLockDecoder()) break;
        movie->AdvanceClock(0.1f);
        movie->DecodeAudio();
        movie->DecodeFrame();
        movie->ConvertFrame();
        movie->UnlockDecoder();
        movie->GetTexture();
    }
    movie->Release();
    return 0;
}
