/*
 * Keeps animation keys as packed bytes, finds the ones around a time and blends their payloads.
 * SetKeys or Load fills the buffer and derives the key size from the kind; key offsets are
 * computed from that size. The Evaluate methods check the kind, let FindKeys search the stored
 * times and read the floats through ReadPayload. The search relies on the keys being supplied in
 * ascending time order.
 */
#include "EngineCore/HighLevel/Animation/AnimTrack.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

// Each size includes the 4 time bytes: a kind 1 key is 4 + 3 * 4 = 16. The 0 of an unknown kind
// makes GetKeyCount return 0, so FindKeys stops before any read.
uint8_t AnimTrack::KeySizeOfKind(uint8_t kind) {
    switch (kind) {
    case 1: return 16;
    case 2: return 20;
    case 3: return 8;
    case 4: return 12;
    case 5: return 20;
    default: return 0;
    }
}

// Assembled lowest byte first, so neither alignment nor host byte order matters: 2C 01 00 00 gives
// 44 + 256 = 300.
uint32_t AnimTrack::GetKeyTime(uint32_t index) const {
    const uint8_t* key = m_keys.GetData(index * m_keySize);
    return uint32_t(key[0]) | (uint32_t(key[1]) << 8) | (uint32_t(key[2]) << 16) | (uint32_t(key[3]) << 24);
}

void AnimTrack::ReadPayload(uint32_t index, float* values, uint32_t count) const {
    std::memcpy(values, m_keys.GetData(index * m_keySize + 4), count * sizeof(float));
}

void AnimTrack::SetKeys(uint8_t kind, const void* bytes, uint32_t size) {
    m_kind = kind;
    m_keySize = KeySizeOfKind(kind);
    m_keys.Empty(false);
    if (size) m_keys.AddData(size, bytes);
}

bool AnimTrack::FindKeys(float t, uint32_t& before, uint32_t& after) const {
    before = after = kNoKey;
    const uint32_t n = GetKeyCount();
    if (n == 0) return false;
    if (t >= static_cast<float>(GetKeyTime(n - 1))) {
        before = n - 1;
    } else if (t <= static_cast<float>(GetKeyTime(0))) {
        after = 0;
    } else {
        // Key lo stays at or before t and key hi after it; the starting hi of n is never read.
        // Times 0, 10, 20, 30 with t = 12 try mid 2, then mid 1, and end at lo 1, hi 2.
        uint32_t lo = 0, hi = n;
        while (hi != lo + 1) {
            const uint32_t mid = (lo + hi) / 2;
            if (t >= static_cast<float>(GetKeyTime(mid)))
                lo = mid;
            else
                hi = mid;
        }
        before = lo;
        after = hi;
    }
    return true;
}

bool AnimTrack::EvaluateVector3(float t, Vector3& out) const {
    uint32_t before, after;
    if (m_kind != kKindVector3 || !FindKeys(t, before, after)) return false;
    float a[3], b[3];
    if (before == kNoKey || after == kNoKey) {
        ReadPayload(before == kNoKey ? after : before, a, 3);
        out = Vector3(a[0], a[1], a[2]);
        return true;
    }
    ReadPayload(before, a, 3);
    ReadPayload(after, b, 3);
    const float t0 = static_cast<float>(GetKeyTime(before));
    const float d = static_cast<float>(GetKeyTime(after)) - t0;
    // The share of the gap already passed: keys at 10 and 20 with t = 12 give 0.2. The test keeps
    // a zero gap out of the division.
    const float f = std::fabs(d) >= 1e-6f ? (t - t0) / d : 0.0f;
    out = Vector3(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f);
    return true;
}

bool AnimTrack::EvaluateQuaternion(float t, Quaternion& out) const {
    uint32_t before, after;
    if (m_kind != kKindQuaternion || !FindKeys(t, before, after)) return false;
    float a[4], b[4];
    if (before == kNoKey || after == kNoKey) {
        ReadPayload(before == kNoKey ? after : before, a, 4);
        out = Quaternion(a[0], a[1], a[2], a[3]);
        return true;
    }
    ReadPayload(before, a, 4);
    ReadPayload(after, b, 4);
    const float t0 = static_cast<float>(GetKeyTime(before));
    const float d = static_cast<float>(GetKeyTime(after)) - t0;
    const float f = std::fabs(d) >= 1e-6f ? (t - t0) / d : 0.0f;
    float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // A quaternion and its negative are the same rotation, so flipping b takes the shorter arc.
    if (c < 0.0f) {
        for (float& v : b) v = -v;
        c = -c;
    }
    float w0 = 1.0f - f, w1 = f;
    // For nearly equal rotations sin(angle) approaches 0, so the linear weights stay. This also
    // keeps a c rounded above 1 away from acos.
    if (1.0f - c > 1e-6f) {
        const float angle = std::acos(c), s = std::sin(angle);
        w0 = std::sin((1.0f - f) * angle) / s;
        w1 = std::sin(f * angle) / s;
    }
    out = Quaternion(a[0] * w0 + b[0] * w1, a[1] * w0 + b[1] * w1, a[2] * w0 + b[2] * w1, a[3] * w0 + b[3] * w1);
    return true;
}

bool AnimTrack::Save(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    file << m_kind << m_keys.GetDataSize();
    file.WriteData(m_keys.GetData(), 1, m_keys.GetDataSize());
    file.EndWriteChunk();
    return true;
}

bool AnimTrack::Load(File& file, uint8_t clipVersion) {
    if (!file.BeginReadChunk()) return false;
    const uint32_t chunkSize = file.GetCurrentChunkSize();
    uint32_t size = 0;
    file >> m_kind >> size;
    m_keySize = KeySizeOfKind(m_kind);
    m_keys.Empty(false);
    // Checked before any allocation. A track that fails here stays empty, yet Load still returns
    // true.
    if (size > chunkSize) {
        Log::ErrorF(3, "Animation track of %u bytes exceeds its chunk", size);
    } else if (size != 0 && clipVersion <= 3) {
        // Old keys carry a 16-bit time: each is widened to the 32-bit form.
        const uint32_t oldSize = m_keySize > 2 ? m_keySize - 2u : 0u;
        const uint32_t count = oldSize ? size / oldSize : 0;
        if (m_keys.Reserve(count * m_keySize)) {
            // Fits the largest key size. Bytes 2 and 3 stay 0 as the upper half of the widened
            // time.
            uint8_t key[20] = {};
            for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
                uint16_t time = 0;
                file >> time;
                key[0] = static_cast<uint8_t>(time);
                key[1] = static_cast<uint8_t>(time >> 8);
                file.ReadData(key + 4, 1, m_keySize - 4u);
                m_keys.AddData(m_keySize, key);
            }
        }
    } else if (size != 0 && m_keys.SetAllocSize(size) && m_keys.SetDataSize(size)) {
        file.ReadData(m_keys.GetData(), 1, size);
    }
    file.EndReadChunk();
    return true;
}

}  // namespace EngineCore
