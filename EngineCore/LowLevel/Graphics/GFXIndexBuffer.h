#pragma once
// The vertex indices of one piece of geometry: a CPU copy (always kept) and, when the device makes one, a
// device buffer object that draws read from. A draw uses the first DrawCount indices. The OpenGL ES device
// draws only 16-bit buffers; ReduceTo16Bit turns a 32-bit buffer whose indices all fit into one. Also reads
// and writes the index-buffer block of mesh files. Reference counted: the last Release destroys it.

#include <cstdint>

#include "EngineCore/LowLevel/Core/RefCounter.h"

namespace EngineCore {

class File;

class GFXIndexBuffer : public RefCounter {
public:
    GFXIndexBuffer();
    ~GFXIndexBuffer() override;

    /// Makes an empty buffer. False (out null) when memory runs out.
    static bool Create(GFXIndexBuffer*& out);
    /// Makes a buffer of count zeroed indices of indexSize bytes (2 or 4). A failed data allocation still
    /// hands the buffer out and returns false.
    static bool Create(uint8_t indexSize, uint8_t usage, uint32_t count, GFXIndexBuffer*& out);

    /// Allocates the zeroed CPU copy and asks the device for a buffer object.
    bool AllocateData();
    /// Opens indices [first, first + count) (count 0: all); true when a range is locked. A range outside
    /// the buffer is refused.
    bool Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t flags);
    /// Closes the lock; a write lock uploads the range and, for a static buffer, recomputes MinIndex/MaxIndex.
    void Unlock();
    /// Writes the block FF FF FF FF 01, count, size, indices.
    [[nodiscard]] bool Save(File& file);
    /// Reads a block in the marked or the older form.
    bool Load(File& file);
    /// Rewrites a 32-bit buffer with 16-bit indices when all of them fit.
    void ReduceTo16Bit();

    uint32_t IndexCount;
    uint32_t DrawCount;
    uint32_t MinIndex;
    uint32_t MaxIndex;
    uint8_t IndexSize;
    uint8_t Usage;
    uint8_t LockMode;
    uint8_t LockFlags;
    uint8_t* Data;
    uint8_t* LockedData;
    uint32_t LockedOffset;
    uint32_t LockedSize;
    uint32_t DeviceBuffer;

private:
    void FreeData();
    void ReleaseDeviceBuffer();
};

}  // namespace EngineCore
