#include "EngineCore/LowLevel/Core/FFTransform.h"

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {

// A quarter turn of sines and cosines: entry i is angle i * 2pi/8192, the angle accumulated in double and
// rounded to float before sinf and cosf.
constexpr uint32_t kQuarter = 2048;
constexpr uint32_t kFullTurn = 4 * kQuarter;
float g_sin[kQuarter];
float g_cos[kQuarter];

bool BuildTables() {
    const double step = 2.0 * 3.14159265358979323846 / kFullTurn;
    double angle = 0.0;
    for (uint32_t i = 0; i < kQuarter; ++i) {
        const float a = static_cast<float>(angle);
        g_sin[i] = std::sin(a);
        g_cos[i] = std::cos(a);
        angle += step;
    }
    return true;
}

// cos and sin of the angle at table index i of a full turn, through the quarter-wave symmetries.
void Twiddle(uint32_t i, float& c, float& s) {
    const uint32_t r = i % kQuarter;
    switch ((i / kQuarter) % 4) {
        case 0: c = g_cos[r]; s = g_sin[r]; break;
        case 1: c = -g_sin[r]; s = g_cos[r]; break;
        case 2: c = -g_cos[r]; s = -g_sin[r]; break;
        default: c = g_sin[r]; s = -g_cos[r]; break;
    }
}

uint32_t ReverseBits(uint32_t v, uint32_t bits) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1u);
    return r;
}

uint32_t Log2(uint32_t powerOfTwo) {
    uint32_t bits = 0;
    while ((1u << bits) < powerOfTwo) ++bits;
    return bits;
}

// |X| from m = |X|^2 as 1/y, y one Newton step from the bit-level estimate of 1/sqrt(m).
float Magnitude(float m) {
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    bits = 0x5F375A84u - bits / 2;
    float y;
    std::memcpy(&y, &bits, sizeof y);
    y = y * (1.5f - 0.5f * m * y * y);
    return 1.0f / y;
}

}  // namespace

FFTransform::FFTransform() {
    static const bool built = BuildTables();
    (void)built;
}

FFTransform::~FFTransform() { Destroy(); }

bool FFTransform::Create(uint32_t ownerValue, uint32_t capacity) {
    Destroy();
    m_ownerValue = ownerValue;
    m_capacity = capacity;
    bool ok = Memory::TryAllocArray(m_output, capacity, false, __FILE__, __LINE__, MemoryTag::None);
    ok = Memory::TryAllocArray(m_real, capacity, false, __FILE__, __LINE__, MemoryTag::None) && ok;
    ok = Memory::TryAllocArray(m_imaginary, capacity, false, __FILE__, __LINE__, MemoryTag::None) && ok;
    return ok;
}

void FFTransform::Destroy() {
    Memory::FreeArray(m_output, false);
    Memory::FreeArray(m_real, false);
    Memory::FreeArray(m_imaginary, false);
}

bool FFTransform::Compute(SampleCursor& cursor, bool keepInput) {
    if (!m_output || !m_real || !m_imaginary) return false;
    const uint32_t width = cursor.bytesPerSample;
    uint32_t n = 0;
    // A width of 0 has no samples to count (it would divide by zero).
    if (cursor.data && cursor.size >= 1 && width != 0) {
        n = static_cast<uint32_t>(cursor.size) / width;
        if (cursor.stereo) n /= 2;
    }
    if (n > m_capacity) return false;
    // The butterflies and the bit reversal need a power of two; anything else would be a wrong spectrum.
    if (n & (n - 1)) return false;
    if (n > 0 && (width == 1 || width == 2)) {
        // Every byte read must lie inside the block (a read offset or channel 1 of mono data would pass it).
        const uint64_t frame = static_cast<uint64_t>(width) * (cursor.stereo ? 2 : 1);
        const uint64_t first = static_cast<uint64_t>(cursor.offset) + (cursor.channel == 1 ? width : 0);
        if (first + (n - 1) * frame + width > static_cast<uint64_t>(cursor.size)) return false;
    }
    m_sampleCount = n;
    ReadSamples(cursor, n, keepInput);
    Transform(n);

    const float count = static_cast<float>(n);
    for (uint32_t k = 0; k < n / 2; ++k) {
        if (keepInput) {
            m_output[k] = 2.0f * m_real[k] / count;
        } else {
            const float magnitude = Magnitude(m_real[k] * m_real[k] + m_imaginary[k] * m_imaginary[k]);
            m_output[k] = (k == 0 ? magnitude : 2.0f * magnitude) / count;
        }
    }
    return true;
}

void FFTransform::ReadSamples(SampleCursor& cursor, uint32_t n, bool keepInput) {
    const uint32_t width = cursor.bytesPerSample;
    const uint32_t channelOffset = cursor.channel == 1 ? width : 0;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t sample = -1;  // an unknown sample width reads -1
        if (width == 1 || width == 2) {
            const uint8_t* p = cursor.data + cursor.offset + channelOffset;
            sample = width == 1 ? static_cast<int8_t>(p[0])
                                : static_cast<int16_t>(ReadLittle16(p));
        }
        m_real[i] = static_cast<float>(sample);
        m_imaginary[i] = 0.0f;
        if (keepInput) m_output[i] = m_real[i];
        cursor.offset += cursor.stereo ? 2 * width : width;
    }
}

void FFTransform::Transform(uint32_t n) {
    // Radix-2 decimation in time on natural-order input: each stage's butterflies t = w b, b' = a - t,
    // a' = a + t take w = cos - i sin from the tables at the truncated index angle * 8192 / 2pi, and the
    // result comes out in bit-reversed order.
    for (uint32_t half = n / 2; half >= 1; half /= 2) {
        const uint32_t blocks = n / (2 * half);
        const uint32_t blockBits = Log2(blocks);
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint64_t exponent = static_cast<uint64_t>(ReverseBits(b, blockBits)) * half;
            float c, s;
            Twiddle(static_cast<uint32_t>(exponent * kFullTurn / n), c, s);
            for (uint32_t i = b * 2 * half, end = i + half; i < end; ++i) {
                const uint32_t j = i + half;
                const float tr = c * m_real[j] + s * m_imaginary[j];
                const float ti = c * m_imaginary[j] - s * m_real[j];
                m_real[j] = m_real[i] - tr;
                m_imaginary[j] = m_imaginary[i] - ti;
                m_real[i] += tr;
                m_imaginary[i] += ti;
            }
        }
    }
    const uint32_t bits = Log2(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = ReverseBits(i, bits);
        if (i < j) {
            const float tr = m_real[i];
            m_real[i] = m_real[j];
            m_real[j] = tr;
            const float ti = m_imaginary[i];
            m_imaginary[i] = m_imaginary[j];
            m_imaginary[j] = ti;
        }
    }
}

}  // namespace EngineCore
