/*
 * Keeps vertices in a block of main memory and, where a device is present, in a device buffer of
 * the same size. The format number selects the stride and the byte offset of each attribute.
 * Access goes through Lock, which points LockedData at a range, and Unlock, which sends a changed
 * range to the device and clears the lock. Count and stride have to be set before AllocateData and
 * stay unchanged until both copies are released, because the sizes are recomputed from them.
 */
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/fixed32.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/Kernel/Kernel.h"

namespace EngineCore {

namespace {

constexpr int kCategoryDebug = 1;
constexpr int kCategoryRendering = 2;
// The modes are bits, read-write being both. Unlock compares with kLockRead alone, so the two
// modes that include writing cause an upload.
constexpr uint8_t kLockRead = 1;
constexpr uint8_t kLockWrite = 2;
constexpr uint8_t kLockReadWrite = 3;

// Offsets are bytes from the start of the vertex, and -1 marks an attribute the format lacks.
// Format 8, for example, has a stride of 44 with the position at 0, the normal at 12, the colour
// at 24 and texture coordinates at 28 and 36.
struct FormatLayout {
    uint8_t stride;
    int8_t offsets[GFXVertexBuffer::kAttributeCount];  // position, normal, tex 0-2, colour, weights, indices, tangent
};

// The fourteen vertex formats; index 0 stands for every format outside 1-14.
constexpr FormatLayout kFormats[15] = {
    {0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {32, {0, 12, 24, -1, -1, -1, -1, -1, -1}},
    {40, {0, 12, 24, -1, -1, -1, 32, 36, -1}},
    {4, {-1, -1, -1, -1, -1, 0, -1, -1, -1}},
    {16, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},
    {16, {0, -1, -1, -1, -1, 12, -1, -1, -1}},
    {24, {0, -1, 16, -1, -1, 12, -1, -1, -1}},
    {8, {-1, -1, 0, -1, -1, -1, -1, -1, -1}},
    {44, {0, 12, 28, 36, -1, 24, -1, -1, -1}},
    {40, {0, 12, 24, 32, -1, -1, -1, -1, -1}},
    {48, {0, 12, 24, 32, -1, -1, 40, 44, -1}},
    {52, {0, 12, 28, 36, 44, 24, -1, -1, -1}},
    {44, {0, 12, 28, -1, -1, 24, 36, 40, -1}},
    {52, {0, 12, 28, 36, -1, 24, 44, 48, -1}},
    {60, {0, 12, 28, 36, 44, 24, 52, 56, -1}},
};

// Unknown formats fall back to row 0, with stride 0 and no attributes, so a format byte read from
// a file cannot index past the table.
const FormatLayout& Layout(uint8_t format) { return kFormats[(format >= 1 && format <= 14) ? format : 0]; }

// These are the formats whose row in kFormats has an offset for weights and indices; a new skinned
// format must be added in both places.
bool IsSkinned(uint8_t format) {
    return format == 2 || format == 10 || format == 12 || format == 13 || format == 14;
}

// The 32-bit words that ConvertFixedPoint turns, as byte offsets in the vertex; count 0 for none.
uint32_t FixedPointWords(uint8_t format, uint32_t words[10]) {
    static const uint32_t kPositionNormalTex0[] = {0, 4, 8, 12, 16, 20, 24, 28};
    static const uint32_t kPositionTex0Colored[] = {0, 4, 8, 16, 20};
    uint32_t n = 0;
    switch (format) {
    case 1:
    case 2:
        for (uint32_t w : kPositionNormalTex0) words[n++] = w;
        break;
    case 4:  // nobody converts tangents; like format 7, the first two words
    case 7: words[n++] = 0; words[n++] = 4; break;
    case 5: words[n++] = 0; words[n++] = 4; words[n++] = 8; break;
    // The colour at offset 12 is packed bytes and not a float, so the list jumps from 8 to 16.
    // Weights and indices are left out of format 2 for the same reason.
    case 6:
        for (uint32_t w : kPositionTex0Colored) words[n++] = w;
        break;
    case 9:
    case 10:
        // Offsets 0 to 36 make ten words, which fills the caller's array exactly. In format 10 the
        // weights start at 40 and stay untouched.
        for (uint32_t w = 0; w <= 36; w += 4) words[n++] = w;
        break;
    // The remaining formats give no words, so for them ConvertFixedPoint changes the flag and
    // leaves the vertices as they are.
    default: break;
    }
    return n;
}

}  // namespace

GFXVertexBuffer::GFXVertexBuffer()
    : VertexCount(0), Stride(0), Format(0), LockMode(0), Usage(0), DrawnVertexCount(0), Data(nullptr),
      LockedData(nullptr), Flags(0), MaxSkinInfluences(4), LockOffset(0), LockSize(0), LockDiscard(0),
      AttributeOffsets{-1, -1, -1, -1, -1, -1, -1, -1, -1}, LightMapUVSet(0), DeviceBuffer(0) {}

GFXVertexBuffer::~GFXVertexBuffer() {
    FreeData();
    ReleaseDeviceBuffer();
}

// The object and its data are allocated separately. If AllocateData fails, the result is false but
// out still points to the object.
bool GFXVertexBuffer::Create(uint8_t format, uint8_t usage, uint32_t count, GFXVertexBuffer*& out) {
    out = nullptr;
    if (!Memory::Alloc(out, true, __FILE__, __LINE__, MemoryTag::Meshes)) {
        Log::Warning(kCategoryRendering, "Not enougth memory to allocate vertex buffer");
        return false;
    }
    out->VertexCount = count;
    out->DrawnVertexCount = count;
    out->Usage = usage;
    out->SetFormat(format);
    out->Stride = GetFormatStride(format);
    return out->AllocateData();
}

uint8_t GFXVertexBuffer::GetFormatStride(uint8_t format) { return Layout(format).stride; }

void GFXVertexBuffer::GetFormatOffsets(uint8_t format, int8_t offsets[kAttributeCount]) {
    std::memcpy(offsets, Layout(format).offsets, kAttributeCount);
}

// Sets the attribute offsets but leaves Stride alone: Create takes the stride from the format,
// while Load keeps the one stored in the file.
void GFXVertexBuffer::SetFormat(uint8_t format) {
    Format = format;
    GetFormatOffsets(format, AttributeOffsets);
}

// A count of 0 means the whole buffer. With a stride of 32, first 10 and count 5 give an offset of
// 320 and a size of 160 bytes. On failure LockedData is null, which makes a following Unlock skip
// the upload.
bool GFXVertexBuffer::Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t discard) {
    if (VertexCount == 0) Log::Error(kCategoryDebug, "Locking an empty vertex buffer");
    if (count == 0) count = VertexCount;
    LockedData = nullptr;
    // Compares with the vertices left after first rather than adding, as first + count could wrap.
    // In a buffer of 100, first 98 with count 5 is refused because 5 is more than 2.
    if (first > VertexCount || count > VertexCount - first) {
        if (VertexCount != 0) Log::Error(kCategoryDebug, "Locking outside a vertex buffer");
        return false;
    }
    LockOffset = first * Stride;
    LockSize = count * Stride;
    // An empty buffer, a stride of 0 or a missing data block ends here with no lock.
    if (LockSize != 0 && Data) {
        LockedData = Data + LockOffset;
        LockMode = mode;
        LockDiscard = discard;
    }
    return LockedData != nullptr;
}

// Sends just the locked range to the device. The fields are reset in every case, so a second
// Unlock does nothing.
void GFXVertexBuffer::Unlock() {
    if (LockedData && LockMode != kLockRead && DeviceBuffer) {
        if (GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice()) {
            device->UpdateVertexBuffer(DeviceBuffer, LockOffset, LockSize, LockedData, LockDiscard);
        }
    }
    LockedData = nullptr;
    LockMode = 0;
    LockOffset = 0;
    LockSize = 0;
    LockDiscard = 0;
}

bool GFXVertexBuffer::AllocateData() {
    // Multiplied in 64 bits so that a huge count is refused instead of wrapping round to a small
    // block.
    const uint64_t bytes = static_cast<uint64_t>(VertexCount) * Stride;
    if (bytes > Memory::kMaxBlockSize) {
        Log::Warning(kCategoryRendering, "Not enougth memory to allocate vertex buffer data");
        return false;
    }
    if (bytes != 0) {
        Data = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(bytes), MemoryTag::Meshes, __FILE__, __LINE__));
        if (!Data) {
            Log::Warning(kCategoryRendering, "Not enougth memory to allocate vertex buffer data");
            return false;
        }
        // Vertices that nobody has written read as zero, including those that Resize adds at the
        // end.
        std::memset(Data, 0, static_cast<size_t>(bytes));
    }
    GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    // A missing device or a failed device buffer is not an error: the copy in main memory is
    // enough for Lock, so the result is still true.
    if (device && device->CreateVertexBuffer(DeviceBuffer, Format, static_cast<uint32_t>(bytes), Usage)) {
        Memory::NotifyDeviceAlloc(MemoryTag::Meshes, static_cast<uint32_t>(bytes));
    }
    return true;
}

