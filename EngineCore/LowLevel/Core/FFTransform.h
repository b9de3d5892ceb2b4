#pragma once
// Turns a block of PCM samples into spectrum values for the sound device's analyser. The device creates
// one transform (Create with the capacity), runs Compute on each captured block and reads the output
// array; Destroy (or the destructor) gives the arrays back. The sine and cosine tables of a quarter turn
// are shared by every transform and built by the first constructor. No allocation during Compute.

#include <cstdint>

namespace EngineCore {

class FFTransform {
public:
    /// Where Compute reads its samples; it advances offset by every sample read.
    struct SampleCursor {
        uint32_t channel = 0;          ///< 1 takes the second sample of each frame, any other value the first
        const uint8_t* data = nullptr; ///< the PCM bytes; null means no samples
        int32_t size = 0;              ///< bytes available at data
        uint32_t bytesPerSample = 0;   ///< 1 (signed 8-bit) or 2 (signed 16-bit little-endian)
        uint8_t stereo = 0;            ///< non-zero when two channels alternate
        uint32_t offset = 0;           ///< read offset in bytes from data
    };

    /// Builds the shared tables on first use; every field starts at 0.
    FFTransform();
    /// Gives the arrays back.
    ~FFTransform();
    FFTransform(const FFTransform&) = delete;
    FFTransform& operator=(const FFTransform&) = delete;

    /// Keeps the owner value and allocates three arrays of capacity floats (none for 0); arrays of an
    /// earlier Create are given back first. False when an allocation failed (Compute then fails).
    bool Create(uint32_t ownerValue, uint32_t capacity);
    /// Frees the three arrays.
    void Destroy();
    /// Reads N samples (size / bytes per sample, halved for stereo; 0 without data) and transforms them.
    /// Output k < N/2: without keepInput the magnitude |X0|/N, then 2|Xk|/N; with keepInput 2 Re(Xk)/N,
    /// and output[N/2 ..] keeps the input samples. False, with the arrays untouched, when not created,
    /// when N exceeds the capacity or is not a power of two, or when the samples would lie past size.
    bool Compute(SampleCursor& cursor, bool keepInput);

    uint32_t GetOwnerValue() const { return m_ownerValue; }
    /// N of the last Compute.
    uint32_t GetSampleCount() const { return m_sampleCount; }
    uint32_t GetCapacity() const { return m_capacity; }
    /// The spectrum (capacity floats), null before Create.
    const float* GetOutput() const { return m_output; }
    /// Real and imaginary parts of the last transform, in natural order.
    const float* GetReal() const { return m_real; }
    const float* GetImaginary() const { return m_imaginary; }

private:
    void ReadSamples(SampleCursor& cursor, uint32_t n, bool keepInput);
    void Transform(uint32_t n);

    uint32_t m_ownerValue = 0;
    uint32_t m_sampleCount = 0;
    uint32_t m_capacity = 0;
    float* m_output = nullptr;
    float* m_real = nullptr;
    float* m_imaginary = nullptr;
};

}  // namespace EngineCore
