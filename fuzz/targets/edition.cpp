// The edition files of mode 0 (".edf" beside a resource): typed entries, arrays included; a set that
// loads is written back and read again.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Resource/EditionData.h"

#include <string>

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel(0);
    EditionData loaded;
    {
        Fuzz::Serve serve(data, size, ".edf");
        if (!loaded.Load(Fuzz::FreshName("in") + ".edf")) return 0;
    }
    const String path((Fuzz::ScratchFolder() + "saved.edf").c_str());
    if (!loaded.Save(path)) return 0;
    EditionData again;
    again.Load(path);
    return 0;
}
