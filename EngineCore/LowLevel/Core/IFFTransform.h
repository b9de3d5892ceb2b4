#pragma once
// The two-dimensional inverse Fourier transform of an n x n complex grid (n a power of two), used by the
// ocean. The input is not owned: n x n pairs (real, imaginary), row-major. The result is unnormalised
// (no division by n^2), computed in single precision in place over the owned output arrays, and its real
// part is negated wherever row + column is even (which centres the spectrum's frequencies). Normalize maps
// the real output into 0..1 with a scale that only ever grows.

#include <cstdint>

namespace EngineCore {

class IFFTransform {
public:
    IFFTransform() = default;
    ~IFFTransform() { Destroy(); }
    IFFTransform(const IFFTransform&) = delete;
    IFFTransform& operator=(const IFFTransform&) = delete;

    /// False unless n is a power of two (1, 2, 4 ...) small enough for n x n floats in one block; frees any
    /// arrays, stores n and allocates the outputs; false when an allocation fails.
    bool Create(int32_t n);
    /// False for null; else stores the input.
    bool SetInput(const float* complexValues);
    /// False without outputs or input; else transforms the input into the outputs.
    bool Compute();
    /// False without outputs. A scale of 0 takes the largest magnitude of the real output seen so far (plus
    /// 1e-6); every real value v becomes (s + v) / (2 s), clamped to 0..1.
    bool Normalize(float scale);
    const float* GetOutput() const { return m_real; }
    const float* GetImaginaryOutput() const { return m_imaginary; }
    int32_t GetSize() const { return m_size; }
    float GetMaximum() const { return m_maximum; }
    void Destroy();

private:
    // The transform along one line of n values spaced by stride.
    void TransformLine(float* re, float* im, uint32_t stride) const;

    const float* m_input = nullptr;
    float* m_real = nullptr;
    float* m_imaginary = nullptr;
    // Each index 0 .. n - 1 with its log2(n) bits reversed.
    uint32_t* m_reversed = nullptr;
    uint32_t m_bits = 0;
    int32_t m_size = -1;
    float m_maximum = -1.0f;
};

}  // namespace EngineCore
