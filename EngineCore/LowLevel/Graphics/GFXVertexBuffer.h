#pragma once
// The vertices of one piece of geometry: a system-memory copy of every vertex and, when the graphics device
// makes one, a device buffer that mirrors it. Vertices change only between Lock and Unlock; Unlock sends the
// locked byte range to the device. The buffer also reads and writes the vertex-buffer block of mesh files.
// Reference counted: the creator owns the first reference; the last Release destroys it.

#include <cstdint>

#include "EngineCore/LowLevel/Core/RefCounter.h"

namespace EngineCore {

class File;

class GFXVertexBuffer : public RefCounter {
public:
    // Attribute slots of AttributeOffsets.
    static constexpr uint32_t kPosition = 0, kNormal = 1, kTexCoord0 = 2, kTexCoord1 = 3, kTexCoord2 = 4,
                              kColor = 5, kSkinWeights = 6, kSkinIndices = 7, kTangent = 8;
    static constexpr uint32_t kAttributeCount = 9;
    static constexpr int8_t kAbsent = -1;
    static constexpr uint8_t kFlagFixedPoint = 0x2;

    GFXVertexBuffer();
    ~GFXVertexBuffer() override;

    /// Makes a buffer of count vertices of format (1-14) and usage (0 static, 1 dynamic). False with out null
    /// when the object cannot be allocated; a failed data allocation still hands the buffer out (and fails).
    static bool Create(uint8_t format, uint8_t usage, uint32_t count, GFXVertexBuffer*& out);
    /// The stride of a format (0 outside 1-14) and its nine attribute offsets (kAbsent where absent).
    static uint8_t GetFormatStride(uint8_t format);
    static void GetFormatOffsets(uint8_t format, int8_t offsets[kAttributeCount]);
    /// Whether a format carries four skin weights and four bone indices (2, 10, 12, 13 and 14).
    static bool IsSkinnedFormat(uint8_t format) {
        return format == 2 || format == 10 || format == 12 || format == 13 || format == 14;
    }
    /// Whether buffer is there and holds a colour per vertex.
    static bool HasColours(const GFXVertexBuffer* buffer) {
        return buffer && buffer->AttributeOffsets[kColor] >= 0;
    }

    /// Opens vertices [first, first + count) (count 0: all); mode 1 read, 2 write, 3 read-write. True when a
    /// range is locked. A range outside the buffer is refused.
    bool Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t discard);
    /// Closes the lock, uploading the range to the device buffer unless it was locked for reading.
    void Unlock();
    /// Allocates the zero-filled copy and asks the device for a device buffer. False when memory runs out.
    bool AllocateData();
    /// Destroys the device buffer, if any.
    void ReleaseDeviceBuffer();
    /// Gives the buffer count vertices, keeping the first ones. False when the temporary copy fails.
    bool Resize(uint32_t count);
    /// Writes the vertex-buffer block (marker, version 1, count, stride, format, data).
    [[nodiscard]] bool Save(File& file);
    /// Reads a vertex-buffer block in the marked or the older form.
    bool Load(File& file);
    /// Largest number of non-zero skin weights of a vertex (skinned formats only).
    void ComputeMaxSkinInfluences();
    /// Converts the float attributes to 16.16 fixed point (or back) in place.
    void ConvertFixedPoint(bool toFixed);
    /// Whether a colour has red, green or blue, and whether an alpha differs from 255.
    void AnalyseVertexColors(bool& hasColor, bool& hasTranslucency);

    /// Whether vertices a and b agree (floats within 0.001, bytes equal); formats without a comparison
    /// (4, 8, 11 to 14) never agree.
    bool Compare(uint32_t a, uint32_t b) const;

    uint8_t GetFormat() const { return Format; }
    uint8_t GetStride() const { return Stride; }
    uint32_t GetVertexCount() const { return VertexCount; }
    uint8_t* GetLockedData() const { return LockedData; }

    uint32_t VertexCount;
    uint8_t Stride;
    uint8_t Format;
    uint8_t LockMode;
    uint8_t Usage;
    uint32_t DrawnVertexCount;
    uint8_t* Data;
    uint8_t* LockedData;
    uint8_t Flags;
    uint8_t MaxSkinInfluences;
    uint32_t LockOffset;
    uint32_t LockSize;
    uint8_t LockDiscard;
    int8_t AttributeOffsets[kAttributeCount];
    uint8_t LightMapUVSet;
    uint32_t DeviceBuffer;

private:
    void FreeData();
    void SetFormat(uint8_t format);
};

}  // namespace EngineCore
