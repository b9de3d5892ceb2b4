// The start-up movie's reading: an MP4 container read from its file as it plays (judged from its first
// bytes, never read whole), decoded for a few pictures and their sound as the shell's start-up movie is.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Movie/MOVFFmpegDecoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    const std::string path = Fuzz::WriteScratch(data, size, "Default.m4v");
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    MOVFFmpegDecoder decoder;
    if (decoder.OpenFile(file, size)) {
        std::vector<uint8_t> picture(static_cast<size_t>(MOVFFmpegDecoder::kMaxPictureSide) * 4 * 16);
        double end = 0.0;
        for (int i = 0; i < 8 && decoder.NextPicture(i * 0.1, end); ++i) {
            // Into 16 rows of the widest picture: a taller one is refused, and only that nothing crashes counts.
            (void)decoder.ConvertPicture(picture.data(), MOVFFmpegDecoder::kMaxPictureSide, 16, 4, false);
            decoder.DecodeSound(i * 0.1 + 0.5);
            decoder.DropSamples(decoder.GetSampleCount());
        }
    }
    decoder.Close();
    close(file);
    std::remove(path.c_str());
    return 0;
}