// The block size is recomputed here, so this has to run before VertexCount or Stride changes.
void GFXVertexBuffer::FreeData() {
    if (Data) Memory::FreeBlock(Data, VertexCount * Stride);
    Data = nullptr;
}

// Like FreeData, this depends on the old count and stride for the size it reports. The memory
// count is lowered even when the device is already gone.
void GFXVertexBuffer::ReleaseDeviceBuffer() {
    if (!DeviceBuffer) return;
    if (GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice()) device->DestroyVertexBuffer(DeviceBuffer);
    Memory::NotifyDeviceFree(MemoryTag::Meshes, VertexCount * Stride);
    DeviceBuffer = 0;
}

// Keeps the old vertices by way of a temporary copy, as both buffers are released and allocated
// anew. Growing from 100 to 150 vertices of 32 bytes copies 3200 bytes back and leaves the last 50
// vertices zero; shrinking drops the tail.
bool GFXVertexBuffer::Resize(uint32_t count) {
    if (count == VertexCount) return true;
    if (count == 0) {
        FreeData();
        ReleaseDeviceBuffer();
        VertexCount = 0;
        DrawnVertexCount = 0;
        return true;
    }
    const uint32_t oldBytes = VertexCount * Stride;
    uint8_t* copy = nullptr;
    if (oldBytes != 0) {
        copy = static_cast<uint8_t*>(Memory::TryAllocBlock(oldBytes, MemoryTag::Meshes, __FILE__, __LINE__));
        // Nothing has been released yet, so on this failure the buffer keeps its contents.
        if (!copy) return false;
    }
    if (Lock(kLockRead, 0, 0, 0)) {
        std::memcpy(copy, LockedData, oldBytes);
    }
    Unlock();
    FreeData();
    ReleaseDeviceBuffer();
    VertexCount = count;
    DrawnVertexCount = count;
    if (AllocateData()) {
        const uint32_t newBytes = count * Stride;
        if (copy && Lock(kLockWrite, 0, 0, 0)) {
            std::memcpy(LockedData, copy, oldBytes < newBytes ? oldBytes : newBytes);
            Unlock();
        }
    } else {
        VertexCount = 0;  // the data is gone: keep the buffer consistent with it
        DrawnVertexCount = 0;
    }
    if (copy) Memory::FreeBlock(copy, oldBytes);
    return true;
}

