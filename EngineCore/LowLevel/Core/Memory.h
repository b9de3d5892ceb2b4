#pragma once
// The one allocator of the engine and the client. Every block comes from AllocBlock and goes back
// through FreeBlock; one process-wide counter holds the bytes currently allocated. Each request names a
// memory tag (what the memory is for); the allocator does not store or look at it.
//
// Counted arrays: an unsigned 32-bit element count sits directly before element 0. The header is widened
// to 16 bytes so the elements stay 16-byte aligned on a 64-bit build, but the byte counter adds what the
// block costs by design (count x size + 4), so the figures match the 32-bit layout.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace EngineCore {

/// Memory tags: one byte passed with every allocation. Tag 0 is the default of every container.
namespace MemoryTag {
constexpr uint8_t None = 0;
constexpr uint8_t AI = 11;
constexpr uint8_t Animations = 12;
constexpr uint8_t Dynamics = 13;
constexpr uint8_t Meshes = 14;
constexpr uint8_t Messages = 15;
constexpr uint8_t Navigation = 16;
constexpr uint8_t Network = 17;
constexpr uint8_t Sectoring = 18;
constexpr uint8_t Shaders = 19;
constexpr uint8_t Sounds = 20;
constexpr uint8_t Strings = 21;
constexpr uint8_t Terrain = 22;
constexpr uint8_t Textures = 23;
}  // namespace MemoryTag

namespace Memory {

/// Size of the counted-array header in front of element 0 (the count word is its last 4 bytes).
constexpr uint32_t kArrayHeaderSize = 16;
/// What a counted-array header costs in the byte counter.
constexpr uint32_t kArrayHeaderCost = 4;
/// Largest block the allocator hands out; larger requests fail like a failed malloc.
constexpr uint64_t kMaxBlockSize = 0x7FFFFFF0u;

/// Allocates size bytes (uninitialised). Returns null when the heap refuses; the counter is then untouched.
void* AllocBlock(uint32_t size, uint8_t tag, const char* file, uint32_t line);
/// Gives back a block allocated with the same size. The block must not be null.
void FreeBlock(void* block, uint32_t size);
/// Bytes currently allocated (modulo 2^32).
uint32_t GetAllocatedBytes();

/// Accounting hooks: names a tag, notes device memory taken and given back, and the end of shutdown.
/// They have no effect.
void SetTagName(uint8_t tag, const char* name);
void NotifyDeviceAlloc(uint8_t tag, uint32_t bytes);
void NotifyDeviceFree(uint8_t tag, uint32_t bytes);
void Shutdown();

/// Test seam: while set, every AllocBlock asks the hook first and fails when it answers false.
using AllocHook = bool (*)(uint32_t size);
void SetAllocHook(AllocHook hook);

/// While one lives, the blocks of this thread are not asked of the hook (the heap may still refuse them):
/// work inside a library that cannot take a refused block (ODE's start, which crashes on one) keeps a
/// test's refusals to the engine's own blocks.
class HookExempt {
public:
    HookExempt();
    ~HookExempt();
    HookExempt(const HookExempt&) = delete;
    HookExempt& operator=(const HookExempt&) = delete;
};

/// Blocks refused to this thread since it started (a request past the largest block, or one the hook or
/// the heap refused), modulo 2^32.
uint32_t GetRefusedCount();

/// Tells whether any block was refused to this thread since the watch was made, whatever the code between
/// did with the failure (many builders leave a text or a list short and go on). Work that must be whole or
/// failed builds under one and throws away what it built once Refused().
class RefusalWatch {
public:
    RefusalWatch() : m_start(GetRefusedCount()) {}
    /// Whether a block was refused since the watch was made.
    bool Refused() const { return GetRefusedCount() != m_start; }

private:
    uint32_t m_start;
};

/// Counted-array blocks of raw bytes: AllocArrayBlock returns the address of element 0 or null.
/// Sizes are overflow-checked: a count too large for the element size fails like a failed malloc.
void* AllocArrayBlock(uint32_t count, uint32_t elementSize, uint8_t tag, const char* file, uint32_t line);
void FreeArrayBlock(void* elements, uint32_t elementSize);
/// The count word of a counted array (0 for null).
inline uint32_t GetArrayCount(const void* elements) {
    uint32_t count = 0;
    if (elements) std::memcpy(&count, static_cast<const unsigned char*>(elements) - 4, sizeof(count));
    return count;
}

template <typename T> inline void ConstructObject(T* p) { ::new (static_cast<void*>(p)) T; }
template <typename T> inline void DestructObject(T* p) { p->~T(); }
template <typename T> inline void ConstructObjects(T* p, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) ::new (static_cast<void*>(p + i)) T;
}
template <typename T> inline void DestructObjects(T* p, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) p[i].~T();
}

/// Allocates one T (constructed when asked). Returns whether out is not null.
template <typename T> bool Alloc(T*& out, bool construct, const char* file, uint32_t line, uint8_t tag) {
    out = static_cast<T*>(AllocBlock(static_cast<uint32_t>(sizeof(T)), tag, file, line));
    if (out && construct) ConstructObject(out);
    return out != nullptr;
}

/// Releases one T (destroyed when asked, through its virtual destructor if it has one); p becomes null.
template <typename T> void Free(T*& p, bool destruct) {
    if (!p) return;
    if (destruct) DestructObject(p);
    FreeBlock(const_cast<void*>(static_cast<const void*>(p)), static_cast<uint32_t>(sizeof(T)));
    p = nullptr;
}

/// Allocates a counted array of count Ts. A count of 0 succeeds with a null pointer and no block.
template <typename T>
bool AllocArray(T*& out, uint32_t count, bool construct, const char* file, uint32_t line, uint8_t tag) {
    static_assert(alignof(T) <= kArrayHeaderSize, "element alignment beyond the array header");
    out = nullptr;
    if (count == 0) return true;
    out = static_cast<T*>(AllocArrayBlock(count, static_cast<uint32_t>(sizeof(T)), tag, file, line));
    if (!out) return false;
    if (construct) ConstructObjects(out, count);
    return true;
}

/// Releases a counted array (destroying its count elements when asked); p becomes null.
template <typename T> void FreeArray(T*& p, bool destruct) {
    if (!p) return;
    if (destruct) DestructObjects(p, GetArrayCount(p));
    FreeArrayBlock(const_cast<void*>(static_cast<const void*>(p)), static_cast<uint32_t>(sizeof(T)));
    p = nullptr;
}

}  // namespace Memory
}  // namespace EngineCore
