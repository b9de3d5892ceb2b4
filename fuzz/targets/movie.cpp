// Movies: Ogg Theora (with or without Vorbis sound) opened and decoded for a few frames, as the movie
// player thread would.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Movie/MOVMovie.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    Fuzz::StartSound();
    auto* movie = static_cast<MOVMovie*>(Fuzz::LoadServed(Resource::kMovie, ".ogg", data, size));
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
