// The configuration file: read, a key changed, written back and read again.
#include "FuzzHarness.h"

#include "ClientCore/Engine/Config.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    // The configuration is read with the C library, from the disk.
    const String path(Fuzz::WriteScratch(data, size, "OruClient.cfg").c_str());
    ClientCore::Config config(true, path);
    int32_t value = 0;
    for (int32_t i = 0; i < config.GetRecordCount(); ++i) config.GetInt(config.GetRecord(i).key.GetBuffer(), value);
    config.SetInt("Fuzz", value);
    const int32_t saved = config.Save();
    ClientCore::Config again(true, path);
    if (saved > 0 && again.GetRecordCount() > ClientCore::Config::kMaxRecords) __builtin_trap();
    return 0;
}
