#pragma once
// 16-bit PCM samples read and written at any byte address (little-endian, as the buffers hold them), and
// a sample's magnitude with -32768 counting as 32768.

#include <cstdint>
#include <cstring>

namespace EngineCore {
namespace SNDSamples {

inline int16_t Read(const uint8_t* bytes) {
    uint16_t word;
    std::memcpy(&word, bytes, 2);
    return static_cast<int16_t>(word);
}

/// Writes the low 16 bits of value.
inline void Write(uint8_t* bytes, int32_t value) {
    const uint16_t word = static_cast<uint16_t>(value);
    std::memcpy(bytes, &word, 2);
}

inline uint32_t Magnitude(int32_t sample) { return static_cast<uint32_t>(sample < 0 ? -sample : sample); }

}  // namespace SNDSamples
}  // namespace EngineCore