bool GFXVertexBuffer::Save(File& file) {
    // Lock fails on a buffer without vertices, so an empty one is reported as an error and writes
    // nothing.
    if (!Lock(kLockRead, 0, 0, 0)) {
        Log::Error(kCategoryRendering, "Could not lock vertex buffer data while attempting to save it");
        return false;
    }
    // Load sees this marker as 0xFFFFFFFF and so tells the block from the older form, which starts
    // directly with the vertex count.
    file << static_cast<int32_t>(-1);
    file << static_cast<unsigned char>(1);
    file << VertexCount;
    file << static_cast<unsigned char>(Stride);
    file << static_cast<unsigned char>(Format);
    file.WriteData(LockedData, Stride, VertexCount);
    Unlock();
    return true;
}

// Drops the current contents first, so a failed load does not bring back the old vertices. The
// count stays 0 until the block has been checked against the file.
bool GFXVertexBuffer::Load(File& file) {
    FreeData();
    ReleaseDeviceBuffer();
    VertexCount = 0;
    DrawnVertexCount = 0;
    uint32_t first = 0;
    file >> first;
    uint32_t count = first;
    unsigned char version = 0, stride = 0, format = 0;
    if (first == 0xFFFFFFFFu) {
        file >> version;  // any version loads like version 1
        file >> count;
    }
    file >> stride;
    file >> format;
    // The older form has no marker; there a stride of 4 is always a colour stream.
    if (first != 0xFFFFFFFFu && stride == 4) format = 3;
    SetFormat(format);
    Stride = stride;
    if (file.HasFailed()) {
        Log::Error(kCategoryRendering, "Truncated vertex buffer block");
        Stride = 0;
        return false;
    }
    // An empty block is valid: format and stride are kept and nothing is allocated.
    if (count == 0) return true;
    const uint32_t size = file.GetBuffer().GetDataSize();
    const uint32_t left = file.GetCursor() < size ? size - file.GetCursor() : 0;
    const uint8_t needed = GetFormatStride(format);
    // The stride may exceed what the format needs but not fall below it. Checking against the
    // bytes left stops a damaged count from causing a huge allocation: 1000 vertices of 32 bytes
    // need 32000 bytes still in the file.
    if (stride == 0 || stride < needed || static_cast<uint64_t>(count) * stride > left) {
        Log::ErrorF(kCategoryRendering, "Bad vertex buffer block : %u vertices of %u bytes (format %u)", count,
                    static_cast<unsigned>(stride), static_cast<unsigned>(format));
        return false;
    }
    VertexCount = count;
    DrawnVertexCount = count;
    if (!AllocateData()) {
        VertexCount = 0;
        DrawnVertexCount = 0;
        return false;
    }
    if (!Lock(kLockWrite, 0, 0, 0)) {
        Log::Error(kCategoryRendering, "Could not lock vertex buffer data while attempting to load it");
        return false;
    }
    file.ReadData(LockedData, stride, count);
    Unlock();
    // Runs after Unlock because it takes a lock of its own, and there is one set of lock fields
    // per buffer.
    ComputeMaxSkinInfluences();
    return true;
}

