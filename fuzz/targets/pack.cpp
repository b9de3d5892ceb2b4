// Packs: the header and scrambled directory, then every entry read whole, read in windows, and preloaded
// by the file thread's path, whatever the version (NRV2B, zlib, restarting scrambles, raw windows).
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    // Packs are read from their file by position, never whole: the bytes go to a scratch file.
    const String path(Fuzz::WriteScratch(data, size, "input.kvk").c_str());
    for (uint8_t mode = 0; mode < 2; ++mode) {
        PakFile pack;
        String found;
        if (!pack.Open(path, mode, &found, String("gam"), 0)) continue;
        pack.SetDirectoryEnabled(true);
        const uint32_t count = pack.GetEntryCount() < 16 ? pack.GetEntryCount() : 16;
        for (uint32_t i = 0; i < count; ++i) {
            const String name = pack.GetEntry(i).name;
            Buffer whole;
            uint32_t expanded = 0;
            pack.ReadFile(name, &whole, &expanded, 0, 0);
            Buffer window;
            if (pack.ReadFile(name, &window, &expanded, 0, PakFile::kWindowScrambledBytes))
                pack.ReadFile(name, &window, &expanded, PakFile::kWindowScrambledBytes + 1, 0x1000);
            Buffer preload;
            if (preload.Reserve(PakFile::kMaxPreloadSize)) pack.ReadEntry(name, &preload);
        }
        pack.Close();
    }
    return 0;
}
