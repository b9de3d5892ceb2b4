/*
 * Keeps a CPU copy of the indices and mirrors changes to it into a device buffer. Writers go
 * through Lock and Unlock: Lock hands out a pointer into the CPU copy, and Unlock uploads the
 * locked range. Load and ReduceTo16Bit replace the storage in a fixed order: free both copies, set
 * size and count, allocate, lock, fill, unlock. Freeing computes its byte count from IndexSize and
 * IndexCount, so neither may change while the old storage is still held.
 */
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"

#include <cstring>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

namespace EngineCore {

namespace {

constexpr int kCategoryDebug = 1;
constexpr int kCategoryLoadSave = 3;
// Unlock tests for this mode alone, so it treats any other mode as a write.
constexpr uint8_t kLockRead = 1;
constexpr uint8_t kLockWrite = 2;

// Reads any size other than 2 as 4 bytes, so callers check IndexSize first.
uint32_t IndexAt(const uint8_t* data, uint8_t size, uint32_t i) {
    return size == 2 ? ReadLittle16(data + i * 2u) : ReadLittle32(data + i * 4u);
}

GFXDevice* Device() { return Kernel::GetInstance()->GetGraphicDevice(); }

}  // namespace

// The range 0 to 0xFFFFFFFF covers any index, so the bounds hold before the first write lock has
// computed real ones.
GFXIndexBuffer::GFXIndexBuffer()
    : IndexCount(0), DrawCount(0), MinIndex(0), MaxIndex(0xFFFFFFFFu), IndexSize(4), Usage(0), LockMode(0),
      LockFlags(0), Data(nullptr), LockedData(nullptr), LockedOffset(0), LockedSize(0), DeviceBuffer(0) {}

GFXIndexBuffer::~GFXIndexBuffer() {
    FreeData();
    ReleaseDeviceBuffer();
}

bool GFXIndexBuffer::Create(GFXIndexBuffer*& out) {
    out = nullptr;
    if (!Memory::Alloc(out, true, __FILE__, __LINE__, MemoryTag::Meshes)) {
        Log::Warning(kCategoryLoadSave, "Not enougth memory to allocate index buffer");
        return false;
    }
    return true;
}

bool GFXIndexBuffer::Create(uint8_t indexSize, uint8_t usage, uint32_t count, GFXIndexBuffer*& out) {
    if (!Create(out)) return false;
    // AllocateData takes its size and usage from these fields, so they are set first.
    out->IndexSize = indexSize;
    out->IndexCount = count;
    out->Usage = usage;
    out->DrawCount = count;
    return out->AllocateData();
}

// Overwrites Data without freeing it, so the old storage must be gone before the call. A device
// that makes no buffer is no failure: the CPU copy alone still answers true.
bool GFXIndexBuffer::AllocateData() {
    // In 32 bits, 0x40000001 indices of 4 bytes would wrap to 4 bytes and pass the limit.
    const uint64_t bytes = static_cast<uint64_t>(IndexSize) * IndexCount;
    if (bytes > Memory::kMaxBlockSize) {
        Log::Warning(kCategoryLoadSave, "Not enougth memory to allocate Index buffer data");
        return false;
    }
    if (bytes != 0) {
        Data = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(bytes), MemoryTag::Meshes, __FILE__, __LINE__));
        if (!Data) {
            Log::Warning(kCategoryLoadSave, "Not enougth memory to allocate Index buffer data");
            return false;
        }
        std::memset(Data, 0, static_cast<size_t>(bytes));
    }
    GFXDevice* device = Device();
    if (device && device->CreateIndexBuffer(DeviceBuffer, IndexSize, static_cast<uint32_t>(bytes), Usage)) {
        Memory::NotifyDeviceAlloc(MemoryTag::Meshes, static_cast<uint32_t>(bytes));
    }
    return true;
}

void GFXIndexBuffer::FreeData() {
    if (Data) Memory::FreeBlock(Data, IndexSize * IndexCount);
    Data = nullptr;
}

void GFXIndexBuffer::ReleaseDeviceBuffer() {
    if (!DeviceBuffer) return;
    if (GFXDevice* device = Device()) device->DestroyIndexBuffer(DeviceBuffer);
    Memory::NotifyDeviceFree(MemoryTag::Meshes, IndexSize * IndexCount);
    DeviceBuffer = 0;
}

bool GFXIndexBuffer::Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t flags) {
    if (IndexCount == 0) Log::Error(kCategoryDebug, "Locking an empty index buffer");
    if (count == 0) count = IndexCount;
    // Cleared before the range check, so an Unlock after a refused lock uploads nothing.
    LockedData = nullptr;
    // Testing first beforehand keeps the subtraction from wrapping, and first + count, which could
    // overflow, is not formed. As count 0 has become IndexCount, it passes only with first 0.
    if (first > IndexCount || count > IndexCount - first) {
        if (IndexCount != 0) Log::Error(kCategoryDebug, "Locking outside an index buffer");
        return false;
    }
    LockedOffset = first * IndexSize;
    LockedSize = count * IndexSize;
    if (LockedSize != 0 && Data) {
        LockedData = Data + LockedOffset;
        LockMode = mode;
        LockFlags = flags;
    }
    return LockedData != nullptr;
}