// Finds the highest weight slot in use by any vertex. Formats without weights return early and
// keep the value they had, which the constructor sets to 4.
void GFXVertexBuffer::ComputeMaxSkinInfluences() {
    if (!IsSkinned(Format)) return;
    const int8_t weights = AttributeOffsets[kSkinWeights];
    if (weights < 0 || static_cast<uint32_t>(weights) + 4 > Stride) return;
    if (!Lock(kLockReadWrite, 0, 0, 0)) return;
    MaxSkinInfluences = 0;
    for (uint32_t v = 0; v < VertexCount; ++v) {
        const uint8_t* w = LockedData + v * Stride + weights;
        // Looks for the last nonzero weight and does not count them: 200, 55, 0, 0 gives 2, but
        // 128, 0, 127, 0 gives 3, because slots up to the third must be read.
        uint8_t influences = w[3] ? 4 : w[2] ? 3 : w[1] ? 2 : w[0] ? 1 : 0;
        if (influences > MaxSkinInfluences) MaxSkinInfluences = influences;
    }
    Unlock();
}

void GFXVertexBuffer::ConvertFixedPoint(bool toFixed) {
    // The flag records which form the data is in, so asking twice for the same form does not
    // convert the words twice.
    if (((Flags & kFlagFixedPoint) != 0) == toFixed) return;
    if (!Lock(kLockReadWrite, 0, 0, 0)) return;
    uint32_t words[10];
    const uint32_t n = FixedPointWords(Format, words);
    for (uint32_t v = 0; v < VertexCount; ++v) {
        uint8_t* vertex = LockedData + v * Stride;
        for (uint32_t k = 0; k < n; ++k) {
            if (words[k] + 4 > Stride) continue;  // a stride read from a file may be shorter than the format
            if (toFixed) {
                float f;
                // The words are moved with memcpy because the same bytes hold a float before and
                // an integer after, and a vertex need not be aligned for either.
                std::memcpy(&f, vertex + words[k], 4);
                const int32_t x = fixed32(f).value;
                std::memcpy(vertex + words[k], &x, 4);
            } else {
                int32_t x;
                std::memcpy(&x, vertex + words[k], 4);
                // The integer has 16 fractional bits, so 98304 becomes 1.5.
                const float f = static_cast<float>(x) * (1.0f / 65536.0f);
                std::memcpy(vertex + words[k], &f, 4);
            }
        }
    }
    Unlock();
    if (toFixed) {
        Flags |= kFlagFixedPoint;
    } else {
        Flags &= static_cast<uint8_t>(~kFlagFixedPoint);
    }
}

// Both results stay false when the format has no colour, the stride is too short for it or the
// lock fails. The loop stops as soon as both are true.
void GFXVertexBuffer::AnalyseVertexColors(bool& hasColor, bool& hasTranslucency) {
    hasColor = false;
    hasTranslucency = false;
    const int8_t color = AttributeOffsets[kColor];
    if (color < 0 || static_cast<uint32_t>(color) + 4 > Stride) return;
    if (!Lock(kLockRead, 0, 0, 0)) return;
    for (uint32_t v = 0; v < VertexCount && !(hasColor && hasTranslucency); ++v) {
        const uint8_t* c = LockedData + v * Stride + color;
        // Read as one little-endian word: the low byte is the first byte in memory.
        const uint32_t word = ReadLittle32(c);
        // The first byte is the one tested for translucency, and the other three count as colour
        // when any is nonzero. A word of 255 sets neither result, while 128 sets translucency
        // alone.
        if (word > 255) hasColor = true;
        if ((word & 0xFF) != 255) hasTranslucency = true;
    }
    Unlock();
}

}  // namespace EngineCore
