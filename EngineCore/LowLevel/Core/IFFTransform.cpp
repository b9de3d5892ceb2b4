/*
 * Runs a radix-2 inverse transform over a square grid, first along the rows and then along the
 * columns, and can map the real result into 0..1. Create sizes the arrays and builds the
 * bit-reversal table, SetInput keeps a pointer, Compute reads through it, and Normalize rewrites
 * the real output in place. The input must therefore stay alive until Compute has run, and it must
 * match the size last given to Create.
 */
#include "EngineCore/LowLevel/Core/IFFTransform.h"

#include <cmath>

#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {

uint32_t Log2(uint32_t n) {
    uint32_t m = 0;
    while ((1u << m) < n) ++m;
    return m;
}

uint32_t Reverse(uint32_t index, uint32_t bits) {
    uint32_t r = 0;
    // Bit b moves to place bits - 1 - b: with 3 bits, index 6 (110) becomes 3 (011).
    for (uint32_t b = 0; b < bits; ++b) r |= ((index >> b) & 1u) << (bits - 1 - b);
    return r;
}

}  // namespace

void IFFTransform::Destroy() {
    Memory::FreeArray(m_real, false);
    Memory::FreeArray(m_imaginary, false);
    Memory::FreeArray(m_reversed, false);
}

bool IFFTransform::Create(int32_t n) {
    if (n <= 0 || (n & (n - 1)) != 0) return false;
    // The product needs 64 bits: n = 65536 already gives 2^32 cells.
    const uint64_t cells = uint64_t(n) * uint64_t(n);
    if (cells * sizeof(float) > Memory::kMaxBlockSize) return false;
    // The input pointer and the running maximum are not reset here, so both carry over to the new
    // size.
    Destroy();
    m_size = n;
    const uint32_t count = static_cast<uint32_t>(cells);
    if (!Memory::TryAllocArray(m_real, count, false, __FILE__, __LINE__, MemoryTag::None)) return false;
    if (!Memory::TryAllocArray(m_imaginary, count, false, __FILE__, __LINE__, MemoryTag::None) ||
        !Memory::TryAllocArray(m_reversed, static_cast<uint32_t>(n), false, __FILE__, __LINE__, MemoryTag::None)) {
        Destroy();
        return false;
    }
    m_bits = Log2(static_cast<uint32_t>(n));
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) m_reversed[i] = Reverse(i, m_bits);
    return true;
}

bool IFFTransform::SetInput(const float* complexValues) {
    if (!complexValues) return false;
    m_input = complexValues;
    return true;
}

// Expects the line in bit-reversed order and leaves it in natural order.
void IFFTransform::TransformLine(float* re, float* im, uint32_t stride) const {
    const uint32_t n = static_cast<uint32_t>(m_size);
    const uint32_t m = m_bits;
    // Twiddles by the half-angle recurrence: each stage's root of unity from the previous one's.
    float c1 = -1.0f, c2 = 0.0f;
    uint32_t l2 = 1;
    for (uint32_t stage = 0; stage < m; ++stage) {
        const uint32_t l1 = l2;
        l2 <<= 1;
        float u1 = 1.0f, u2 = 0.0f;
        for (uint32_t j = 0; j < l1; ++j) {
            // Pairs values l1 apart: for n = 8 in stage 1, j = 0 joins (0, 2) and (4, 6), and j =
            // 1 joins (1, 3) and (5, 7).
            for (uint32_t i = j; i < n; i += l2) {
                const uint32_t a = i * stride, b = (i + l1) * stride;
                const float t1 = u1 * re[b] - u2 * im[b];
                const float t2 = u1 * im[b] + u2 * re[b];
                re[b] = re[a] - t1;
                im[b] = im[a] - t2;
                re[a] += t1;
                im[a] += t2;
            }
            const float z = u1 * c1 - u2 * c2;
            u2 = u1 * c2 + u2 * c1;
            u1 = z;
        }
        // c2 comes first because both lines need the old c1. The root goes from -1 to i, and its
        // positive imaginary part makes the transform the inverse one.
        c2 = std::sqrt((1.0f - c1) / 2.0f);
        c1 = std::sqrt((1.0f + c1) / 2.0f);
    }
}

bool IFFTransform::Compute() {
    if (!m_real || !m_imaginary || !m_input) return false;
    const uint32_t n = static_cast<uint32_t>(m_size);
    // Rows and columns in bit-reversed order.
    for (uint32_t l = 0; l < n; ++l) {
        const float* row = m_input + 2 * m_reversed[l] * n;
        for (uint32_t c = 0; c < n; ++c) {
            m_real[l * n + c] = row[2 * m_reversed[c]];
            m_imaginary[l * n + c] = row[2 * m_reversed[c] + 1];
        }
    }
    for (uint32_t r = 0; r < n; ++r) TransformLine(m_real + r * n, m_imaginary + r * n, 1);
    // The copy above already reordered the rows too, so the columns are ready for the same
    // routine.
    for (uint32_t c = 0; c < n; ++c) TransformLine(m_real + c, m_imaginary + c, n);
    for (uint32_t r = 0; r < n; ++r)
        for (uint32_t c = (r & 1u); c < n; c += 2) m_real[r * n + c] = -m_real[r * n + c];
    return true;
}

bool IFFTransform::Normalize(float scale) {
    if (!m_real) return false;
    const uint32_t count = static_cast<uint32_t>(m_size) * static_cast<uint32_t>(m_size);
    float s = scale;
    if (s == 0.0f) {
        float lowest = 1e7f, highest = -1e7f;
        for (uint32_t i = 0; i < count; ++i) {
            if (m_real[i] < lowest) lowest = m_real[i];
            if (m_real[i] > highest) highest = m_real[i];
        }
        const float magnitude = std::fabs(lowest) > std::fabs(highest) ? std::fabs(lowest) : std::fabs(highest);
        // A maximum that never falls keeps the mapping from jumping between successive grids; an
        // explicit scale leaves it untouched.
        if (magnitude > m_maximum) m_maximum = magnitude;
        // The small addend keeps the divisor above zero when the whole output is zero.
        s = m_maximum + 1e-6f;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Zero lands on 0.5, and with s = 4 a value of -2 gives 0.25. The negated test below also
        // sends NaN to 0.
        const float v = (s + m_real[i]) / (2.0f * s);
        m_real[i] = !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
    }
    return true;
}

}  // namespace EngineCore
