// NRV2B and zlib blocks: the first byte picks the decoder and the room given to it.
#include "FuzzHarness.h"

#include "EngineCore/LowLevel/Core/Compression.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::Input input(data, size);
    const uint8_t choice = input.Byte();
    // Room from 0 to 255 KiB (and a little), so both a short and an ample destination are tried.
    std::vector<uint8_t> out(((choice >> 1) << 11) + (choice & 0x3F));
    uint32_t outSize = static_cast<uint32_t>(out.size());
    const uint32_t inSize = static_cast<uint32_t>(input.Size());
    if (choice & 1)
        EngineCore::Compression::DecompressZLib(input.Data(), inSize, out.data(), &outSize);
    else
        EngineCore::Compression::DecompressNRV2B(input.Data(), inSize, out.data(), &outSize);
    if (outSize > out.size()) __builtin_trap();
    return 0;
}
