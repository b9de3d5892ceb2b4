#pragma once
// One key track of an animation channel: keys of one kind back to back in ascending time, each a uint32
// key-frame time and its payload. Kinds 1 (Vector3) and 2 (Quaternion) are evaluated; kinds 3 to 5 are
// only stored.

#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdint>

namespace EngineCore {

class File;
struct Quaternion;
struct Vector3;

class AnimTrack {
public:
    enum Kind : uint8_t { kKindVector3 = 1, kKindQuaternion = 2 };
    static constexpr uint32_t kNoKey = 0xFFFFFFFFu;

    /// Key size in bytes of a kind (0 for an unknown kind).
    static uint8_t KeySizeOfKind(uint8_t kind);

    uint8_t GetKind() const { return m_kind; }
    uint8_t GetKeySize() const { return m_keySize; }
    uint32_t GetKeyCount() const { return m_keySize ? m_keys.GetDataSize() / m_keySize : 0; }
    uint32_t GetKeyTime(uint32_t index) const;
    uint32_t GetDataSize() const { return m_keys.GetDataSize(); }
    /// Replaces the keys (kind, then the key bytes back to back).
    void SetKeys(uint8_t kind, const void* bytes, uint32_t size);

    /// The keys around time t (before: last key at or before t, after: first key after it); kNoKey past
    /// either end. False without a key size or keys.
    bool FindKeys(float t, uint32_t& before, uint32_t& after) const;
    /// Linear interpolation of a kind-1 track; false otherwise or without keys.
    bool EvaluateVector3(float t, Vector3& out) const;
    /// Spherical interpolation (not normalised) of a kind-2 track; false otherwise or without keys.
    bool EvaluateQuaternion(float t, Quaternion& out) const;

    [[nodiscard]] bool Save(File& file) const;
    /// Reads the track chunk; versions 0 to 3 store 16-bit key times. False when the chunk cannot open.
    bool Load(File& file, uint8_t clipVersion);

private:
    void ReadPayload(uint32_t index, float* values, uint32_t count) const;

    uint8_t m_kind = 0;
    uint8_t m_keySize = 0;
    Buffer m_keys;
};

}  // namespace EngineCore
