#pragma once
// The one allocator of the engine and the client. Every block comes from AllocBlock (or TryAllocBlock) and
// goes back through FreeBlock; one process-wide counter holds the bytes currently allocated. Each request
// names a memory tag (what the memory is for); the allocator does not store or look at it.
//
// Out of memory follows one rule. A block whose size a file, a peer or a script sets is asked for with a
// call named Try (TryAllocBlock, TryAllocArray, String::TryAssign, Array::TryReserve, and every growth of a
// Buffer): the heap may refuse it, the caller fails that work and says so. Every other block (names, paths,
// keys, records, the engine's bookkeeping) is the engine's own and never comes back null, cut or empty: when
// the heap refuses one, the reserve (held back from the first block on) is given back and the block asked
// again; when the heap refuses it still, the run ends at once (EndOfMemory): one line on the standard error,
// status 1, nothing more written, so that no file is ever written from a value the heap cut. The C++
// library's blocks (operator new) follow the same rule once a program has called InstallNewHandler.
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

/// Allocates one of the engine's own blocks of size bytes (uninitialised). Never null: when the heap refuses
/// it even after the reserve went, the run ends (EndOfMemory). A request past kMaxBlockSize ends it too.
void* AllocBlock(uint32_t size, uint8_t tag, const char* file, uint32_t line);
/// Allocates a block whose size outside input sets. Null when the heap refuses it (or while the reserve is
/// given back and cannot be had again first); the counter is then untouched and RefusalWatch sees it.
void* TryAllocBlock(uint32_t size, uint8_t tag, const char* file, uint32_t line);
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

/// Test seam: while set, every request asks the hook first, and its false is a refusal of the heap (a
/// block of the engine's own that it refuses is asked of it again once the reserve went).
using AllocHook = bool (*)(uint32_t size);
void SetAllocHook(AllocHook hook);
/// Test seam: while the hook runs, whether the block it is asked about is one of a Try call.
bool AskedFallibly();

/// Takes the reserve when it is not held (it is taken with the first block, and again by the first request
/// of a Try call after it was given back); whether it is held. A program calls it first thing, so that
/// even its first blocks have it behind them.
bool HoldReserve();
/// Whether the reserve is held now.
bool ReserveHeld();

/// The end of a run that memory ran out for. The program's end writes its one line and ends the process
/// at once with a status that is not 0 (_exit: no destructor, no atexit function, no stream flushed), so
/// that nothing more is written. It runs on the thread whose block was refused; what it asks the heap for
/// comes from a last part of the reserve, kept for it. A test's end may return: the block is then asked of
/// the heap once more, the hook left out.
using EndOfMemory = void (*)();
/// Sets the program's end (null: DefaultEndOfMemory).
void SetEndOfMemory(EndOfMemory end);
/// The end when the program set none: "<program>: Cannot allocate memory" on the standard error, status 1.
[[noreturn]] void DefaultEndOfMemory();
/// Ends the run as memory ran out: the program's end (a second refusal during it ends at once).
[[noreturn]] void RunOutOfMemory();
/// The same end for another resource of the engine's own that the system refused (a thread it cannot go
/// without), which a test's end may let go on: it then returns, and the caller answers the refusal.
void EndAsOutOfMemory();

/// Makes the C++ library's blocks (operator new) follow the rule: a refused one gives back the reserve and
/// is asked again, then ends the run; inside a FallibleNew scope it throws std::bad_alloc instead. A
/// program's entry point calls it before any other code of it runs (a static initialiser of the highest
/// priority), so that its static initialisers are covered too.
void InstallNewHandler();

/// While one lives, operator new on this thread throws std::bad_alloc when the heap refuses, for the catch
/// around a C++ block whose size outside input sets (a console line that holds a script's text).
class FallibleNew {
public:
    FallibleNew();
    ~FallibleNew();
    FallibleNew(const FallibleNew&) = delete;
    FallibleNew& operator=(const FallibleNew&) = delete;
};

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

/// Blocks asked for with a Try call and refused to this thread since it started (a request past the
/// largest block, or one the hook or the heap refused), modulo 2^32.
uint32_t GetRefusedCount();

/// Tells whether a block asked for with a Try call was refused to this thread since the watch was made,
/// whatever the code between did with the failure (a Buffer that could not grow). Work over outside input
/// that must be whole or failed builds under one and throws away what it built once Refused().
class RefusalWatch {
public:
    RefusalWatch() : m_start(GetRefusedCount()) {}
    /// Whether a block was refused since the watch was made.
    bool Refused() const { return GetRefusedCount() != m_start; }

private:
    uint32_t m_start;
};

/// Counted-array blocks of raw bytes: the address of element 0 (null for a count of 0). Sizes are
/// overflow-checked: a count too large for the element size is refused as by the heap. AllocArrayBlock is
/// the engine's own (never null for a count), TryAllocArrayBlock the fallible one.
void* AllocArrayBlock(uint32_t count, uint32_t elementSize, uint8_t tag, const char* file, uint32_t line);
void* TryAllocArrayBlock(uint32_t count, uint32_t elementSize, uint8_t tag, const char* file, uint32_t line);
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

/// Allocates one of the engine's own Ts (constructed when asked); always true (see AllocBlock).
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

/// Allocates the engine's own counted array of count Ts; always true (see AllocBlock). A count of 0 gives a
/// null pointer and no block.
template <typename T>
bool AllocArray(T*& out, uint32_t count, bool construct, const char* file, uint32_t line, uint8_t tag) {
    static_assert(alignof(T) <= kArrayHeaderSize, "element alignment beyond the array header");
    out = nullptr;
    if (count == 0) return true;
    out = static_cast<T*>(AllocArrayBlock(count, static_cast<uint32_t>(sizeof(T)), tag, file, line));
    if (construct) ConstructObjects(out, count);
    return true;
}

/// Allocates a counted array of count Ts whose count outside input sets; false (out null) when the heap
/// refuses it. A count of 0 succeeds with a null pointer and no block.
template <typename T>
bool TryAllocArray(T*& out, uint32_t count, bool construct, const char* file, uint32_t line, uint8_t tag) {
    static_assert(alignof(T) <= kArrayHeaderSize, "element alignment beyond the array header");
    out = nullptr;
    if (count == 0) return true;
    out = static_cast<T*>(TryAllocArrayBlock(count, static_cast<uint32_t>(sizeof(T)), tag, file, line));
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