void GFXIndexBuffer::Unlock() {
    if (LockedData && LockMode != kLockRead) {
        if (DeviceBuffer) {
            if (GFXDevice* device = Device()) {
                device->UpdateIndexBuffer(DeviceBuffer, LockedOffset, LockedSize, LockedData, LockFlags);
            }
        }
        // The whole buffer is scanned, not just the locked range, because a partial write may have
        // replaced the index that held the old minimum or maximum. Indices 5, 9, 7 give 5 and 9.
        if (Usage == 0) {
            if (IndexSize == 2 || IndexSize == 4) {
                MinIndex = 0xFFFFFFFFu;
                MaxIndex = 0;
                for (uint32_t i = 0; i < IndexCount; ++i) {
                    const uint32_t index = IndexAt(Data, IndexSize, i);
                    if (index < MinIndex) MinIndex = index;
                    if (index > MaxIndex) MaxIndex = index;
                }
            } else {
                MinIndex = 0;
                MaxIndex = 0xFFFFFFFFu;
            }
        }
    }
    LockMode = 0;
    LockFlags = 0;
    LockedData = nullptr;
    LockedOffset = 0;
    LockedSize = 0;
}

bool GFXIndexBuffer::Save(File& file) {
    // An empty buffer cannot be locked, so saving one fails. The read mode keeps Unlock from
    // uploading or rescanning.
    if (!Lock(kLockRead, 0, 0, 0)) {
        Log::Error(kCategoryLoadSave, "Could not lock index buffer data while attempting to save it");
        return false;
    }
    // Load tells the two forms apart by this first word; three 16-bit indices make a block of 4 +
    // 1 + 4 + 1 + 6 = 16 bytes.
    file << static_cast<int32_t>(-1);
    file << static_cast<unsigned char>(1);
    file << IndexCount;
    file << static_cast<unsigned char>(IndexSize);
    file.WriteData(Data, IndexSize, IndexCount);
    Unlock();
    return true;
}

bool GFXIndexBuffer::Load(File& file) {
    // Both calls need the old IndexCount, so they come before it is zeroed.
    FreeData();
    ReleaseDeviceBuffer();
    IndexCount = 0;
    DrawCount = 0;
    uint32_t first = 0;
    file >> first;
    uint32_t count = first;
    // The older form starts with the count itself and has no version byte.
    if (first == 0xFFFFFFFFu) {
        unsigned char version = 0;
        file >> version;  // read, not interpreted
        file >> count;
    }
    unsigned char size = 0;
    file >> size;
    if (file.HasFailed()) {
        Log::Error(kCategoryLoadSave, "Truncated index buffer block");
        return false;
    }
    if (count == 0) {
        IndexSize = size;
        return true;
    }
    const uint32_t bytesInFile = file.GetBuffer().GetDataSize();
    // The count is checked against the bytes left before anything is allocated, so a damaged count
    // cannot ask for a huge block: 1000 indices of 4 bytes need 4000 bytes still unread.
    const uint32_t left = file.GetCursor() < bytesInFile ? bytesInFile - file.GetCursor() : 0;
    if ((size != 2 && size != 4) || static_cast<uint64_t>(count) * size > left) {
        Log::ErrorF(kCategoryLoadSave, "Bad index buffer block : %u indices of %u bytes", count,
                    static_cast<unsigned>(size));
        return false;
    }
    IndexSize = size;
    IndexCount = count;
    DrawCount = count;
    if (!AllocateData()) {
        // The counts must not promise indices that have no data behind them.
        IndexCount = 0;
        DrawCount = 0;
        return false;
    }
    if (!Lock(kLockWrite, 0, 0, 0)) {
        Log::Error(kCategoryLoadSave, "Could not lock index buffer data while attempting to load it");
        return false;
    }
    file.ReadData(LockedData, IndexSize, IndexCount);
    Unlock();
    return true;
}

void GFXIndexBuffer::ReduceTo16Bit() {
    if (IndexCount == 0 || IndexSize == 2) return;
    if (!Lock(kLockRead, 0, 0, 0)) return;
    uint16_t* reduced = nullptr;
    // A size other than 4 skips the scan and leaves the buffer alone. Index 65535 still fits,
    // 65536 does not.
    bool fits = IndexSize == 4;
    for (uint32_t i = 0; fits && i < IndexCount; ++i) fits = IndexAt(Data, 4, i) < 0x10000u;
    if (fits && Memory::TryAllocArray(reduced, IndexCount, false, __FILE__, __LINE__, MemoryTag::None) && reduced) {
        for (uint32_t i = 0; i < IndexCount; ++i) reduced[i] = static_cast<uint16_t>(IndexAt(Data, 4, i));
    }
    Unlock();
    // Null means that an index was too large or memory ran out; the 32-bit buffer is then still
    // whole.
    if (!reduced) return;
    // The indices now live in the temporary array. Freeing comes before IndexSize changes: 300
    // indices occupy 1200 bytes here, not 600.
    FreeData();
    ReleaseDeviceBuffer();
    IndexSize = 2;
    if (AllocateData() && Lock(kLockWrite, 0, 0, 0)) {
        for (uint32_t i = 0; i < IndexCount; ++i) {
            // Low byte first, as IndexAt reads them: 0x1234 is stored as 34 12.
            LockedData[i * 2] = static_cast<uint8_t>(reduced[i]);
            LockedData[i * 2 + 1] = static_cast<uint8_t>(reduced[i] >> 8);
        }
        Unlock();
    }
    Memory::FreeArray(reduced, false);
}

}  // namespace EngineCore
